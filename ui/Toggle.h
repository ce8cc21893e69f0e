/*
 * Declares an LED-style button whose on/off state a ButtonParameterAttachment ties to a ranged
 * parameter, with a custom paint and hover overrides beside a HelpTarget reference.
 */
#pragma once

#include "ui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qvp::ui
{

// LED switch bound to an on/off parameter; each click is one gesture.
class Toggle : public juce::Button
{
  public:
    Toggle(HelpTarget& help, juce::RangedAudioParameter& parameter, const juce::String& caption,
           const juce::String& helpText, juce::Colour accent);
    ~Toggle() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    // Held by reference, so the HelpTarget must outlive the toggle.
    HelpTarget& help;
    juce::String caption;
    juce::String helpText;
    juce::Colour accent;
    // Owned here and destroyed with the toggle.
    std::unique_ptr<juce::ButtonParameterAttachment> attachment;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Toggle)
};

} // namespace qvp::ui
