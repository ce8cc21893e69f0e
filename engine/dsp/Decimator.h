#pragma once

#include "engine/simd/Vector.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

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
    // The odd branch newest first (2 * ringSize): both halves of the folded
    // run load forwards.
    std::vector<double> oddReverse;

    // Kaiser-windowed half-band low-pass of odd length `length`.
    void design(int length);
    void clear() noexcept;

    // The `N` outputs of the front 2N samples of `buffer`, written to its
    // front, V wide, for a stage of `Pairs` folded tap pairs: the pairs'
    // sums in four chains (pair k into chain k mod 4, the pairs left over
    // into chain 0), each chain a lane. The odd branch is also kept newest
    // first (oddReverse), so both halves of the fold load forwards, and its
    // four newest samples ride in registers, so no load waits on the store
    // of the sample just written.
    template <class V, int N, int Pairs>
    QVP_KERNEL void run(double* buffer) noexcept
    {
        static_assert(Pairs >= 4, "the four newest samples are registers");
        constexpr int lanes = laneCount<V>, regs = 4 / lanes;
        double* even = evenRing.data();
        double* odd = oddRing.data();
        double* reverse = oddReverse.data();
        const double* h = taps.data();
        const int size = ringSize, mask = ringMask;
        const int base = size - 2 * Pairs + 1, evenBack = size - lastCoef;
        int at = pos;
        V newest[regs];
        for (int r = 0; r < regs; ++r)
            newest[r] = simd::load<V>(reverse + (mask - at) + r * lanes);
        for (int j = 0; j < N; ++j)
        {
            const double e = buffer[2 * j], o = buffer[2 * j + 1];
            at = (at + 1) & mask;
            const int back = mask - at;
            for (int r = regs - 1; r > 0; --r)
                newest[r] = simd::shiftIn(newest[r], newest[r - 1][lanes - 1]);
            newest[0] = simd::shiftIn(newest[0], o);
            even[at] = e;
            even[at + size] = e;
            odd[at] = o;
            odd[at + size] = o;
            reverse[back] = o;
            reverse[back + size] = o;
            buffer[j] = foldedDot<V, Pairs>(h, odd + at + base, reverse + back, newest) + 0.5 * even[at + evenBack];
        }
        pos = at;
    }

    // sum over k < Pairs of h[k] * (x[k] + xr[k]), xr's first four in `newest`.
    template <class V, int Pairs>
    QVP_KERNEL static double foldedDot(const double* h, const double* x, const double* xr,
                                       const V (&newest)[4 / laneCount<V>]) noexcept
    {
        constexpr int lanes = laneCount<V>, regs = 4 / lanes;
        V acc[regs];
        for (int r = 0; r < regs; ++r)
            acc[r] = simd::broadcast<V>(0.0) +
                     simd::load<V>(h + r * lanes) * (simd::load<V>(x + r * lanes) + newest[r]);
        int k = 4;
        for (; k + 3 < Pairs; k += 4)
            for (int r = 0; r < regs; ++r)
            {
                const int i = k + r * lanes;
                acc[r] += simd::load<V>(h + i) * (simd::load<V>(x + i) + simd::load<V>(xr + i));
            }
        double chain[4];
        for (int r = 0; r < regs; ++r)
            simd::store(chain + r * lanes, acc[r]);
        for (; k < Pairs; ++k)
            chain[0] += h[k] * (x[k] + xr[k]);
        return (chain[0] + chain[1]) + (chain[2] + chain[3]);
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

    // Designs the path for a factor of 1, 2, 4, 8 or 16.
    void prepare(int newFactor);
    void clear() noexcept;

    // Takes `factor` oversampled samples (oldest first), returns one host
    // sample. Overwrites the buffer. One entry per path, the same samples.
    double process(PlainPath, double* buffer) noexcept;
#if QVP_HAS_AVX2_PATH
    QVP_AVX2_FUNCTION double process(Avx2Path, double* buffer) noexcept;
#endif

private:
    static constexpr int pairsFor(int length) { return ((length - 1) / 2 + 1) / 2; }

    // Every factor's cascade, V wide.
    template <class V>
    QVP_KERNEL double run(double* buffer) noexcept
    {
        switch (factor)
        {
            case 2: return runFactor<V, 2>(buffer);
            case 4: return runFactor<V, 4>(buffer);
            case 8: return runFactor<V, 8>(buffer);
            case 16: return runFactor<V, 16>(buffer);
            default: return delayOne(buffer[0]);
        }
    }

    template <class V, int Factor, int Stage = 0>
    QVP_KERNEL void runStages(double* buffer) noexcept
    {
        constexpr int count = Factor == 2 ? 1 : Factor == 4 ? 2 : Factor == 8 ? 3 : 4;
        if constexpr (Stage < count)
        {
            stages[Stage].template run<V, (Factor >> (Stage + 1)), pairsFor(stageLengths[count - 1 - Stage])>(buffer);
            runStages<V, Factor, Stage + 1>(buffer);
        }
    }

    template <class V, int Factor>
    QVP_KERNEL double runFactor(double* buffer) noexcept
    {
        delayPadBlock<Factor>(buffer);
        runStages<V, Factor>(buffer);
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

    // Factor 1: the alignment delay alone, padLength samples.
    double delayOne(double x) noexcept
    {
        const double delayed = padLine[static_cast<std::size_t>(padPos)];
        padLine[static_cast<std::size_t>(padPos)] = x;
        if (++padPos == padLength)
            padPos = 0;
        return delayed;
    }
};

} // namespace qvp
