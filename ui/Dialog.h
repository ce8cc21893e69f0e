#pragma once

#include "ui/Look.h"

namespace qvp::ui
{

// The box shown over the content to ask for a preset name or to confirm
// (placeholder).
class Dialog : public juce::Component
{
  public:
    Dialog() = default;

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Dialog)
};

} // namespace qvp::ui
