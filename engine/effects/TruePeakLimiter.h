#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/simd/SimdPath.h"

#include <cstdint>
#include <vector>

namespace qvp
{

// Look-ahead true-peak limiter, the last stage of the engine. It delays the
// stereo signal, estimates each sample's inter-sample peak with a polyphase
// windowed-sinc interpolator, turns peaks into gain requests 1.2 % below the
// ceiling, holds the minimum over a sliding window, releases over 110 ms and
// smooths the gain with two cascaded moving averages. The delay is the same
// whether the limiter is on or off, so the latency never changes.
class TruePeakLimiter
{
  public:
    struct Entry
    {
        double gain;
        int64_t time;
    };

    // Sizes and designs everything for a host rate, then resets.
    void prepare(double sampleRate);
    // Back to silence; touches the rings only when they hold data.
    void reset() noexcept;
    void setParams(bool limiterOn, double ceilingDb) noexcept;
    void snap() noexcept { ceiling.snap(); }

    // Path picks the build of the interpolated estimate; the same results either way.
    template <class Path>
    void process(Path, double& left, double& right) noexcept;

    bool isQuiet() const noexcept
    {
        return silentCount > quietLimit && unityCount > quietLimit && ceiling.settled();
    }

    int lookaheadSamples() const noexcept { return lookahead; }
    double currentGain() const noexcept { return gain; }
    int interpolationFactor() const noexcept { return factor; }
    // Level, relative to the ceiling, below which no sample can make the
    // estimate ask for gain reduction: the estimate is skipped while its
    // whole window stays at or below it.
    double estimateSkipLevel() const noexcept { return 1.0 / reachGain; }

  private:
    // The interpolated estimate: the largest of `peak` and the phases'
    // magnitudes over the 32 newest samples at wl and wr.
    __attribute__((noinline)) double peakEstimate(PlainPath, const double* wl, const double* wr, bool mono,
                                                  double peak) const noexcept;
    __attribute__((noinline)) double peakEstimate(Avx2Path, const double* wl, const double* wr, bool mono,
                                                  double peak) const noexcept;
    // The gain from a request: sliding minimum, release, the two averages;
    // then the delayed output. Out of line, so that the steady path keeps
    // no registers.
    __attribute__((noinline)) void follow(double request, double& left, double& right) noexcept;

    double rate = 48000.0;
    double releaseCoef = 0.0;
    double held = 1.0;
    double sum1 = 0.0, sum2 = 0.0;
    double gain = 1.0;
    double ceilingSet = 0.0; // NaN: never set
    double reachGain = 2.7; // a sample times this above the ceiling may need the estimate
    int safeAge = 0;        // samples since the last one that may need the estimate
    int monoAge = 0;        // samples since the last one with different channels
    int factor = 8;
    int boxLength = 4;
    int window = 10;
    int lookahead = 23;
    int histMask = 0;
    int dequeMask = 0;
    int histPos = 0, box1Pos = 0, box2Pos = 0, dequeHead = 0, dequeCount = 0;
    int silentCount = 0;
    int unityCount = 0;
    int unitySpan = 0; // samples in a row with the held gain and the first average at exactly 1
    bool steady = false; // both boxes all ones, their sums exact, the deque one entry of 1
    int quietLimit = 0;
    int64_t time = 0;
    bool enabled = true;
    bool ceilingFirst = true;
    bool dirty = false;
    // Interpolation taps, transposed: firByTap[j][k] is tap j of phase k
    // (phases 1 .. factor - 1 used, the rest 0), so one pass over the window
    // feeds every phase with independent sums.
    alignas(64) double firByTap[32][8] = {};
    std::vector<double> histL, histR;
    std::vector<double> box1, box2;
    std::vector<Entry> deque;
    Smoother ceiling{1.0, 1.0, 1.0};
};

} // namespace qvp
