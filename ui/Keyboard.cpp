#include "ui/Keyboard.h"

namespace qvp::ui
{

Keyboard::Keyboard(Processor& owner, HelpTarget& helpTarget, juce::MidiKeyboardState& state)
    : processor(owner), help(helpTarget), keyboardState(&state)
{
    setMouseClickGrabsKeyboardFocus(false);
}

void Keyboard::paint(juce::Graphics& g)
{
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);
}

} // namespace qvp::ui
