#pragma once

#include <juce_core/juce_core.h>

namespace qvp
{

// Range makers: how a parameter's normalised 0..1 position maps to its plain
// value. Floats are continuous: snapping only limits to the range, and any
// non-finite input lands on the range's start so it can never be stored.

// start + (end - start) * t, in single precision.
juce::NormalisableRange<float> linear(float lo, float hi);

// lo * (hi / lo)^t, computed in double precision; lo must be above 0.
juce::NormalisableRange<float> logarithmic(float lo, float hi);

// hi * t * t over 0..hi, in single precision.
juce::NormalisableRange<float> squared(float hi);

} // namespace qvp
