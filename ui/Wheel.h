#pragma once

#include "ui/Look.h"

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// Pitch-bend or modulation wheel left of the keyboard (placeholder: a
// sunken strip of the right size).
class Wheel : public juce::Component
{
  public:
    Wheel(Processor& processor, HelpTarget& help, bool isPitch);

    void paint(juce::Graphics& g) override;

    Processor& processor;
    HelpTarget& help;
    bool isPitch;
    float value;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Wheel)
};

} // namespace qvp::ui
