#pragma once

#include "ui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qvp::ui
{

// Drop-down box bound to a choice parameter; each pick is one gesture.
class Choice : public juce::ComboBox
{
  public:
    Choice(HelpTarget& help, juce::RangedAudioParameter& parameter, juce::Colour accent,
           const juce::String& helpText);
    ~Choice() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    // The box rebuilds its inner label on a look change; the new label must
    // not take focus either.
    void lookAndFeelChanged() override;

    HelpTarget& help;
    juce::String helpText;
    std::unique_ptr<juce::ComboBoxParameterAttachment> attachment;

  private:
    void keepLabelsUnfocusable();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Choice)
};

} // namespace qvp::ui
