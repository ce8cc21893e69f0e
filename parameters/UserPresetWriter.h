#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace qvp
{

class PresetManager;

// A plain parameter value as a preset file writes it: fixed point with 7
// decimals and a decimal point, whatever locale the host process has set.
juce::String presetValueText(double plainValue);

// The user preset document for the processor's current values: root
// "QuorvelPreset" with "version" = "1" and "name", then one "P" element per
// ranged parameter except "quality", in parameter order, with "id" and the
// plain value "v".
std::unique_ptr<juce::XmlElement> makeUserPresetDocument(const juce::AudioProcessor& processor,
                                                          const juce::String& name);

// Called with the written and closed temporary file just before it replaces
// the target. Tests use it to look at the folder as a crash at this moment
// would leave it.
using BeforeReplaceHook = std::function<void(const juce::File& temporary)>;

// How writing a preset file (or any file written whole) ended: written, or
// the step that failed with the system's error number (0 when the system gave
// none, as for a file that came out shorter than written without an error).
struct PresetWriteResult
{
    enum class Step
    {
        none,    // written and in place
        create,  // the temporary file could not be created
        write,   // writing, syncing or closing it fell short
        replace  // it could not be moved over the target
    };

    Step failedStep = Step::none;
    int error = 0;
    juce::String message; // what failed and on which file, for a log

    bool wasOk() const { return failedStep == Step::none; }
    bool failed() const { return ! wasOk(); }
};

// Writes the bytes to the target whole or not at all: unbuffered to a
// hidden temporary file next to the target (its name starts with a dot and is
// short, so the preset scan skips it and a long target name never makes it
// too long), synced and closed; only when the file on disk holds every byte
// is it renamed over the target in one step. The error number is that of
// the first write the system refused; after a short write the rest is written
// once more, which gives the system's reason. The temporary file never
// outlives the call: a target is either replaced whole or left as it was.
PresetWriteResult writeFileWhole(const juce::MemoryBlock& bytes, const juce::File& target,
                                 const BeforeReplaceHook& beforeReplace = {});

// Writes the document, rendered to memory, with writeFileWhole.
PresetWriteResult writeUserPresetFile(const juce::XmlElement& document, const juce::File& target,
                                      const BeforeReplaceHook& beforeReplace = {});

// What saving the current sound as a user preset came to.
struct PresetSaveOutcome
{
    enum class Kind
    {
        saved,         // written; list rescanned, display and baseline updated
        nameMissing,   // the name cleans to nothing; nothing written
        alreadyExists, // a preset of that name exists and overwriting was not allowed
        notSaved       // folder or file could not be written; nothing changed
    };

    Kind kind = Kind::notSaved;
    juce::String cleanName; // the file name stem the typed name became
    juce::File folder;      // the user preset folder used
    int error = 0;          // with notSaved: the system's error number, 0 when it gave none
};

// Saves the processor's current values under the typed name in the user
// preset folder (created when missing). On success the list is rescanned,
// the display shows the saved preset in "User" (the list's entry spelled
// exactly as the clean name, else the last one equal ignoring case) and the
// baseline is taken anew. Saving records no undo step.
PresetSaveOutcome saveUserPreset(PresetManager& presets, const juce::AudioProcessor& processor,
                                 const juce::String& typedName, bool overwrite,
                                 const BeforeReplaceHook& beforeReplace = {});

} // namespace qvp
