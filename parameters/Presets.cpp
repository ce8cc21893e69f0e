/*
 * Keeps the preset list as the factory bank followed by the readable .qvpreset files of the user
 * folder, loads an entry by index, and applies its values to every ranged parameter except
 * quality. After each apply, the new values are recorded as the baseline that the modified check
 * compares against. The displayed name and category, the baseline and the dirty flag live in
 * display, guarded by displayLock. The current index is not stored: it is found by matching name
 * and category against the list. A stamp of the folder, taken at each listing, lets
 * refreshUserPresets skip a rescan when the folder cannot have changed.
 */
#include "parameters/Presets.h"
#include "parameters/UserPresetFile.h"

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include <time.h>

namespace qvp
{

namespace
{

// Parsed once, on first use; never changes afterwards, so indices into it
// stay valid for the life of the process.
const std::vector<FactoryPreset>& factoryBank()
{
    static const std::vector<FactoryPreset> bank = parsePresetBank(factoryBankText());
    return bank;
}

// The quality setting belongs to the machine, not to the sound: presets
// leave it alone and the modified check ignores it.
bool isQuality(const juce::AudioProcessorParameter* parameter)
{
    const auto* withId = dynamic_cast<const juce::AudioProcessorParameterWithID*>(parameter);
    return withId != nullptr && withId->getParameterID() == "quality";
}

// Starts from the parameter's default, so a parameter the preset leaves out is reset. Each finite
// value whose ID matches is clamped to the range, normalised and clamped to 0..1, and the last
// matching pair wins when an ID repeats. For example, with range 0..10, a plain value of 15
// becomes 10 and then 1.0.
float targetFor(const juce::RangedAudioParameter& parameter, const PresetValues& values)
{
    float target = parameter.getDefaultValue();
    const auto& id = parameter.getParameterID();
    const auto& range = parameter.getNormalisableRange();

    for (const auto& [key, plain] : values)
    {
        if (key != id || ! std::isfinite(plain))
            continue;

        const auto normalised = parameter.convertTo0to1(juce::jlimit(range.start, range.end, plain));
        // A non-finite normalised result keeps the target found before it.
        if (std::isfinite(normalised))
            target = juce::jlimit(0.0f, 1.0f, normalised);
    }
    return target;
}

} // namespace

PresetManager::PresetManager(juce::AudioProcessorValueTreeState& parameterTree)
    : state(parameterTree)
{
    {
        const juce::ScopedLock lock(displayLock);
        // The baseline starts empty and is filled by takeSnapshot once the list has been built.
        display = Display{ "Init", "Init", {}, false };
    }
    rescanUserPresets();
    takeSnapshot();
}

bool PresetManager::FolderStamp::sameFolderState(const FolderStamp& other) const noexcept
{
    // Every field except settled takes part, so an unsettled stamp alone never counts as a
    // difference.
    return path == other.path && exists == other.exists && device == other.device && inode == other.inode &&
           modifiedNs == other.modifiedNs && size == other.size;
}

PresetManager::FolderStamp PresetManager::stampOf(const juce::File& folder)
{
    FolderStamp stamp;
    stamp.path = folder.getFullPathName();
    struct stat info {};
    // A missing path, a failed stat or a non-directory gives a stamp with exists false and settled
    // true, so refreshes skip the listing until the folder appears or its path changes.
    if (stamp.path.isEmpty() || ::stat(stamp.path.toRawUTF8(), &info) != 0 || ! S_ISDIR(info.st_mode))
    {
        stamp.settled = true;
        return stamp;
    }

    stamp.exists = true;
    stamp.device = static_cast<juce::uint64>(info.st_dev);
    stamp.inode = static_cast<juce::uint64>(info.st_ino);
    stamp.modifiedNs = static_cast<juce::int64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = static_cast<juce::int64>(info.st_size);

    // A file system's clock may step in whole seconds (two on some), so a
    // time that recent may not move for a change that follows at once.
    constexpr juce::int64 clockStepNs = 2000000000;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto nowNs = static_cast<juce::int64>(now.tv_sec) * 1000000000 + now.tv_nsec;
    // For example, a folder modified 1.5 s before this moment is not settled, so the next refresh
    // lists it again even when the stamps match; at 2.5 s it is settled.
    stamp.settled = nowNs - stamp.modifiedNs > clockStepNs;
    return stamp;
}

bool PresetManager::refreshUserPresets()
{
    // With no earlier listing, or an unsettled one, the folder is always listed again.
    if (lastListing && lastListing->settled && lastListing->sameFolderState(stampOf(getUserFolder())))
        return false;
    rescanUserPresets();
    return true;
}

void PresetManager::rescanUserPresets()
{
    presets.clear();
    ++userScans;

    const auto& bank = factoryBank();
    // Factory entries come first and keep their index into the bank.
    for (size_t i = 0; i < bank.size(); ++i)
        presets.push_back({ bank[i].name, bank[i].category, true, static_cast<int>(i), {} });

    // Taken before listing, so that a change made while listing shows at
    // the next refresh.
    const auto folder = getUserFolder();
    lastListing = stampOf(folder);
    if (! lastListing->exists)
        return;

    std::vector<PresetInfo> user;
    // Not recursive: only files directly inside the folder are listed.
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.qvpreset", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        // A file that cannot be read could never load; one that reads but
        // does not parse stays listed and fails when chosen.
        if (file.getFileName().startsWithChar('.') || ! isRegularFile(file) || ! canOpenForReading(file))
            continue;
        user.push_back({ file.getFileNameWithoutExtension(), "User", false, -1, file });
    }

