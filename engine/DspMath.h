#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Rational tanh; exact sign beyond |x| = 5 where the approximation stops
// being monotonic. Infinite input gives ±1.
inline double padeTanh(double x) noexcept
{
    const double x2 = x * x;
    if (!(x2 <= 25.0))
    {
        if (std::isnan(x))
            return x;
        return x > 0.0 ? 1.0 : -1.0;
    }
    return x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2))) /
           (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
}

// padeTanh of two values at once, lane for lane the same results (the same
// operations in the same order; SSE2 is IEEE like the scalar unit).
inline void padeTanhPair(double x0, double x1, double& t0, double& t1) noexcept
{
#if defined(__SSE2__)
    const __m128d x = _mm_set_pd(x1, x0);
    const __m128d x2 = _mm_mul_pd(x, x);
    const __m128d num = _mm_mul_pd(
        x, _mm_add_pd(_mm_set1_pd(135135.0),
                      _mm_mul_pd(x2, _mm_add_pd(_mm_set1_pd(17325.0),
                                                _mm_mul_pd(x2, _mm_add_pd(_mm_set1_pd(378.0), x2))))));
    const __m128d den = _mm_add_pd(
        _mm_set1_pd(135135.0),
        _mm_mul_pd(x2, _mm_add_pd(_mm_set1_pd(62370.0),
                                  _mm_mul_pd(x2, _mm_add_pd(_mm_set1_pd(3150.0),
                                                            _mm_mul_pd(_mm_set1_pd(28.0), x2))))));
    __m128d t = _mm_div_pd(num, den);
    const __m128d inRange = _mm_cmple_pd(x2, _mm_set1_pd(25.0));
    if (_mm_movemask_pd(inRange) != 3)
    {
        // Outside |x| <= 5 (or NaN): the scalar rules, lane by lane.
        alignas(16) double lanes[2];
        _mm_store_pd(lanes, x);
        t0 = padeTanh(lanes[0]);
        t1 = padeTanh(lanes[1]);
        if (_mm_movemask_pd(inRange) & 1)
            t0 = _mm_cvtsd_f64(t);
        if (_mm_movemask_pd(inRange) & 2)
            t1 = _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
        return;
    }
    t0 = _mm_cvtsd_f64(t);
    t1 = _mm_cvtsd_f64(_mm_unpackhi_pd(t, t));
#else
    t0 = padeTanh(x0);
    t1 = padeTanh(x1);
#endif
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
    const double n = std::floor(x + 0.5);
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
