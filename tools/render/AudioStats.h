#pragma once
// Level figures of a rendered signal: sample peak, and loudness and true peak
// as ITU-R BS.1770 defines them (measured by libebur128).
#include <juce_audio_basics/juce_audio_basics.h>

#include <limits>

namespace qvp::render
{
struct Levels
{
    float samplePeak = 0.0f;                                      // largest absolute sample
    double truePeak = 0.0;                                        // linear; 4x oversampled below 96 kHz
    double loudness = -std::numeric_limits<double>::infinity();   // integrated, LUFS; -inf for silence
    bool finite = true;                                           // no NaN or infinity in the signal
};

// Non-finite samples count as silence for the loudness and true peak.
Levels measure(const juce::AudioBuffer<float>& audio, double sampleRate);

inline double toDb(double gain) { return gain > 0.0 ? 20.0 * std::log10(gain) : -std::numeric_limits<double>::infinity(); }
} // namespace qvp::render
