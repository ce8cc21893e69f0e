#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qvp::test
{

// A fresh folder (mkdtemp, so parallel test processes never share one) with
// QVP_PRESET_DIR pointing at its "Presets" child, which does not exist yet.
// The previous setting comes back and the folder goes when it is destroyed.
class TemporaryPresetFolder
{
  public:
    explicit TemporaryPresetFolder(const char* pattern)
    {
        auto path = juce::File::getSpecialLocation(juce::File::tempDirectory)
                        .getChildFile(pattern)
                        .getFullPathName()
                        .toStdString();
        if (::mkdtemp(path.data()) != nullptr)
            root = juce::File(path);
        presetFolder = root.getChildFile("Presets");
        usePresetFolder(presetFolder);
    }

    ~TemporaryPresetFolder()
    {
        if (previousDir)
            ::setenv("QVP_PRESET_DIR", previousDir->c_str(), 1);
        else
            ::unsetenv("QVP_PRESET_DIR");
        root.deleteRecursively(false);
    }

    TemporaryPresetFolder(const TemporaryPresetFolder&) = delete;
    TemporaryPresetFolder& operator=(const TemporaryPresetFolder&) = delete;

    static void usePresetFolder(const juce::File& folder)
    {
        ::setenv("QVP_PRESET_DIR", folder.getFullPathName().toRawUTF8(), 1);
    }

    const std::optional<std::string> previousDir = [] {
        const char* v = std::getenv("QVP_PRESET_DIR");
        return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
    }();
    juce::File root;
    juce::File presetFolder;
};

} // namespace qvp::test
