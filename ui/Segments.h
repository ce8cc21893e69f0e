#pragma once

#include "ui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// A row of labelled segments bound to a choice parameter; a press on a
// segment selects it as one complete gesture.
class Segments : public juce::Component
{
  public:
    Segments(Processor& processor, HelpTarget& help, const juce::String& id, juce::Colour accent,
             const juce::String& helpText);
    ~Segments() override;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    // The segment under an x position relative to the widget.
    int indexAt(int x) const;

    HelpTarget& help;
    juce::String helpText;
    juce::Colour accent;
    juce::StringArray items;
    int selected = 0;
    int hover = -1;
    std::unique_ptr<juce::ParameterAttachment> attachment;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Segments)
};

} // namespace qvp::ui
