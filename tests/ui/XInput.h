#pragma once
// Real input from the display server: the pointer and the keys come through
// xdotool's test extension events, so the window sees them as it would see a
// person's, modal menus and focus changes included.
#include "EditorFixture.h"

#include <functional>

namespace qvp::uitest
{

// Runs xdotool with the arguments; true when it ran and succeeded.
inline bool xdotool(const juce::StringArray& arguments)
{
    juce::StringArray command{"xdotool"};
    command.addArray(arguments);
    juce::ChildProcess process;
    if (!process.start(command, 0))
        return false;
    return process.waitForProcessToFinish(10000) && process.getExitCode() == 0;
}

inline bool pointerTo(juce::Point<int> screen)
{
    return xdotool({"mousemove", "--sync", juce::String(screen.x), juce::String(screen.y)});
}

// Pumps messages until the condition holds or the time is up.
inline bool pumpUntil(const std::function<bool()>& condition, int milliseconds = 3000)
{
    for (int waited = 0; waited < milliseconds; waited += 20)
    {
        if (condition())
            return true;
        pumpMessages(20);
    }
    return condition();
}

// The item of an open menu on screen, found by its text.
inline juce::Component* menuItem(const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent(i);
        if (window == nullptr || window->getName() != "menu" || !window->isVisible())
            continue;
        for (auto* child : window->getChildren())
            if (auto* handler = child->getAccessibilityHandler(); handler != nullptr && handler->getTitle() == text)
                return child;
    }
    return nullptr;
}

} // namespace qvp::uitest
