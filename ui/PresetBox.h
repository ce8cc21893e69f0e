#pragma once

#include "ui/Look.h"

namespace qvp::ui
{

class Content;

// The preset field of the header (placeholder: shows the preset name the
// refresh last saw).
class PresetBox : public juce::Component
{
  public:
    explicit PresetBox(Content& content);

    void paint(juce::Graphics& g) override;

    Content& content;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PresetBox)
};

} // namespace qvp::ui
