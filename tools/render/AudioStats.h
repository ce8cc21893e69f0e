#pragma once
// Level figures of a rendered signal.
#include <juce_audio_basics/juce_audio_basics.h>

namespace qvp::render
{
struct Levels
{
    float samplePeak = 0.0f; // largest absolute sample
    float truePeak = 0.0f;   // largest absolute value after 4x oversampling
    float rms = 0.0f;        // over all channels and samples
    bool finite = true;
};

Levels measure(const juce::AudioBuffer<float>& audio);

// The 4x-oversampled peak of one channel (windowed-sinc interpolation).
float truePeak(const float* samples, int numSamples);

inline float toDb(float gain) { return gain > 0.0f ? 20.0f * std::log10(gain) : -std::numeric_limits<float>::infinity(); }
} // namespace qvp::render
