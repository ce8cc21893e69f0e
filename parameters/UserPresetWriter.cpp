#include "parameters/UserPresetWriter.h"
#include "parameters/Presets.h"

#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>

namespace qvp
{

namespace
{

// Removes the temporary file however the write ends. After a successful
// rename there is nothing left to remove.
struct RemoveOnExit
{
    juce::File file;
    ~RemoveOnExit() { file.deleteFile(); }
};

// A short hidden name in the target's folder: the scan skips names starting
// with a dot, and the length stays far below the file-name limit whatever
// the preset's own name is.
juce::File freshTemporaryFile(const juce::File& folder)
{
    for (;;)
    {
        auto candidate = folder.getChildFile(".save-" + juce::Uuid().toString() + ".tmp");
        if (! candidate.exists())
            return candidate;
    }
}

juce::Result failure(const juce::String& what, const juce::File& file)
{
    return juce::Result::fail(what + " " + file.getFullPathName());
}

// Replaces the target in one step: another reader sees the old file or the
// new one, never a mixture, and a crash leaves the old one.
bool renameOver(const juce::File& from, const juce::File& to)
{
#if JUCE_WINDOWS
    return from.replaceFileIn(to);
#else
    return std::rename(from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
#endif
}

bool isQualityParameter(const juce::RangedAudioParameter& parameter)
{
    return parameter.getParameterID() == "quality";
}

} // namespace

juce::String presetValueText(double plainValue)
{
    // Not the framework's number-to-text: its stream takes the process's
    // global locale, so a host that sets a decimal comma would change it.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::fixed << std::setprecision(7) << plainValue;
    return juce::String(text.str());
}

std::unique_ptr<juce::XmlElement> makeUserPresetDocument(const juce::AudioProcessor& processor,
                                                          const juce::String& name)
{
    auto root = std::make_unique<juce::XmlElement>("QuorvelPreset");
    root->setAttribute("version", "1");
    root->setAttribute("name", name);

    for (const auto* parameter : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(parameter);
        if (ranged == nullptr || isQualityParameter(*ranged))
            continue;

        auto* entry = root->createNewChildElement("P");
        entry->setAttribute("id", ranged->getParameterID());
        entry->setAttribute("v", presetValueText(ranged->convertFrom0to1(ranged->getValue())));
    }
    return root;
}

juce::Result writeUserPresetFile(const juce::XmlElement& document, const juce::File& target,
                                 const BeforeReplaceHook& beforeReplace)
{
    const RemoveOnExit temporary{ freshTemporaryFile(target.getParentDirectory()) };

    {
        juce::FileOutputStream out(temporary.file);
        if (out.failedToOpen())
            return failure("cannot create", temporary.file);

        document.writeTo(out, {});
        out.flush();
        if (out.getStatus().failed())
            return failure("cannot write", temporary.file);
    }

    if (beforeReplace)
        beforeReplace(temporary.file);

    if (! renameOver(temporary.file, target))
        return failure("cannot replace", target);

    return juce::Result::ok();
}

PresetSaveOutcome saveUserPreset(PresetManager& presets, const juce::AudioProcessor& processor,
                                 const juce::String& typedName, bool overwrite,
                                 const BeforeReplaceHook& beforeReplace)
{
    PresetSaveOutcome outcome;
    outcome.folder = PresetManager::getUserFolder();
    outcome.cleanName = PresetManager::cleanFileName(typedName);

    if (outcome.cleanName.isEmpty())
    {
        outcome.kind = PresetSaveOutcome::Kind::nameMissing;
        return outcome;
    }

    if (! outcome.folder.isDirectory() && outcome.folder.createDirectory().failed())
    {
        outcome.kind = PresetSaveOutcome::Kind::notSaved;
        return outcome;
    }

    // "./" keeps a name such as "~bass" inside the folder: the framework
    // would read it as a home folder.
    const auto file = outcome.folder.getChildFile("./" + outcome.cleanName + ".qvpreset");

    if (file.exists() && ! overwrite)
    {
        outcome.kind = PresetSaveOutcome::Kind::alreadyExists;
        return outcome;
    }

    const auto document = makeUserPresetDocument(processor, outcome.cleanName);
    if (writeUserPresetFile(*document, file, beforeReplace).failed())
    {
        outcome.kind = PresetSaveOutcome::Kind::notSaved;
        return outcome;
    }

    presets.rescanUserPresets();

    // The entry spelled exactly like the clean name wins: file names are
    // case-sensitive here, so "deep" and "Deep" can both exist. Only where
    // the file system changed the spelling does the case-blind match apply.
    juce::String shownName;
    juce::String caseBlindMatch;
    for (const auto& entry : presets.getPresets())
    {
        if (entry.isFactory)
            continue;
        if (entry.name == outcome.cleanName)
            shownName = entry.name;
        if (entry.name.equalsIgnoreCase(outcome.cleanName))
            caseBlindMatch = entry.name;
    }
    if (shownName.isEmpty())
        shownName = caseBlindMatch.isNotEmpty() ? caseBlindMatch : outcome.cleanName;

    {
        const juce::ScopedLock lock(presets.displayLock);
        presets.display.name = shownName;
        presets.display.category = "User";
    }
    presets.takeSnapshot();

    outcome.kind = PresetSaveOutcome::Kind::saved;
    return outcome;
}

} // namespace qvp
