#include "ui/AcidDisplay.h"

namespace qvp::ui
{

AcidDisplay::AcidDisplay(Processor& owner, HelpTarget& helpTarget) : processor(owner), help(helpTarget)
{
    setMouseClickGrabsKeyboardFocus(false);
}

void AcidDisplay::paint(juce::Graphics& g)
{
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);
}

} // namespace qvp::ui
