/*
 * Measures a rendered buffer in one pass: each channel is scanned for its sample peak and
 * non-finite values and copied into an interleaved scratch block, which is fed in 4096-frame
 * chunks to a libebur128 meter whose integrated loudness and per-channel true peaks are read once
 * all the audio has gone in.
 */
#include "AudioStats.h"

#include <ebur128.h>

#include <memory>
#include <vector>

namespace qvp::render
{
Levels measure(const juce::AudioBuffer<float>& audio, double sampleRate)
{
    Levels levels;
    const int channels = audio.getNumChannels(), n = audio.getNumSamples();
    // An empty buffer returns the defaults untouched: zero peaks and loudness of minus infinity.
    if (channels == 0 || n == 0)
        return levels;

    // ebur128_destroy takes the pointer's address, hence the lambda; if ebur128_init returns null,
    // the peaks are still gathered but loudness becomes NaN.
    std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
        ebur128_init((unsigned) channels, (unsigned long) std::lround(sampleRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK),
        [](ebur128_state* st) { ebur128_destroy(&st); });

    constexpr int chunk = 4096;
    std::vector<float> interleaved((size_t) (chunk * channels));
    // The last chunk may be short: 10000 samples give chunks of 4096, 4096 and 1808 frames, and
    // only `frames` frames reach the meter.
    for (int start = 0; start < n; start += chunk)
    {
        const int frames = std::min(chunk, n - start);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = audio.getReadPointer(c, start);
            for (int i = 0; i < frames; ++i)
            {
                float v = x[i];
                if (!std::isfinite(v))
                {
                    levels.finite = false;
                    v = 0.0f;
                }
                levels.samplePeak = std::max(levels.samplePeak, std::abs(v));
                // The meter reads interleaved frames: with two channels, sample i of channel 1
                // lands at index 2i+1.
                interleaved[(size_t) (i * channels + c)] = v;
            }
        }
        if (meter != nullptr)
            ebur128_add_frames_float(meter.get(), interleaved.data(), (size_t) frames);
    }

    if (meter != nullptr)
    {
        ebur128_loudness_global(meter.get(), &levels.loudness);
        for (int c = 0; c < channels; ++c)
        {
            double peak = 0.0;
            if (ebur128_true_peak(meter.get(), (unsigned) c, &peak) == EBUR128_SUCCESS)
                levels.truePeak = std::max(levels.truePeak, peak);
        }
    }
    else
        levels.loudness = std::numeric_limits<double>::quiet_NaN();
    // The oversampled peak never reads below the samples themselves.
    levels.truePeak = std::max(levels.truePeak, (double) levels.samplePeak);
    return levels;
}
} // namespace qvp::render
