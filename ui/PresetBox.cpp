#include "ui/PresetBox.h"

#include "ui/Content.h"

namespace qvp::ui
{

PresetBox::PresetBox(Content& owner) : content(owner)
{
    setMouseClickGrabsKeyboardFocus(false);
}

void PresetBox::paint(juce::Graphics& g)
{
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 6.0f);
    g.setColour(col::text);
    g.setFont(font(14.0f, Weight::demiBold, 0.0f));
    g.drawText(content.shownPresetName, getLocalBounds().reduced(12, 0), juce::Justification::centredLeft, true);
}

} // namespace qvp::ui
