#pragma once

#include "ui/Look.h"

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// Level floor of the editor's meters: -60 dB means silence.
constexpr float meterFloorDb = -60.0f;

// Peak to dB, floored at -60 dB.
float meterDb(float peak);

// Filled length of a bar of length S for a level in dB.
float meterBarLength(float levelDb, float length);

// The stereo output meter of the header: left and right level with peak
// hold, and the gain reduction of limiter and glue compressor.
class Meter : public juce::Component
{
  public:
    explicit Meter(Processor& processor);

    // One refresh tick: takes the output peaks, runs the ballistics and
    // repaints when the picture changed; true when it asked for a repaint.
    bool refresh();
    void paint(juce::Graphics& g) override;

    static constexpr int captionHeight = 12;
    static constexpr int holdTicks = 40;
    static constexpr float levelFallDb = 1.6f;
    static constexpr float holdFallDb = 0.8f;

    Processor& processor;
    float levelL = meterFloorDb;
    float levelR = meterFloorDb;
    float holdL = meterFloorDb;
    float holdR = meterFloorDb;
    float gainReduction = 0.0f;
    int holdTicksL = 0;
    int holdTicksR = 0;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Meter)
};

} // namespace qvp::ui
