#pragma once

#include "ui/Look.h"

namespace qvp::ui
{

class Content;

// The preset field in the middle of the header: shows the preset name,
// modified mark and category the content's refresh last saw, and opens the
// preset menu on any mouse press. It reads nothing from the processor.
class PresetBox : public juce::Component
{
  public:
    explicit PresetBox(Content& content);
    ~PresetBox() override;

    void mouseEnter(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    Content& content;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBox)
};

} // namespace qvp::ui
