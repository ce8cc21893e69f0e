#pragma once

#include <juce_core/juce_core.h>

namespace qvp::ui
{

// Shows the folder in the system's file browser. On Linux this starts
// xdg-open directly with the path as its own argument (never through a
// shell, so no character of the path can run anything) and only while the
// path is a folder. The browser is started by a short-lived middle process
// that is waited for at once: no child is left to reap and no descriptor of
// the instrument is inherited. macOS and Windows use the framework's reveal.
void revealPresetFolder(const juce::File& folder);

} // namespace qvp::ui
