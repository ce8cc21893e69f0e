#pragma once

#include <algorithm>
#include <cmath>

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

// Four-point Catmull-Rom read of a power-of-two float ring whose newest sample
// sits at pos, at a fractional delay (>= 0) in samples behind it.
inline double ringReadCubic(const float* ring, int mask, int pos, double delay) noexcept
{
    const int i = static_cast<int>(delay);
    const double f = delay - i;
    const double ym = ring[(pos - i + 1) & mask];
    const double y0 = ring[(pos - i) & mask];
    const double y1 = ring[(pos - i - 1) & mask];
    const double y2 = ring[(pos - i - 2) & mask];
    const double c1 = 0.5 * (y1 - ym);
    const double c2 = ym - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 1.5 * (y0 - y1) + 0.5 * (y2 - ym);
    return y0 + f * (c1 + f * (c2 + f * c3));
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

} // namespace qvp
