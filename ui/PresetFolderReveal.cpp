#include "ui/PresetFolderReveal.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qvp::ui
{

void revealPresetFolder(const juce::File& folder)
{
#if JUCE_LINUX || JUCE_BSD
    // Started file browsers are kept until they have ended, so each one is
    // reaped instead of lingering as a zombie.
    static std::vector<std::unique_ptr<juce::ChildProcess>> started;
    started.erase(std::remove_if(started.begin(), started.end(), [](auto& p) { return ! p->isRunning(); }),
                  started.end());

    if (! folder.isDirectory())
        return;

    auto process = std::make_unique<juce::ChildProcess>();
    if (process->start(juce::StringArray{ "xdg-open", folder.getFullPathName() }, 0))
        started.push_back(std::move(process));
#else
    folder.revealToUser();
#endif
}

} // namespace qvp::ui
