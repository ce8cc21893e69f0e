#pragma once

#include "engine/EngineParams.h"

#include <atomic>

namespace juce
{
class AudioProcessorValueTreeState;
}

namespace qvp
{

class ParameterReader;

// Turns the parameters' live raw values into the engine's parameter record,
// once per block. Whole-numbered parameters (integers and choices) are
// rounded half to even and kept inside their range; a non-finite raw value
// stands for the parameter's default.
class EngineSnapshot
{
  public:
    // Looks up the range and default of every whole-numbered parameter once.
    explicit EngineSnapshot(juce::AudioProcessorValueTreeState& state);

    // Fills every field of `out`; `tempo` (beats per minute) converts the
    // synced delay length to seconds.
    void fill(const ParameterReader& reader, double tempo, EngineParams& out) const noexcept;

    // The "quality" parameter as an index 0..2.
    int quality(const ParameterReader& reader) const noexcept;

    struct Whole
    {
        double start = 0.0, end = 0.0, fallback = 0.0;
        int operator()(const std::atomic<float>* raw) const noexcept;
    };

  private:
    Whole acidKeys, bassKeys, subKeys;
    Whole acidOctave, acidAccentVelocity, acidDistType;
    Whole bassOctave, bassUnison, bassOsc2Semi, bassFilterType, bassLfoShape, bassLfoSync, bassDistType;
    Whole subOctave, delaySync, split, bend, qualityIndex;
};

} // namespace qvp
