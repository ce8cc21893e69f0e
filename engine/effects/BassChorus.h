#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/dsp/RingRead.h"
#include "engine/simd/SimdPath.h"
#include "engine/dsp/SinePoly.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qvp
{

// Chorus on the Bass part: a modulated copy of the bass above 220 Hz is added
// through two taps per side (7.5 ms +- 2.6 ms, and a crossed 9.8 ms +- 2.1 ms
// in quadrature), mirrored between the sides; the bass below 220 Hz stays dry
// and centred. After 0.2 s of exact silence it stops writing and costs nothing.
class BassChorus
{
  public:
    void prepare(double sampleRate)
    {
        rate = sampleRate;
        const int size = ringSizeFor(static_cast<int>(0.03 * rate) + 16);
        ring.assign(static_cast<size_t>(size) * 2, 0.0f);
        mask = size - 1;
        pos = 0;
        hpCoef = onePoleCoef(220.0, rate);
        amount.coef = smoothingCoef(0.02, rate);
        inc = 0.47 / rate;
        base = 0.0075 * rate;
        depth = 0.0026 * rate;
        silentLimit = static_cast<int>(0.2 * rate);
        dirty = false; // the ring is new
        reset();
    }

    void reset() noexcept
    {
        if (dirty)
            std::fill(ring.begin(), ring.end(), 0.0f);
        hpState[0] = hpState[1] = 0.0;
        phase = 0.0;
        first = true;
        dirty = false;
        silent = silentLimit + 1;
        tapsAhead = false;
    }

    void setAmount(double chorus) noexcept
    {
        amount.target = chorus;
        smoothing = true;
        if (first)
        {
            first = false;
            amount.snap();
        }
    }

    void snap() noexcept { amount.snap(); }

    // Steps the amount smoother once per sample while it moves.
    void stepAmount() noexcept
    {
        if (smoothing)
        {
            amount.step();
            smoothing = !amount.settled();
        }
    }

    // On the level-scaled bass, in place; Path picks the build of the four
    // taps' read.
    template <class Path>
    void process(Path, double& left, double& right) noexcept
    {
        phase = nextPhase(phase);

        if (left == 0.0 && right == 0.0)
        {
            if (silent > silentLimit)
            {
                tapsAhead = false;
                return;
            }
            // Entering the stopped state: the next sound starts from clean filters.
            if (silent++ >= silentLimit)
                hpState[0] = hpState[1] = 0.0;
        }
        else
        {
            silent = 0;
        }

        pos = (pos + 1) & mask;
        float* slot = ring.data() + static_cast<size_t>(pos) * 2;
        slot[0] = static_cast<float>(onePoleHighpass(left, hpState[0], hpCoef));
        slot[1] = static_cast<float>(onePoleHighpass(right, hpState[1], hpCoef));
        dirty = true;

        const double a = amount.current;
        if (a <= 0.0)
        {
            tapsAhead = false;
            return;
        }

        DoublePair direct = aheadDirect, crossed = aheadCrossed;
        if (!tapsAhead)
            readTaps(Path{}, phase, pos, direct, crossed);
        const DoublePair mixed = (0.62 * a) * (direct - 0.45 * crossed);
        left += mixed[0];
        right += mixed[1];

        // The next sample's taps now: they read samples already written
        // (every tap is more than two samples back) at the phase the next
        // call steps to, so the reads and the sine, which take long, do not
        // hold up the chain after the chorus in the next sample.
        readTaps(Path{}, nextPhase(phase), (pos + 1) & mask, aheadDirect, aheadCrossed);
        tapsAhead = true;
    }

    // Silent long enough to have stopped: silence in only steps the LFO
    // (stepSilent()).
    bool stopped() const noexcept { return silent > silentLimit; }
    // process() of two zeros while stopped.
    void stepSilent() noexcept { phase = nextPhase(phase); }

    bool isQuiet() const noexcept
    {
        return silent > silentLimit && amount.settled();
    }

    void idleUpkeep(int count) noexcept
    {
        phase += count * inc;
        if (phase >= 1.0)
            phase -= floorFast(phase);
    }

  private:
    // The LFO phase one sample after p.
    double nextPhase(double p) const noexcept
    {
        p += inc;
        return p >= 1.0 ? p - 1.0 : p;
    }

    // The four taps at an LFO phase with the newest sample at `at`: the
    // direct pair (left ring, right ring), then the crossed pair (right
    // ring, left ring).
    void readTaps(PlainPath, double lfoPhase, int at, DoublePair& direct, DoublePair& crossed) const noexcept
    {
        DoublePair directDelay, crossedDelay;
        tapDelays(lfoPhase, directDelay, crossedDelay);
        direct = ringReadCubicLanes<2, DoublePair>(ring.data(), mask, at, IntQuad{0, 1}, directDelay);
        crossed = ringReadCubicLanes<2, DoublePair>(ring.data(), mask, at, IntQuad{1, 0}, crossedDelay);
    }
    QVP_AVX2_FUNCTION void readTaps(Avx2Path, double lfoPhase, int at, DoublePair& direct,
                                    DoublePair& crossed) const noexcept
    {
#if QVP_HAS_AVX2_PATH
        DoublePair directDelay, crossedDelay;
        tapDelays(lfoPhase, directDelay, crossedDelay);
        const DoubleQuad r = ringReadCubicLanes<2, DoubleQuad>(ring.data(), mask, at, IntQuad{0, 1, 1, 0},
                                                               joinPairs(directDelay, crossedDelay));
        direct = lowPair(r);
        crossed = highPair(r);
#else
        readTaps(PlainPath{}, lfoPhase, at, direct, crossed);
#endif
    }
    // The four taps' delays, in that order.
    void tapDelays(double lfoPhase, DoublePair& direct, DoublePair& crossed) const noexcept
    {
        double quadrature = lfoPhase + 0.25;
        if (quadrature >= 1.0)
            quadrature -= 1.0;
        const DoublePair s = sinTwoPi(DoublePair{lfoPhase, quadrature});
        direct = DoublePair{base + depth * s[0], base - depth * s[0]};
        crossed = DoublePair{1.31 * base + 0.8 * depth * s[1], 1.31 * base - 0.8 * depth * s[1]};
    }

    double rate = 48000.0;
    double phase = 0.0;
    double inc = 0.0;
    double base = 0.0;
    double depth = 0.0;
    int silent = 1;
    int silentLimit = 0;
    bool first = true;
    bool dirty = false;
    bool smoothing = true; // the amount has not reached its target
    // The taps of the next sample, read ahead by process(); a stopped chorus
    // (the only one whose phase moves elsewhere) holds none.
    bool tapsAhead = false;
    DoublePair aheadDirect{};
    DoublePair aheadCrossed{};
    // Left and right high-passed bass, interleaved (left at even indices).
    std::vector<float> ring;
    int mask = 0;
    int pos = 0;
    double hpCoef = 0.0;
    double hpState[2] = {0.0, 0.0};
    Smoother amount{0.0, 0.0, 1.0};
};

} // namespace qvp
