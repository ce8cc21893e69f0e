#pragma once

#include <juce_core/juce_core.h>

namespace qvp::ui
{

// Shows the folder in the system's file browser. On Linux this starts
// xdg-open directly with the path as its own argument (never through a
// shell, so no character of the path can run anything) and only while the
// path is a folder; macOS and Windows use the framework's reveal.
void revealPresetFolder(const juce::File& folder);

} // namespace qvp::ui
