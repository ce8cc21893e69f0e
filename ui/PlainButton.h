#pragma once

#include "ui/Look.h"

namespace qvp::ui
{

// Momentary push button of the header and the dialog, drawn with a text or
// one of four icons (1 left chevron, 2 right chevron, 3 undo, 4 redo).
class PlainButton : public juce::Button
{
  public:
    PlainButton(HelpTarget& help, const juce::String& text, const juce::String& helpText, int icon);
    ~PlainButton() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    HelpTarget& help;
    juce::String text;
    juce::String helpText;
    int icon;
    bool lit = false;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PlainButton)
};

} // namespace qvp::ui
