#pragma once

#include "engine/simd/SimdPath.h"
#include "engine/dsp/SinePoly.h"
#include "engine/simd/Sse2.h"

#include <type_traits>

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qvp
{

// Correction for a unit step from a cubic B-spline smoothed over four
// samples. d is the signed phase distance to the step, dt the phase
// increment per sample. The result runs from 0 two samples before the step
// to +0.5 just before it, jumps to −0.5 at the step and returns to 0 two
// samples after it. Anything that is not a usable distance (dt not above 0,
// NaN) gives 0, so a stalled or broken oscillator is left uncorrected rather
// than poisoned.
inline double blepResidual(double d, double dt) noexcept
{
    if (!(dt > 0.0))
        return 0.0;
    if (d < -0.5)
        d += 1.0;
    else if (d >= 0.5)
        d -= 1.0;
    const double w = 2.0 * dt;
    if (d >= w || d <= -w)
        return 0.0;
    const double t = d / dt;
    if (t > -2.0 && t < -1.0)
    {
        const double u = t + 2.0;
        const double u2 = u * u;
        return u2 * u2 / 24.0;
    }
    const double t2 = t * t;
    if (t >= -1.0 && t < 0.0)
        return (4.0 * t - 2.0 * t2 * t - 0.75 * t2 * t2) / 6.0 + 0.5;
    if (t >= 0.0 && t < 1.0)
        return (4.0 * t - 2.0 * t2 * t + 0.75 * t2 * t2) / 6.0 - 0.5;
    if (t >= 1.0 && t < 2.0)
    {
        const double u = 2.0 - t;
        const double u2 = u * u;
        return -u2 * u2 / 24.0;
    }
    return 0.0;
}

// Rising saw from −1 to +1 with its drop at phase 0 smoothed.
inline double sawBlep(double phase, double dt) noexcept
{
    return 2.0 * phase - 1.0 - 2.0 * blepResidual(phase, dt);
}

// Pulse that is high for phase < width, with both edges smoothed and its
// mean removed so that no width carries DC.
inline double pulseBlep(double phase, double width, double dt) noexcept
{
    const double naive = phase < width ? 1.0 : -1.0;
    const double rise = blepResidual(phase, dt);
    const double fall = blepResidual(phase - width, dt);
    return naive + 2.0 * rise - 2.0 * fall - (2.0 * width - 1.0);
}

// Sine → triangle → saw → pulse as shape runs 0..3. Every waveform has its
// upward zero crossing (or rising edge) at phase 0, so morphing between
// neighbours never shifts the wave in time; the triangle is raised and the
// pulse lowered to keep the segments at a similar loudness. Only the two
// waveforms of the current segment are evaluated.
//
// The segment a shape selects: 0 sine, 1 sine-triangle, 2 triangle,
// 3 triangle-saw, 4 saw, 5 saw-pulse, 6 pulse (also NaN). A caller that runs
// many oscillators with one shape picks it once and calls morphOscIn.
inline int morphSegment(double shape) noexcept
{
    if (shape <= 0.0)
        return 0;
    if (shape < 1.0)
        return 1;
    if (shape == 1.0)
        return 2;
    if (shape < 2.0)
        return 3;
    if (shape == 2.0)
        return 4;
    if (shape < 3.0)
        return 5;
    return 6;
}

template <int Segment>
inline double morphOscIn(double phase, double dt, double shape, double width) noexcept
{
    auto sine = [&] { return sinTwoPi(phase); };
    auto triangle = [&] {
        double p = phase + 0.25;
        if (p >= 1.0)
            p -= 1.0;
        const double a = p - 0.5;
        return 1.15 * (1.0 - 4.0 * (a < 0.0 ? -a : a));
    };
    auto saw = [&] {
        double p = phase + 0.5;
        if (p >= 1.0)
            p -= 1.0;
        return sawBlep(p, dt);
    };
    auto pulse = [&] { return 0.72 * pulseBlep(phase, width, dt); };

    if constexpr (Segment == 0)
        return sine();
    else if constexpr (Segment == 1)
    {
        const double s = sine();
        return s + (triangle() - s) * shape;
    }
    else if constexpr (Segment == 2)
        return triangle();
    else if constexpr (Segment == 3)
    {
        const double t = triangle();
        return t + (saw() - t) * (shape - 1.0);
    }
    else if constexpr (Segment == 4)
        return saw();
    else if constexpr (Segment == 5)
    {
        const double w = saw();
        return w + (pulse() - w) * (shape - 2.0);
    }
    else
        return pulse();
}

// Calls f(std::integral_constant<int, segment>{}): the one place where a
// segment chosen at run time becomes the template argument of a build
// for that segment (segments beyond 5 count as 6, as morphSegment gives).
template <class F>
__attribute__((always_inline)) inline decltype(auto) withSegment(int segment, F&& f)
{
    switch (segment)
    {
        case 0: return f(std::integral_constant<int, 0>{});
        case 1: return f(std::integral_constant<int, 1>{});
        case 2: return f(std::integral_constant<int, 2>{});
        case 3: return f(std::integral_constant<int, 3>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 5: return f(std::integral_constant<int, 5>{});
        default: return f(std::integral_constant<int, 6>{});
    }
}

inline double morphOsc(double phase, double dt, double shape, double width) noexcept
{
    return withSegment(morphSegment(shape), [&](auto segment) __attribute__((always_inline)) {
        return morphOscIn<segment>(phase, dt, shape, width);
    });
}

// Two oscillators of one shape segment in one SSE2 register. Only the
// stretch between edges is computed here: where a lane comes within two
// samples of an edge its residual may be nonzero, and morphOscPair leaves
// the lanes to morphOscIn (the bit mask it returns is nonzero). Elsewhere
// every lane gets morphOscIn's exact result: its residuals are zero there,
// and adding or subtracting a zero leaves the waveform value as it is.
namespace oscpair
{
inline __m128d select(__m128d mask, __m128d a, __m128d b) noexcept
{
    return _mm_or_pd(_mm_and_pd(mask, a), _mm_andnot_pd(mask, b));
}
inline __m128d abs(__m128d v) noexcept
{
    return _mm_andnot_pd(_mm_set1_pd(-0.0), v);
}
// Lanes where blepResidual(d, w / 2) may be nonzero (its wrap, then |d| < w;
// a stalled or NaN increment never counts as near, as there).
inline __m128d near(__m128d d, __m128d w) noexcept
{
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d up = _mm_and_pd(_mm_cmplt_pd(d, _mm_set1_pd(-0.5)), one);
    const __m128d down = _mm_and_pd(_mm_cmpge_pd(d, _mm_set1_pd(0.5)), one);
    return _mm_cmplt_pd(abs(_mm_sub_pd(_mm_add_pd(d, up), down)), w);
}
// The same for a d that should lie in [0, 1) and 0 < w < 0.5, in fewer
// steps: there the wrapped distance is d or the exact 1 - d, so "far" is
// d >= w and 1 - d >= w. Any other d (negative, 1 or more, NaN) counts as
// near, which only sends the lanes to the scalar oscillator.
inline __m128d nearInUnit(__m128d d, __m128d w) noexcept
{
    const __m128d far = _mm_and_pd(_mm_cmpge_pd(d, w), _mm_cmpge_pd(_mm_sub_pd(_mm_set1_pd(1.0), d), w));
    return _mm_andnot_pd(far, _mm_castsi128_pd(_mm_set1_epi32(-1)));
}
inline __m128d sine(__m128d phase) noexcept
{
    const __m128d e = _mm_sub_pd(phase, _mm_set1_pd(0.5));
    __m128d y = select(_mm_cmpgt_pd(e, _mm_set1_pd(0.25)), _mm_sub_pd(_mm_set1_pd(0.5), e), e);
    y = select(_mm_cmplt_pd(e, _mm_set1_pd(-0.25)), _mm_sub_pd(_mm_set1_pd(-0.5), e), y);
    const __m128d x = _mm_mul_pd(_mm_set1_pd(-6.283185307179586476925), y);
    const __m128d x2 = _mm_mul_pd(x, x);
    auto step = [&](__m128d acc, double c) { return _mm_add_pd(_mm_set1_pd(c), _mm_mul_pd(x2, acc)); };
    __m128d p = _mm_set1_pd(-7.647163731819816e-13);
    p = step(p, 1.0 / 6227020800.0);
    p = step(p, -1.0 / 39916800.0);
    p = step(p, 1.0 / 362880.0);
    p = step(p, -1.0 / 5040.0);
    p = step(p, 1.0 / 120.0);
    p = step(p, -1.0 / 6.0);
    p = step(p, 1.0);
    return _mm_mul_pd(x, p);
}
inline __m128d triangle(__m128d phase) noexcept
{
    __m128d p = _mm_add_pd(phase, _mm_set1_pd(0.25));
    p = select(_mm_cmpge_pd(p, _mm_set1_pd(1.0)), _mm_sub_pd(p, _mm_set1_pd(1.0)), p);
    const __m128d a = abs(_mm_sub_pd(p, _mm_set1_pd(0.5)));
    return _mm_mul_pd(_mm_set1_pd(1.15), _mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(4.0), a)));
}
inline __m128d saw(__m128d phase, __m128d w, __m128d& nearMask) noexcept
{
    __m128d p = _mm_add_pd(phase, _mm_set1_pd(0.5));
    p = select(_mm_cmpge_pd(p, _mm_set1_pd(1.0)), _mm_sub_pd(p, _mm_set1_pd(1.0)), p);
    nearMask = _mm_or_pd(nearMask, nearInUnit(p, w));
    return _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(2.0), p), _mm_set1_pd(1.0));
}
inline __m128d pulse(__m128d phase, double width, __m128d w, __m128d& nearMask) noexcept
{
    const __m128d wv = _mm_set1_pd(width);
    nearMask = _mm_or_pd(nearMask, _mm_or_pd(nearInUnit(phase, w), near(_mm_sub_pd(phase, wv), w)));
    // ±1 exactly: 2 or 0, minus 1.
    const __m128d naive =
        _mm_sub_pd(_mm_and_pd(_mm_cmplt_pd(phase, wv), _mm_set1_pd(2.0)), _mm_set1_pd(1.0));
    return _mm_mul_pd(_mm_set1_pd(0.72), _mm_sub_pd(naive, _mm_set1_pd(2.0 * width - 1.0)));
}
} // namespace oscpair

