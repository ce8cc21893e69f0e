#include "ui/Choice.h"

namespace qvp::ui
{

Choice::Choice(HelpTarget& helpTarget, juce::RangedAudioParameter& parameter, juce::Colour accent,
               const juce::String& explanation)
    : juce::ComboBox(juce::String()), help(helpTarget), helpText(explanation)
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&parameter))
        addItemList(choice->choices, 1);
    setColour(juce::ComboBox::arrowColourId, accent);
    setTitle(parameter.getName(64));
    attachment = std::make_unique<juce::ComboBoxParameterAttachment>(parameter, *this, nullptr);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    keepLabelsUnfocusable();
}

Choice::~Choice()
{
    attachment.reset();
}

// The box repaints its outline only when the pointer crosses its own edge;
// the text label covers its whole height, and the pointer entering or
// leaving through the label reaches the box only as the label's event.
void Choice::mouseEnter(const juce::MouseEvent& e)
{
    juce::ComboBox::mouseEnter(e);
    help.showHelp(helpText);
    repaint();
}

void Choice::mouseExit(const juce::MouseEvent& e)
{
    juce::ComboBox::mouseExit(e);
    help.showHelp({});
    repaint();
}

void Choice::lookAndFeelChanged()
{
    juce::ComboBox::lookAndFeelChanged();
    keepLabelsUnfocusable();
}

void Choice::keepLabelsUnfocusable()
{
    for (auto* child : getChildren())
    {
        child->setWantsKeyboardFocus(false);
        child->setMouseClickGrabsKeyboardFocus(false);
    }
}

} // namespace qvp::ui
