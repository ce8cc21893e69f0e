#include "AudioStats.h"

#include <array>
#include <cmath>

namespace qvp::render
{
namespace
{
constexpr int factor = 4;
constexpr int tapsPerPhase = 24;

// Polyphase windowed-sinc interpolator, cut off at the original Nyquist rate.
struct Interpolator
{
    std::array<std::array<float, tapsPerPhase>, factor> phases {};

    Interpolator()
    {
        constexpr int length = factor * tapsPerPhase;
        const double centre = (length - 1) / 2.0;
        for (int i = 0; i < length; ++i)
        {
            const double x = (i - centre) / factor;
            const double sinc = x == 0.0 ? 1.0 : std::sin(juce::MathConstants<double>::pi * x) / (juce::MathConstants<double>::pi * x);
            // Blackman-Harris window.
            const double w = 2.0 * juce::MathConstants<double>::pi * i / (length - 1);
            const double window = 0.35875 - 0.48829 * std::cos(w) + 0.14128 * std::cos(2 * w) - 0.01168 * std::cos(3 * w);
            phases[(size_t) (i % factor)][(size_t) (i / factor)] = (float) (sinc * window);
        }
        // Unity gain at low frequencies in every phase.
        for (auto& phase : phases)
        {
            float sum = 0.0f;
            for (float c : phase)
                sum += c;
            for (float& c : phase)
                c /= sum;
        }
    }
};
} // namespace

float truePeak(const float* samples, int numSamples)
{
    static const Interpolator interpolator;
    float peak = 0.0f;
    for (int n = 0; n < numSamples + tapsPerPhase; ++n)
        for (const auto& phase : interpolator.phases)
        {
            double sum = 0.0;
            for (int k = 0; k < tapsPerPhase; ++k)
            {
                const int index = n - k;
                if (index >= 0 && index < numSamples)
                    sum += (double) phase[(size_t) k] * samples[index];
            }
            peak = std::max(peak, (float) std::abs(sum));
        }
    return peak;
}

Levels measure(const juce::AudioBuffer<float>& audio)
{
    Levels levels;
    double sumSquares = 0.0;
    const int n = audio.getNumSamples();
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer(c);
        for (int i = 0; i < n; ++i)
        {
            if (!std::isfinite(x[i]))
            {
                levels.finite = false;
                continue;
            }
            levels.samplePeak = std::max(levels.samplePeak, std::abs(x[i]));
            sumSquares += (double) x[i] * x[i];
        }
        if (levels.finite)
            levels.truePeak = std::max(levels.truePeak, truePeak(x, n));
    }
    levels.truePeak = std::max(levels.truePeak, levels.samplePeak);
    const double count = (double) n * audio.getNumChannels();
    levels.rms = count > 0 ? (float) std::sqrt(sumSquares / count) : 0.0f;
    return levels;
}
} // namespace qvp::render