// Increments must lie in 0 < dt < 0.25 (the caller checks once).
template <int Segment>
inline int morphOscPair(__m128d phase, __m128d dt, double shape, double width, __m128d& out) noexcept
{
    using namespace oscpair;
    const __m128d w = _mm_mul_pd(_mm_set1_pd(2.0), dt);
    __m128d nearMask = _mm_setzero_pd();
    if constexpr (Segment == 0)
        out = sine(phase);
    else if constexpr (Segment == 1)
    {
        const __m128d s = sine(phase);
        out = _mm_add_pd(s, _mm_mul_pd(_mm_sub_pd(triangle(phase), s), _mm_set1_pd(shape)));
    }
    else if constexpr (Segment == 2)
        out = triangle(phase);
    else if constexpr (Segment == 3)
    {
        const __m128d t = triangle(phase);
        out = _mm_add_pd(t, _mm_mul_pd(_mm_sub_pd(saw(phase, w, nearMask), t), _mm_set1_pd(shape - 1.0)));
    }
    else if constexpr (Segment == 4)
        out = saw(phase, w, nearMask);
    else if constexpr (Segment == 5)
    {
        const __m128d s = saw(phase, w, nearMask);
        out = _mm_add_pd(s, _mm_mul_pd(_mm_sub_pd(pulse(phase, width, w, nearMask), s), _mm_set1_pd(shape - 2.0)));
    }
    else
        out = pulse(phase, width, w, nearMask);
    return _mm_movemask_pd(nearMask);
}

