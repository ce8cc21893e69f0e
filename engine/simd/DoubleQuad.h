#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/simd/SimdPath.h"

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qvp
{

// Four doubles in one register where a loop is built for the avx2 path (GCC
// and Clang vector extension); the operations are IEEE per lane exactly like
// the scalar ones.
using DoubleQuad = double __attribute__((vector_size(32)));

#if QVP_HAS_AVX2_PATH
// The low and high pairs of a quad, and a quad from two pairs.
QVP_AVX2_FUNCTION inline DoublePair lowPair(DoubleQuad q) noexcept
{
    return _mm256_castpd256_pd128(q);
}
QVP_AVX2_FUNCTION inline DoublePair highPair(DoubleQuad q) noexcept
{
    return _mm256_extractf128_pd(q, 1);
}
QVP_AVX2_FUNCTION inline DoubleQuad joinPairs(DoublePair low, DoublePair high) noexcept
{
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(low), high, 1);
}

// padeTanhPair() without branches, for loops whose input often lies beyond
// |x| = 5, where padeTanh() gives the sign of x (and a NaN stays a NaN): the
// lanes take that or the rational value by mask, so no mispredicted branch
// throws away the work in flight behind a filter's serial chain.
QVP_AVX2_FUNCTION inline DoublePair padeTanhPairMasked(DoublePair x) noexcept
{
    const DoublePair x2 = x * x;
    const DoublePair t = x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2))) /
                         (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
    const __m128d inside = _mm_cmple_pd(x2, _mm_set1_pd(25.0));
    const __m128d sign = _mm_blendv_pd(_mm_set1_pd(-1.0), _mm_set1_pd(1.0), _mm_cmpgt_pd(x, _mm_setzero_pd()));
    const __m128d outside = _mm_blendv_pd(sign, x, _mm_cmpunord_pd(x, x));
    return _mm_blendv_pd(outside, t, inside);
}

// padeTanh of four values, lane for lane.
QVP_AVX2_FUNCTION inline DoubleQuad padeTanhQuad(DoubleQuad x) noexcept
{
    const DoubleQuad x2 = x * x;
    DoubleQuad t = x * (135135.0 + x2 * (17325.0 + x2 * (378.0 + x2))) /
                   (135135.0 + x2 * (62370.0 + x2 * (3150.0 + 28.0 * x2)));
    const __m256d inside = _mm256_cmp_pd(reinterpret_cast<__m256d>(x2), _mm256_set1_pd(25.0), _CMP_LE_OQ);
    if (_mm256_movemask_pd(inside) != 15)
    {
        for (int i = 0; i < 4; ++i)
            if (!(x2[i] <= 25.0))
                t[i] = padeTanh(x[i]);
    }
    return t;
}
#endif

} // namespace qvp
