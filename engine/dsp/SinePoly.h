#pragma once

#include "engine/simd/SimdPath.h"
#include "engine/simd/Sse2.h"

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qvp
{

// sin(2 pi phase) for a phase in 0..1: the argument is folded into
// [-1/4, 1/4] of a period around the half period, then an odd Taylor
// polynomial up to x^15 gives the sine within about 1e-11, without a
// library call.
inline double sinTwoPi(double phase) noexcept
{
    const double e = phase - 0.5;
    double y = e;
    if (e > 0.25)
        y = 0.5 - e;
    else if (e < -0.25)
        y = -0.5 - e;
    const double x = -6.283185307179586476925 * y;
    const double x2 = x * x;
    return x * (1.0 +
                x2 * (-1.0 / 6.0 +
                      x2 * (1.0 / 120.0 +
                            x2 * (-1.0 / 5040.0 +
                                  x2 * (1.0 / 362880.0 +
                                        x2 * (-1.0 / 39916800.0 +
                                              x2 * (1.0 / 6227020800.0 + x2 * (-7.647163731819816e-13))))))));
}

// sinTwoPi in two lanes: the same fold and polynomial per lane.
inline __m128d sinTwoPiPair(__m128d phase) noexcept
{
    const __m128d e = _mm_sub_pd(phase, _mm_set1_pd(0.5));
    const __m128d above = _mm_cmpgt_pd(e, _mm_set1_pd(0.25));
    const __m128d below = _mm_cmplt_pd(e, _mm_set1_pd(-0.25));
    const __m128d upper = _mm_sub_pd(_mm_set1_pd(0.5), e);
    const __m128d lower = _mm_sub_pd(_mm_set1_pd(-0.5), e);
    __m128d y = _mm_or_pd(_mm_and_pd(below, lower), _mm_andnot_pd(below, e));
    y = _mm_or_pd(_mm_and_pd(above, upper), _mm_andnot_pd(above, y));
    const __m128d x = _mm_mul_pd(_mm_set1_pd(-6.283185307179586476925), y);
    const __m128d x2 = _mm_mul_pd(x, x);
    __m128d poly =
        _mm_add_pd(_mm_set1_pd(1.0 / 6227020800.0), _mm_mul_pd(x2, _mm_set1_pd(-7.647163731819816e-13)));
    poly = _mm_add_pd(_mm_set1_pd(-1.0 / 39916800.0), _mm_mul_pd(x2, poly));
    poly = _mm_add_pd(_mm_set1_pd(1.0 / 362880.0), _mm_mul_pd(x2, poly));
    poly = _mm_add_pd(_mm_set1_pd(-1.0 / 5040.0), _mm_mul_pd(x2, poly));
    poly = _mm_add_pd(_mm_set1_pd(1.0 / 120.0), _mm_mul_pd(x2, poly));
    poly = _mm_add_pd(_mm_set1_pd(-1.0 / 6.0), _mm_mul_pd(x2, poly));
    poly = _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(x2, poly));
    return _mm_mul_pd(x, poly);
}

#if QVP_HAS_AVX2_PATH
// sinTwoPi in four lanes, for the avx2 path.
QVP_AVX2_FUNCTION inline __m256d sinTwoPiQuad(__m256d phase) noexcept
{
    const __m256d e = _mm256_sub_pd(phase, _mm256_set1_pd(0.5));
    const __m256d above = _mm256_cmp_pd(e, _mm256_set1_pd(0.25), _CMP_GT_OQ);
    const __m256d below = _mm256_cmp_pd(e, _mm256_set1_pd(-0.25), _CMP_LT_OQ);
    __m256d y = _mm256_blendv_pd(e, _mm256_sub_pd(_mm256_set1_pd(-0.5), e), below);
    y = _mm256_blendv_pd(y, _mm256_sub_pd(_mm256_set1_pd(0.5), e), above);
    const __m256d x = _mm256_mul_pd(_mm256_set1_pd(-6.283185307179586476925), y);
    const __m256d x2 = _mm256_mul_pd(x, x);
    __m256d poly = _mm256_add_pd(_mm256_set1_pd(1.0 / 6227020800.0),
                                 _mm256_mul_pd(x2, _mm256_set1_pd(-7.647163731819816e-13)));
    poly = _mm256_add_pd(_mm256_set1_pd(-1.0 / 39916800.0), _mm256_mul_pd(x2, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(1.0 / 362880.0), _mm256_mul_pd(x2, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(-1.0 / 5040.0), _mm256_mul_pd(x2, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(1.0 / 120.0), _mm256_mul_pd(x2, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(-1.0 / 6.0), _mm256_mul_pd(x2, poly));
    poly = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(x2, poly));
    return _mm256_mul_pd(x, poly);
}

#endif

} // namespace qvp
