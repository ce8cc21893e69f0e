#include "ui/Wheel.h"

namespace qvp::ui
{

Wheel::Wheel(Processor& owner, HelpTarget& helpTarget, bool pitch)
    : processor(owner), help(helpTarget), isPitch(pitch), value(pitch ? 0.5f : 0.0f)
{
    setMouseClickGrabsKeyboardFocus(false);
}

void Wheel::paint(juce::Graphics& g)
{
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 4.0f);
}

} // namespace qvp::ui