#if QVP_HAS_AVX2_PATH
// Four oscillators of one shape segment in one avx2 register: the same
// operations as oscpair, lane for lane. The bit mask morphOscQuad returns
// marks the lanes near an edge; the caller gives those lanes morphOscIn.
namespace oscquad
{
QVP_AVX2_FUNCTION inline __m256d select(__m256d mask, __m256d a, __m256d b) noexcept
{
    return _mm256_blendv_pd(b, a, mask);
}
QVP_AVX2_FUNCTION inline __m256d abs(__m256d v) noexcept
{
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), v);
}
QVP_AVX2_FUNCTION inline __m256d near(__m256d d, __m256d w) noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d up = _mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(-0.5), _CMP_LT_OS), one);
    const __m256d down = _mm256_and_pd(_mm256_cmp_pd(d, _mm256_set1_pd(0.5), _CMP_GE_OS), one);
    return _mm256_cmp_pd(abs(_mm256_sub_pd(_mm256_add_pd(d, up), down)), w, _CMP_LT_OS);
}
QVP_AVX2_FUNCTION inline __m256d nearInUnit(__m256d d, __m256d w) noexcept
{
    const __m256d far = _mm256_and_pd(_mm256_cmp_pd(d, w, _CMP_GE_OS),
                                      _mm256_cmp_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), d), w, _CMP_GE_OS));
    return _mm256_andnot_pd(far, _mm256_castsi256_pd(_mm256_set1_epi32(-1)));
}
QVP_AVX2_FUNCTION inline __m256d sine(__m256d phase) noexcept
{
    const __m256d e = _mm256_sub_pd(phase, _mm256_set1_pd(0.5));
    __m256d y =
        select(_mm256_cmp_pd(e, _mm256_set1_pd(0.25), _CMP_GT_OS), _mm256_sub_pd(_mm256_set1_pd(0.5), e), e);
    y = select(_mm256_cmp_pd(e, _mm256_set1_pd(-0.25), _CMP_LT_OS), _mm256_sub_pd(_mm256_set1_pd(-0.5), e),
               y);
    const __m256d x = _mm256_mul_pd(_mm256_set1_pd(-6.283185307179586476925), y);
    const __m256d x2 = _mm256_mul_pd(x, x);
    static constexpr double c[] = {
        1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0, 1.0 / 120.0, -1.0 / 6.0, 1.0};
    __m256d p = _mm256_set1_pd(-7.647163731819816e-13);
    for (double ci : c)
        p = _mm256_add_pd(_mm256_set1_pd(ci), _mm256_mul_pd(x2, p));
    return _mm256_mul_pd(x, p);
}
QVP_AVX2_FUNCTION inline __m256d triangle(__m256d phase) noexcept
{
    __m256d p = _mm256_add_pd(phase, _mm256_set1_pd(0.25));
    p = select(_mm256_cmp_pd(p, _mm256_set1_pd(1.0), _CMP_GE_OS), _mm256_sub_pd(p, _mm256_set1_pd(1.0)), p);
    const __m256d a = abs(_mm256_sub_pd(p, _mm256_set1_pd(0.5)));
    return _mm256_mul_pd(_mm256_set1_pd(1.15),
                         _mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(_mm256_set1_pd(4.0), a)));
}
QVP_AVX2_FUNCTION inline __m256d saw(__m256d phase, __m256d w, __m256d& nearMask) noexcept
{
    __m256d p = _mm256_add_pd(phase, _mm256_set1_pd(0.5));
    p = select(_mm256_cmp_pd(p, _mm256_set1_pd(1.0), _CMP_GE_OS), _mm256_sub_pd(p, _mm256_set1_pd(1.0)), p);
    nearMask = _mm256_or_pd(nearMask, nearInUnit(p, w));
    return _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(2.0), p), _mm256_set1_pd(1.0));
}
QVP_AVX2_FUNCTION inline __m256d pulse(__m256d phase, double width, __m256d w, __m256d& nearMask) noexcept
{
    const __m256d wv = _mm256_set1_pd(width);
    nearMask = _mm256_or_pd(nearMask, _mm256_or_pd(nearInUnit(phase, w), near(_mm256_sub_pd(phase, wv), w)));
    const __m256d naive = _mm256_sub_pd(
        _mm256_and_pd(_mm256_cmp_pd(phase, wv, _CMP_LT_OS), _mm256_set1_pd(2.0)), _mm256_set1_pd(1.0));
    return _mm256_mul_pd(_mm256_set1_pd(0.72), _mm256_sub_pd(naive, _mm256_set1_pd(2.0 * width - 1.0)));
}
} // namespace oscquad

