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

// Whether the parameter's own parser finds anything to read in a typed text:
// a digit for the number reader, or one of the words that parser tests for
// ("off", "inf", "hold", the wave and shape names, a note letter). Any other
// text the parser would read as 0; the editor's typed value refuses it. The
// parser itself, and so host text entry, is unchanged.
bool readsValueText(const juce::RangedAudioParameter& parameter, const juce::String& text);

} // namespace qvp
