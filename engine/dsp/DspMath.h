#pragma once

#include "engine/simd/Vector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace qvp
{

// One-pole parameter smoother: moves current towards target by coef each
// step and snaps once closer than 1e-9, so settled smoothers compare equal.
struct Smoother
{
    double current = 0.0;
    double target = 0.0;
    double coef = 1.0;

    double step() noexcept
    {
        const double d = target - current;
        if (std::fabs(d) < 1e-9)
            current = target;
        else
            current += d * coef;
        return current;
    }
    void snap() noexcept { current = target; }
    bool settled() const noexcept { return current == target; }
};

// A send effect's sleep: true while it is idle and its input stays within
// 1e-9 (the caller then gives zeros); input above that wakes it and starts
// its count of quiet samples again.
inline bool staysIdle(bool& idle, int& quietCount, double inL, double inR) noexcept
{
    if (idle)
    {
        if (std::fabs(inL) + std::fabs(inR) <= 1e-9)
            return true;
        idle = false;
        quietCount = 0;
    }
    return false;
}

// Coefficient of a one-pole smoother with the given time constant.
inline double smoothingCoef(double seconds, double rate) noexcept
{
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

// Level in dB to linear gain; -60 dB and below is off.
inline double dbToGainOrOff(double db) noexcept
{
    return db > -60.0 ? std::pow(10.0, db / 20.0) : 0.0;
}

// The last result of a costly function of one value (a logarithm, a dB
// conversion), so per-block set-up costs nothing while the value stays put.
struct LastValue
{
    double input = std::numeric_limits<double>::quiet_NaN();
    double output = 0.0;

    template <class F>
    double operator()(double x, F f) noexcept
    {
        if (!(x == input))
        {
            input = x;
            output = f(x);
        }
        return output;
    }
};

// The rational tanh's value (a [7/6] Padé approximant) where |x| <= 5.
template <class V>
QVP_KERNEL V padeTanhRational(V x, V x2) noexcept
{
    return x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2))) /
           (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
}

// What padeTanh gives beyond |x| = 5: the sign of x, a NaN staying a NaN.
template <class V>
QVP_KERNEL V padeTanhOutside(V x) noexcept
{
    const V one = simd::broadcast<V>(1.0);
    return simd::select<V>(x != x, x, simd::select<V>(x > 0.0, one, -one));
}

// Rational tanh; exact sign beyond |x| = 5 where the approximation stops
// being monotonic. Infinite input gives ±1. Lane by lane: the rational value
// for every lane, and the lanes outside replaced only when there are any.
template <class V>
QVP_KERNEL V padeTanh(V x) noexcept
{
    const V x2 = x * x;
    if constexpr (laneCount<V> == 1)
    {
        if (!(x2 <= 25.0))
            return padeTanhOutside(x);
        return padeTanhRational(x, x2);
    }
    else
    {
        const V t = padeTanhRational(x, x2);
        const Mask<V> inside = x2 <= 25.0;
        if (simd::allLanes(inside))
            return t;
        return simd::select<V>(inside, t, padeTanhOutside(x));
    }
}

// padeTanh() without a branch, for loops whose input often lies beyond
// |x| = 5: each lane takes the rational value or the sign by mask, so no
// mispredicted branch throws away the work in flight behind a serial chain.
template <class V>
QVP_KERNEL V padeTanhMasked(V x) noexcept
{
    const V x2 = x * x;
    return simd::select<V>(x2 <= 25.0, padeTanhRational(x, x2), padeTanhOutside(x));
}

// std::floor through an integer conversion: without SSE4.1 the library floor
// is a long sequence. Exact wherever |v| < 2^52 (the integer part and the
// step down are exact there); larger, infinite or NaN values take std::floor.
// Only the sign of a zero result may differ.
inline double floorFast(double v) noexcept
{
    if (!(std::fabs(v) < 4503599627370496.0))
        return std::floor(v);
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1.0 : t;
}

// Rational tan, used for filter prewarping well below Nyquist.
inline double padeTan(double x) noexcept
{
    const double x2 = x * x;
    return x * (945.0 - 105.0 * x2 + x2 * x2) / (945.0 - 420.0 * x2 + 15.0 * x2 * x2);
}

// Fast 2^x: integer part through the exponent field, fraction through a
// degree-8 Taylor series of e^(f ln 2) on |f| <= 0.5 ln 2.
inline double fastExp2(double x) noexcept
{
    if (std::isnan(x))
        return x;
    if (x < -100.0)
        x = -100.0;
    else if (x > 100.0)
        x = 100.0;
    const double n = floorFast(x + 0.5);
    const double f = (x - n) * 0.69314718055994530942;
    double p = 1.0 + f * (1.0 + f * (1.0 / 2.0 + f * (1.0 / 6.0 + f * (1.0 / 24.0 + f * (1.0 / 120.0 +
               f * (1.0 / 720.0 + f * (1.0 / 5040.0 + f * (1.0 / 40320.0))))))));
    const int64_t e = static_cast<int64_t>(n) + 1023;
    const uint64_t bits = static_cast<uint64_t>(e) << 52;
    double scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return p * scale;
}

} // namespace qvp
