#pragma once

#include "parameters/PresetBank.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <optional>
#include <vector>

namespace qvp
{

// One entry of the preset list.
struct PresetInfo
{
    juce::String name;
    juce::String category;
    bool isFactory = false;
    int factoryIndex = -1;  // index into the factory bank, -1 for a user file
    juce::File file;        // the user preset file; empty for a factory entry
};

// Keeps the preset list (factory bank, then the user's files), loads and
// applies presets, and tracks the displayed preset and whether the sound
// has moved away from it.
class PresetManager
{
public:
    struct Display
    {
        juce::String name;
        juce::String category;
        std::vector<float> baseline; // normalised values in parameter order
        bool dirty = false;
    };

    explicit PresetManager(juce::AudioProcessorValueTreeState& parameterTree);

    // Lists the user folder again; saving calls it after writing.
    void rescanUserPresets();

    // Lists the user folder again only when it may have changed since the
    // last listing: the folder's path, its existence, its modification time
    // or its size moved, or it had changed just before that listing (a
    // change in the same tick of a coarse file-system clock leaves the time
    // as it was). Returns whether it listed it.
    bool refreshUserPresets();

    // How many times the user folder has been listed.
    int getUserScanCount() const noexcept { return userScans; }

    const std::vector<PresetInfo>& getPresets() const noexcept { return presets; }
    int getNumPresets() const noexcept { return static_cast<int>(presets.size()); }

    bool load(int index);
    void loadInit();
    void apply(const PresetValues& values, const juce::String& name, const juce::String& category);

    // Loads the next (+1) or previous (-1) entry after the displayed one,
    // wrapping around and skipping entries that fail to load. Returns false
    // when nothing could be loaded.
    bool step(int direction);

    int getCurrentIndex() const;
    bool isDirty() const;
    void takeSnapshot();
    void setDisplay(const Display& d);

    static juce::File getUserFolder();
    static juce::String cleanFileName(const juce::String& name);

    std::function<void()> onBeforeApply;

private:
    // What the folder looked like when it was last listed.
    struct FolderStamp
    {
        juce::String path;
        bool exists = false;
        juce::uint64 device = 0, inode = 0;
        juce::int64 modifiedNs = 0, size = 0;
        bool settled = false; // last changed well before the listing

        bool sameFolderState(const FolderStamp& other) const noexcept;
    };
    static FolderStamp stampOf(const juce::File& folder);

    juce::AudioProcessorValueTreeState& state;
    std::vector<PresetInfo> presets;
    std::optional<FolderStamp> lastListing;
    int userScans = 0;

public:
    juce::CriticalSection displayLock;
    Display display;

private:
    JUCE_DECLARE_NON_COPYABLE(PresetManager)
};

} // namespace qvp