    // Natural order ignoring case; names equal under it keep a fixed order
    // by their full path, whatever order the folder listed them in.
    std::stable_sort(user.begin(), user.end(), [](const PresetInfo& a, const PresetInfo& b) {
        if (const auto byName = a.name.compareNatural(b.name, false); byName != 0)
            return byName < 0;
        return a.file.getFullPathName().compare(b.file.getFullPathName()) < 0;
    });

    presets.insert(presets.end(), user.begin(), user.end());
}

bool PresetManager::load(int index)
{
    // An out-of-range index fails before onBeforeApply runs or any parameter is touched.
    if (index < 0 || index >= getNumPresets())
        return false;

    const auto& entry = presets[static_cast<size_t>(index)];

    if (entry.isFactory)
    {
        const auto& bank = factoryBank();
        if (entry.factoryIndex < 0 || entry.factoryIndex >= static_cast<int>(bank.size()))
            return false;

        const auto& preset = bank[static_cast<size_t>(entry.factoryIndex)];
        apply(preset.values, preset.name, preset.category);
        return true;
    }

    const auto values = readUserPresetFile(entry.file);
    // When the file cannot be read or parsed, false is returned and the parameters stay as they
    // were.
    if (! values)
        return false;

    // Copied: apply's callback may lead to a rescan that replaces the list.
    const auto name = entry.file.getFileNameWithoutExtension();
    apply(*values, name, "User");
    return true;
}

void PresetManager::loadInit()
{
    apply({}, "Init", "Init");
}

void PresetManager::apply(const PresetValues& values, const juce::String& name, const juce::String& category)
{
    if (onBeforeApply)
        onBeforeApply();

    for (auto* parameter : state.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || isQuality(ranged))
            continue;

        const auto target = targetFor(*ranged, values);
        // Only values that differ are sent, so the host sees no change notification for a
        // parameter that is already at its target.
        if (ranged->getValue() != target)
            ranged->setValueNotifyingHost(target);
    }

    {
        const juce::ScopedLock lock(displayLock);
        display.name = name;
        display.category = category;
    }
    // The snapshot is taken after the values are set, so isDirty reads false right after an apply.
    takeSnapshot();
}

bool PresetManager::step(int direction)
{
    const int n = getNumPresets();
    if (n == 0)
        return false;

    // Adding n-1 modulo n steps back without a negative remainder. For example, with n=5 and
    // current 0, a step of -1 tries 4, 3, 2, 1 and then 0.
    const int move = direction < 0 ? n - 1 : 1;
    const int current = getCurrentIndex();
    // When the displayed preset is not in the list, a step forward starts at the first entry and a
    // step back at the last.
    int index = current < 0 ? (direction < 0 ? n - 1 : 0) : (current + move) % n;

    for (int attempt = 0; attempt < n; ++attempt, index = (index + move) % n)
        if (load(index))
            return true;

    return false;
}

int PresetManager::getCurrentIndex() const
{
    juce::String name, category;
    {
        const juce::ScopedLock lock(displayLock);
        name = display.name;
        category = display.category;
    }

    for (size_t i = 0; i < presets.size(); ++i)
        if (presets[i].name == name && presets[i].category == category)
            return static_cast<int>(i);

    return -1;
}

bool PresetManager::isDirty() const
{
    const juce::ScopedLock lock(displayLock);

    if (display.dirty)
        return true;

    const auto& parameters = state.processor.getParameters();
    // An empty parameter list, or a baseline of a different length, reports clean instead of
    // comparing values at mismatched indices.
    if (parameters.isEmpty() || static_cast<size_t>(parameters.size()) != display.baseline.size())
        return false;

    for (int i = 0; i < parameters.size(); ++i)
    {
        if (isQuality(parameters[i]))
            continue;
        // The tolerance is in normalised units.
        if (std::abs(parameters[i]->getValue() - display.baseline[static_cast<size_t>(i)]) > 0.0001f)
            return true;
    }
    return false;
}

void PresetManager::takeSnapshot()
{
    // Quality is snapshotted too, so the baseline's indices line up with getParameters(); isDirty
    // skips quality when comparing.
    std::vector<float> values;
    const auto& parameters = state.processor.getParameters();
    values.reserve(static_cast<size_t>(parameters.size()));
    for (const auto* parameter : parameters)
        values.push_back(parameter->getValue());

    const juce::ScopedLock lock(displayLock);
    display.baseline = std::move(values);
    display.dirty = false;
}

void PresetManager::setDisplay(const Display& d)
{
    const juce::ScopedLock lock(displayLock);
    display.name = d.name;
    display.category = d.category;
    // This guard makes setDisplay(display) skip copying the baseline onto itself.
    if (&d != &display)
        display.baseline = d.baseline;
    display.dirty = d.dirty;
}

} // namespace qvp
