#include "ui/LowEndView.h"

namespace qvp::ui
{

LowEndView::LowEndView(Processor& owner, HelpTarget& helpTarget) : processor(owner), help(helpTarget)
{
    setMouseClickGrabsKeyboardFocus(false);
}

void LowEndView::analyse() {}

void LowEndView::paint(juce::Graphics& g)
{
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);
}

} // namespace qvp::ui
