#include "parameters/UserPresetWriter.h"
#include "parameters/Presets.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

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

// Removes what saves that were killed between writing and renaming left:
// hidden temporary save files older than a minute (a younger one may be
// another instance's save under way). Only regular files, never what a
// link points to.
void removeStaleTemporaryFiles(const juce::File& folder)
{
    const auto now = std::time(nullptr);
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, ".save-*.tmp", juce::File::findFiles))
    {
        const auto path = entry.getFile().getFullPathName();
        struct stat info {};
        if (::lstat(path.toRawUTF8(), &info) == 0 && S_ISREG(info.st_mode) && now - info.st_mtime > 60)
            ::unlink(path.toRawUTF8());
    }
}

PresetWriteResult failure(PresetWriteResult::Step step, int error, const juce::String& what, const juce::File& file)
{
    PresetWriteResult result;
    result.failedStep = step;
    result.error = error;
    result.message = what + " " + file.getFullPathName();
    return result;
}

// Writes the block with no buffer in between, so a short write is seen by the
// call that made it (the framework's buffered stream drops the count of a
// write made while flushing). A short write is followed by one more write of
// the rest: it either completes the block or fails and gives the reason.
PresetWriteResult writeWhole(const juce::File& file, const juce::MemoryBlock& block)
{
    using Step = PresetWriteResult::Step;
    juce::FileOutputStream out(file, 0);
    if (out.failedToOpen())
    {
        const int error = errno;
        return failure(Step::create, error, "cannot create", file);
    }

    const auto* data = static_cast<const char*>(block.getData());
    const auto size = block.getSize();
    errno = 0;
    if (! out.write(data, size))
    {
        // A write the system refused outright leaves the stream failed, and
        // the stream makes no more system calls: its error number is the reason.
        if (out.getStatus().failed())
        {
            const int error = errno;
            return failure(Step::write, error, "cannot write", file);
        }
        const auto written = static_cast<size_t>(juce::jlimit<juce::int64>(0, (juce::int64)size, out.getPosition()));
        errno = 0;
        if (! out.write(data + written, size - written))
        {
            const int error = errno;
            return failure(Step::write, error, "cannot write", file);
        }
    }

    errno = 0;
    out.flush();
    if (out.getStatus().failed())
    {
        const int error = errno;
        return failure(Step::write, error, "cannot sync", file);
    }
    return {};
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

PresetWriteResult writeFileWhole(const juce::MemoryBlock& block, const juce::File& target,
                                 const BeforeReplaceHook& beforeReplace)
{
    const RemoveOnExit temporary{ freshTemporaryFile(target.getParentDirectory()) };

    if (auto written = writeWhole(temporary.file, block); written.failed())
        return written;

    // What the stream did not see: a file that came out shorter on disk.
    if (temporary.file.getSize() != static_cast<juce::int64>(block.getSize()))
        return failure(PresetWriteResult::Step::write, 0, "cannot write", temporary.file);

    if (beforeReplace)
        beforeReplace(temporary.file);

    errno = 0;
    if (! renameOver(temporary.file, target))
    {
        const int error = errno;
        return failure(PresetWriteResult::Step::replace, error, "cannot replace", target);
    }

    return {};
}

PresetWriteResult writeUserPresetFile(const juce::XmlElement& document, const juce::File& target,
                                      const BeforeReplaceHook& beforeReplace)
{
    juce::MemoryOutputStream rendered;
    document.writeTo(rendered, {});
    return writeFileWhole(rendered.getMemoryBlock(), target, beforeReplace);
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

    if (! outcome.folder.isDirectory())
    {
        errno = 0;
        if (outcome.folder.createDirectory().failed())
        {
            outcome.error = errno;
            outcome.kind = PresetSaveOutcome::Kind::notSaved;
            return outcome;
        }
    }

    // "./" keeps a name such as "~bass" inside the folder: the framework
    // would read it as a home folder.
    const auto file = outcome.folder.getChildFile("./" + outcome.cleanName + ".qvpreset");

    if (file.exists() && ! overwrite)
    {
        outcome.kind = PresetSaveOutcome::Kind::alreadyExists;
        return outcome;
    }

    removeStaleTemporaryFiles(outcome.folder);

    const auto document = makeUserPresetDocument(processor, outcome.cleanName);
    if (const auto written = writeUserPresetFile(*document, file, beforeReplace); written.failed())
    {
        outcome.error = written.error;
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
