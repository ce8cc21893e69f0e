#pragma once

#include "ui/Look.h"

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// Spectrum of the three voices from 20 Hz to 2 kHz in the MASTER panel
// (placeholder: a sunken field of the right size).
class LowEndView : public juce::Component
{
  public:
    LowEndView(Processor& processor, HelpTarget& help);

    // One refresh tick of the analysis; repaints when the picture changed.
    void analyse();
    void paint(juce::Graphics& g) override;

    Processor& processor;
    HelpTarget& help;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LowEndView)
};

} // namespace qvp::ui
