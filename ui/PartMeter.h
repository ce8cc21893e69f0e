#pragma once

#include "ui/Look.h"

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// Thin vertical level bar of one voice (0 Acid, 1 Bass, 2 Sub).
class PartMeter : public juce::Component
{
  public:
    PartMeter(Processor& processor, int part, juce::Colour colour);

    // One refresh tick: ballistics from the voice's published level.
    void refresh();
    void paint(juce::Graphics& g) override;

    static constexpr float fallDb = 1.8f;

    Processor& processor;
    int part;
    juce::Colour colour;
    float level = -60.0f;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PartMeter)
};

} // namespace qvp::ui