// Increments must lie in 0 < dt < 0.25 (the caller checks once).
template <int Segment>
QVP_AVX2_FUNCTION inline int morphOscQuad(__m256d phase, __m256d dt, double shape, double width,
                                          __m256d& out) noexcept
{
    using namespace oscquad;
    const __m256d w = _mm256_mul_pd(_mm256_set1_pd(2.0), dt);
    __m256d nearMask = _mm256_setzero_pd();
    if constexpr (Segment == 0)
        out = sine(phase);
    else if constexpr (Segment == 1)
    {
        const __m256d s = sine(phase);
        out = _mm256_add_pd(s, _mm256_mul_pd(_mm256_sub_pd(triangle(phase), s), _mm256_set1_pd(shape)));
    }
    else if constexpr (Segment == 2)
        out = triangle(phase);
    else if constexpr (Segment == 3)
    {
        const __m256d t = triangle(phase);
        out = _mm256_add_pd(
            t, _mm256_mul_pd(_mm256_sub_pd(saw(phase, w, nearMask), t), _mm256_set1_pd(shape - 1.0)));
    }
    else if constexpr (Segment == 4)
        out = saw(phase, w, nearMask);
    else if constexpr (Segment == 5)
    {
        const __m256d s = saw(phase, w, nearMask);
        out = _mm256_add_pd(s, _mm256_mul_pd(_mm256_sub_pd(pulse(phase, width, w, nearMask), s),
                                             _mm256_set1_pd(shape - 2.0)));
    }
    else
        out = pulse(phase, width, w, nearMask);
    return _mm256_movemask_pd(nearMask);
}
// morphOsc() at n phases with one increment, four to a register where the
// increment allows (0 < dt < 0.25). phase is read up to n rounded up to a
// multiple of four; out is written that far.
template <int Segment>
QVP_AVX2_FUNCTION inline void morphOscRun(const double* phase, int n, double dt, double shape, double width,
                                          double* out) noexcept
{
    const __m256d dtv = _mm256_set1_pd(dt);
    for (int i = 0; i < n; i += 4)
    {
        __m256d u;
        int near = morphOscQuad<Segment>(_mm256_loadu_pd(phase + i), dtv, shape, width, u);
        _mm256_storeu_pd(out + i, u);
        near &= n - i >= 4 ? 15 : (1 << (n - i)) - 1;
        for (int lane = 0; near != 0; ++lane, near >>= 1)
            if ((near & 1) != 0)
                out[i + lane] = morphOscIn<Segment>(phase[i + lane], dt, shape, width);
    }
}

QVP_AVX2_FUNCTION inline void morphOscFrames(const double* phase, int n, double dt, double shape, double width,
                                             double* out) noexcept
{
    if (!(dt > 0.0 && dt < 0.25))
    {
        for (int i = 0; i < n; ++i)
            out[i] = morphOsc(phase[i], dt, shape, width);
        return;
    }
    withSegment(morphSegment(shape), [&](auto segment) {
        morphOscRun<segment>(phase, n, dt, shape, width, out);
    });
}
#endif

} // namespace qvp
