#pragma once

#include "engine/simd/SimdPath.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qvp
{

// One polyphase half-band decimation-by-two stage. Only the odd branch is
// multiplied; the even branch is a delay with the fixed centre gain 0.5.
// Both histories are stored twice so every output is one contiguous dot
// product with no wrap-around test.
struct HalfbandStage
{
    int half = 0;      // (filter length - 1) / 2: delay in own input samples
    int lastCoef = 0;  // one-sided coefficients - 1: even-branch delay
    int tapCount = 0;  // odd-branch taps
    int ringSize = 4;  // power of two >= max(4, tapCount)
    int ringMask = 3;
    int pos = 0;
    std::vector<double> taps;     // mirrored: h[last] .. h[0], h[0] .. h[last]
    std::vector<double> evenRing; // 2 * ringSize
    std::vector<double> oddRing;  // 2 * ringSize
    // The odd branch newest first (2 * ringSize), kept by the wide path only:
    // both halves of the folded run load forwards.
    std::vector<double> oddReverse;

    // Kaiser-windowed half-band low-pass of odd length `length`.
    void design(int length);
    void clear() noexcept;

    // One input pair into the rings; each ring holds two copies so a tap run
    // never wraps.
    void push(double even, double odd) noexcept
    {
        pos = (pos + 1) & ringMask;
        evenRing[pos] = even;
        evenRing[pos + ringSize] = even;
        oddRing[pos] = odd;
        oddRing[pos + ringSize] = odd;
    }

    // Turns 2n samples at the front of `buffer` into n samples there.
    void process(double* buffer, int n) noexcept
    {
        const int base = ringSize - tapCount + 1;
        for (int j = 0; j < n; ++j)
        {
            push(buffer[2 * j], buffer[2 * j + 1]);
            const double* x = oddRing.data() + pos + base;
            buffer[j] = foldedDot(taps.data(), x, x + tapCount - 1, tapCount / 2) +
                        0.5 * evenRing[pos + ringSize - lastCoef];
        }
    }

    // process() for a stage length and output count known at compile time
    // (the decimator's own factors): the same operations, fully unrolled.
    template <int N, int Pairs>
    void processFixed(double* buffer) noexcept
    {
        const int base = ringSize - 2 * Pairs + 1;
        for (int j = 0; j < N; ++j)
        {
            push(buffer[2 * j], buffer[2 * j + 1]);
            const double* x = oddRing.data() + pos + base;
            buffer[j] = foldedDotOf<Pairs>(taps.data(), x, x + 2 * Pairs - 1) +
                        0.5 * evenRing[pos + ringSize - lastCoef];
        }
    }

    // The taps are symmetric: the run is folded and the pairs summed in four
    // chains (pair k into chain k mod 4, the leftover pairs into chain 0),
    // two chains to an SSE2 register. The stage lengths in use get their own
    // fully unrolled copy.
    static double foldedDot(const double* h, const double* x, const double* xr, int pairs) noexcept
    {
        switch (pairs)
        {
            case 35: return foldedDotOf<35>(h, x, xr);
            case 8: return foldedDotOf<8>(h, x, xr);
            case 5: return foldedDotOf<5>(h, x, xr);
            default: return foldedDotOf<0>(h, x, xr, pairs);
        }
    }

    template <int Fixed>
    static double foldedDotOf(const double* h, const double* x, const double* xr, int pairs = Fixed) noexcept
    {
        const int n = Fixed > 0 ? Fixed : pairs;
#if defined(__SSE2__)
        __m128d acc01 = _mm_setzero_pd();
        __m128d acc23 = _mm_setzero_pd();
        int k = 0;
        for (; k + 3 < n; k += 4)
        {
            const __m128d r01 = _mm_loadu_pd(xr - k - 1); // xr[-k-1], xr[-k]
            const __m128d r23 = _mm_loadu_pd(xr - k - 3);
            const __m128d s01 = _mm_add_pd(_mm_loadu_pd(x + k), _mm_shuffle_pd(r01, r01, 1));
            const __m128d s23 = _mm_add_pd(_mm_loadu_pd(x + k + 2), _mm_shuffle_pd(r23, r23, 1));
            acc01 = _mm_add_pd(acc01, _mm_mul_pd(_mm_loadu_pd(h + k), s01));
            acc23 = _mm_add_pd(acc23, _mm_mul_pd(_mm_loadu_pd(h + k + 2), s23));
        }
        double acc0 = _mm_cvtsd_f64(acc01);
        for (; k < n; ++k)
            acc0 += h[k] * (x[k] + xr[-k]);
        const double acc1 = _mm_cvtsd_f64(_mm_unpackhi_pd(acc01, acc01));
        const double acc2 = _mm_cvtsd_f64(acc23);
        const double acc3 = _mm_cvtsd_f64(_mm_unpackhi_pd(acc23, acc23));
#else
        double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
        int k = 0;
        for (; k + 3 < n; k += 4)
        {
            acc0 += h[k] * (x[k] + xr[-k]);
            acc1 += h[k + 1] * (x[k + 1] + xr[-k - 1]);
            acc2 += h[k + 2] * (x[k + 2] + xr[-k - 2]);
            acc3 += h[k + 3] * (x[k + 3] + xr[-k - 3]);
        }
        for (; k < n; ++k)
            acc0 += h[k] * (x[k] + xr[-k]);
#endif
        return (acc0 + acc1) + (acc2 + acc3);
    }
};

// Brings one voice path from its oversampled rate back to the host rate.
// A cascade of half-band stages plus an alignment delay makes every factor
// delay the signal by the same 40 host-rate samples.
struct Decimator
{
    static constexpr int hostDelay = 40;
    static constexpr int maxFactor = 16;
    // Half-band lengths from the last stage (at the host rate) backwards.
    static constexpr int stageLengths[4] = {139, 31, 19, 19};

    int factor = 1;
    int stageCount = 0;
    int padLength = 0;
    int padPos = 0;
    int padMask = 0; // factors above 1: padLine's ring size - 1
    std::array<HalfbandStage, 4> stages;
    std::vector<double> padLine;

    // Which build of the dot products runs; the same results either way.
    bool wide = false;

    // Designs the path for a factor of 1, 2, 4, 8 or 16.
    void prepare(int newFactor, SimdPath path = chosenSimdPath());
    void clear() noexcept;

    // Takes `factor` oversampled samples (oldest first), returns one host
    // sample. Overwrites the buffer.
    double process(double* buffer) noexcept
    {
        if (wide)
            return processWide(buffer);
        switch (factor)
        {
            case 2: return processFixed<2>(buffer);
            case 4: return processFixed<4>(buffer);
            case 8: return processFixed<8>(buffer);
            case 16: return processFixed<16>(buffer);
            default: return processAny(buffer);
        }
    }

private:
    // process() on the avx2 path, for the factors 2 to 16.
    double processWide(double* buffer) noexcept;

    static constexpr int pairsFor(int length) { return ((length - 1) / 2 + 1) / 2; }

    template <int Factor, int Stage = 0>
    void runStages(double* buffer) noexcept
    {
        constexpr int count = Factor == 2 ? 1 : Factor == 4 ? 2 : Factor == 8 ? 3 : 4;
        if constexpr (Stage < count)
        {
            stages[Stage].template processFixed<(Factor >> (Stage + 1)), pairsFor(stageLengths[count - 1 - Stage])>(
                buffer);
            runStages<Factor, Stage + 1>(buffer);
        }
    }

    template <int Factor>
    double processFixed(double* buffer) noexcept
    {
        delayPadBlock<Factor>(buffer);
        runStages<Factor>(buffer);
        return buffer[0];
    }

    // The alignment delay for the fixed factors: padLine is a ring of
    // padMask + 1 samples stored twice, written a whole block at a time (its
    // size is a multiple of the block), so the delayed block is one
    // contiguous read.
    // padLength of a fixed factor, as a constant.
    static constexpr int padFor(int f)
    {
        const int count = f == 2 ? 1 : f == 4 ? 2 : f == 8 ? 3 : 4;
        int stageDelay = 0;
        for (int s = 0; s < count; ++s)
            stageDelay += ((stageLengths[count - 1 - s] - 1) / 2) << s;
        return hostDelay * f - stageDelay;
    }

    template <int Count>
    void delayPadBlock(double* buffer) noexcept
    {
        constexpr int pad = padFor(Count);
        double fresh[Count];
        std::memcpy(fresh, buffer, sizeof fresh);
        double* in = padLine.data() + padPos;
        std::memcpy(in, fresh, sizeof fresh);
        std::memcpy(in + padMask + 1, fresh, sizeof fresh);
        // Samples of this block come from the register copy, not from the
        // stores just made.
        if constexpr (pad >= Count)
        {
            std::memcpy(buffer, in + padMask + 1 - pad, sizeof fresh);
        }
        else
        {
            std::memcpy(buffer, in + padMask + 1 - pad, pad * sizeof(double));
            std::memcpy(buffer + pad, fresh, (Count - pad) * sizeof(double));
        }
        padPos = (padPos + Count) & padMask;
    }

    double processAny(double* buffer) noexcept
    {
        if (padLength > 0)
        {
            double* line = padLine.data();
            for (int i = 0; i < factor; ++i)
            {
                const double delayed = line[padPos];
                line[padPos] = buffer[i];
                buffer[i] = delayed;
                if (++padPos == padLength)
                    padPos = 0;
            }
        }
        int n = factor;
        for (int s = 0; s < stageCount; ++s)
        {
            n /= 2;
            if (n > 0)
                stages[static_cast<std::size_t>(s)].process(buffer, n);
        }
        return buffer[0];
    }
};

} // namespace qvp
