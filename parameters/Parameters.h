#pragma once

#include "parameters/ParameterRanges.h"
#include "parameters/ParameterReader.h"
#include "parameters/ParameterText.h"
#include "parameters/SyncBeats.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qvp
{

// The instrument's 119 host parameters in their fixed order (host order,
// reader order, preset and state order). Each call builds a fresh set.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

} // namespace qvp
