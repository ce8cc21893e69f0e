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
    // path picks the build of the four taps' read.
    void prepare(double sampleRate, SimdPath path = chosenSimdPath())
    {
        rate = sampleRate;
        wide = QVP_HAS_AVX2_PATH != 0 && path == SimdPath::avx2;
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
        hpState[0] = hpState[1] = 0.0;
        phase = 0.0;
        first = true;
        dirty = false;
        silent = silentLimit + 1;
        tapsAhead = false;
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

    // On the level-scaled bass, in place.
    void process(double& left, double& right) noexcept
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

        __m128d direct = aheadDirect, crossed = aheadCrossed;
        if (!tapsAhead)
            readTaps(phase, pos, direct, crossed);
        const __m128d mixed =
            _mm_mul_pd(_mm_set1_pd(0.62 * a), _mm_sub_pd(direct, _mm_mul_pd(_mm_set1_pd(0.45), crossed)));
        left += _mm_cvtsd_f64(mixed);
        right += _mm_cvtsd_f64(_mm_unpackhi_pd(mixed, mixed));

        // On the avx2 path the next sample's taps now: they read samples
        // already written (every tap is more than two samples back) at the
        // phase the next call steps to, so the reads and the sine, which take
        // long, do not hold up the chain after the chorus in the next sample.
        if (wide)
        {
            readTaps(nextPhase(phase), (pos + 1) & mask, aheadDirect, aheadCrossed);
            tapsAhead = true;
        }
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

    // The four taps at an LFO phase with the newest sample at `at`.
    void readTaps(double lfoPhase, int at, __m128d& direct, __m128d& crossed) const noexcept
    {
        double quadrature = lfoPhase + 0.25;
        if (quadrature >= 1.0)
            quadrature -= 1.0;
        const __m128d s = sinTwoPiPair(_mm_set_pd(quadrature, lfoPhase));
        const double s1 = _mm_cvtsd_f64(s);
        const double s2 = _mm_cvtsd_f64(_mm_unpackhi_pd(s, s));
        // Taps: left ring, right ring (the direct pair), then right ring,
        // left ring (the crossed pair).
        const double d0 = base + depth * s1;
        const double d1 = base - depth * s1;
        const double d2 = 1.31 * base + 0.8 * depth * s2;
        const double d3 = 1.31 * base - 0.8 * depth * s2;
#if QVP_HAS_AVX2_PATH
        if (wide)
        {
            readTapsWide(at, d0, d1, d2, d3, direct, crossed);
            return;
        }
#endif
        direct = ringReadCubicLanes<2, DoublePair>(ring.data(), mask, at, IntQuad{0, 1}, DoublePair{d0, d1});
        crossed = ringReadCubicLanes<2, DoublePair>(ring.data(), mask, at, IntQuad{1, 0}, DoublePair{d2, d3});
    }

#if QVP_HAS_AVX2_PATH
    QVP_AVX2_FUNCTION void readTapsWide(int at, double d0, double d1, double d2, double d3, __m128d& direct,
                                        __m128d& crossed) const noexcept
    {
        const __m256d r = ringReadCubicLanes<2, DoubleQuad>(ring.data(), mask, at, IntQuad{0, 1, 1, 0},
                                                             DoubleQuad{d0, d1, d2, d3});
        direct = _mm256_castpd256_pd128(r);
        crossed = _mm256_extractf128_pd(r, 1);
    }
#endif

    double rate = 48000.0;
    double phase = 0.0;
    double inc = 0.0;
    double base = 0.0;
    double depth = 0.0;
    int silent = 1;
    int silentLimit = 0;
    bool first = true;
    bool dirty = false;
    bool wide = false;
    bool smoothing = true; // the amount has not reached its target
    // The taps of the next sample, read ahead by process(); a stopped chorus
    // (the only one whose phase moves elsewhere) holds none.
    bool tapsAhead = false;
    __m128d aheadDirect = _mm_setzero_pd();
    __m128d aheadCrossed = _mm_setzero_pd();
    // Left and right high-passed bass, interleaved (left at even indices).
    std::vector<float> ring;
    int mask = 0;
    int pos = 0;
    double hpCoef = 0.0;
    double hpState[2] = {0.0, 0.0};
    Smoother amount{0.0, 0.0, 1.0};
};

} // namespace qvp
