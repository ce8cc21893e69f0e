#pragma once

#include "engine/simd/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qvp
{

// One-pole topology-preserving filter shared by the chain's blocks. The
// coefficient is a = g / (1 + g) with g = tan(pi f / rate), f kept below
// 0.49 of the rate so the prewarp never blows up.
inline double onePoleCoef(double freq, double rate) noexcept
{
    const double f = std::min(0.49 * rate, freq);
    const double g = std::tan(3.14159265358979323846 * f / rate);
    return g / (1.0 + g);
}

// One step; returns the low-pass output. The high-pass output is x minus it.
inline double onePoleLowpass(double x, double& state, double a) noexcept
{
    const double v = (x - state) * a;
    const double y = state + v;
    state = y + v;
    return y;
}

inline double onePoleHighpass(double x, double& state, double a) noexcept
{
    return x - onePoleLowpass(x, state, a);
}

// The Catmull-Rom step between y0 and y1 at fraction f, from the samples
// ym before y0 and y2 after y1.
template <class V>
QVP_KERNEL V catmullRom(V ym, V y0, V y1, V y2, V f) noexcept
{
    const V c1 = 0.5 * (y1 - ym);
    const V c2 = ym - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const V c3 = 1.5 * (y0 - y1) + 0.5 * (y2 - ym);
    return y0 + f * (c1 + f * (c2 + f * c3));
}

// Four-point Catmull-Rom reads of power-of-two float rings whose newest
// sample sits at pos, at fractional delays (>= 0) in samples behind it, one
// read per lane: the rings are interleaved in data (stride floats per slot),
// lane k reading the ring at offset lanes[k].
template <int stride, class V>
QVP_KERNEL V ringTap(const float* data, int mask, IntLanes<V> back, IntLanes<V> lanes, int offset) noexcept
{
    return simd::gatherFloats<V>(data, ((back + offset) & mask) * stride + lanes);
}
template <int stride, class V>
QVP_KERNEL V ringReadCubicLanes(const float* data, int mask, int pos, IntLanes<V> lanes, V delay) noexcept
{
    const IntLanes<V> whole = simd::truncToInt(delay);
    const V f = delay - simd::toDouble<V>(whole);
    const IntLanes<V> back = pos - whole;
    return catmullRom(ringTap<stride, V>(data, mask, back, lanes, 1), ringTap<stride, V>(data, mask, back, lanes, 0),
                      ringTap<stride, V>(data, mask, back, lanes, -1), ringTap<stride, V>(data, mask, back, lanes, -2),
                      f);
}

// One ring, one read.
inline double ringReadCubic(const float* ring, int mask, int pos, double delay) noexcept
{
    return ringReadCubicLanes<1, double>(ring, mask, pos, 0, delay);
}

// Smallest power of two that is at least 8 and at least n: ring sizes, so
// wrapping is a mask. Never above 2^30, so the doubling cannot overflow.
inline int ringSizeFor(int n) noexcept
{
    int size = 8;
    while (size < n && size < (1 << 30))
        size <<= 1;
    return size;
}

// ringReadCubic on a stereo ring (left at even, right at odd indices; slot
// pos newest), both sides at the same delay: left in the low lane.
inline DoublePair ringReadCubicStereo(const float* data, int mask, int pos, double delay) noexcept
{
    const int i = static_cast<int>(delay);
    const double f = delay - i;
    const int p = pos - i;
    const auto at = [data, mask](int index)
    { return simd::loadFloatPair(data + static_cast<std::size_t>(index & mask) * 2); };
    return catmullRom(at(p + 1), at(p), at(p - 1), at(p - 2), DoublePair{f, f});
}

} // namespace qvp
