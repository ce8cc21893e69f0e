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

void Choice::mouseEnter(const juce::MouseEvent& e)
{
    juce::ComboBox::mouseEnter(e);
    help.showHelp(helpText);
}

void Choice::mouseExit(const juce::MouseEvent& e)
{
    juce::ComboBox::mouseExit(e);
    help.showHelp({});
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
