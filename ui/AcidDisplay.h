#pragma once

#include "ui/Look.h"

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// The Acid voice's filter curve in the ACID panel (placeholder: a sunken
// field of the right size; the refresh already feeds its cutoff members).
class AcidDisplay : public juce::Component
{
  public:
    AcidDisplay(Processor& processor, HelpTarget& help);

    void paint(juce::Graphics& g) override;

    Processor& processor;
    HelpTarget& help;
    float envCutoff = 0.0f;
    float lastCutoff = -1.0f;
    bool acidActive = false;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AcidDisplay)
};

} // namespace qvp::ui
