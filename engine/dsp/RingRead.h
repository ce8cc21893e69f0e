#pragma once

#include "engine/simd/SimdPath.h"
#include "engine/simd/Sse2.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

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

// The Catmull-Rom step of ringReadCubic in both lanes: the same operations.
inline __m128d cubicPair(__m128d ym, __m128d y0, __m128d y1, __m128d y2, __m128d f) noexcept
{
    const __m128d half = _mm_set1_pd(0.5);
    const __m128d c1 = _mm_mul_pd(half, _mm_sub_pd(y1, ym));
    const __m128d c2 = _mm_sub_pd(
        _mm_add_pd(_mm_sub_pd(ym, _mm_mul_pd(_mm_set1_pd(2.5), y0)), _mm_mul_pd(_mm_set1_pd(2.0), y1)),
        _mm_mul_pd(half, y2));
    const __m128d c3 =
        _mm_add_pd(_mm_mul_pd(_mm_set1_pd(1.5), _mm_sub_pd(y0, y1)), _mm_mul_pd(half, _mm_sub_pd(y2, ym)));
    return _mm_add_pd(y0, _mm_mul_pd(f, _mm_add_pd(c1, _mm_mul_pd(f, _mm_add_pd(c2, _mm_mul_pd(f, c3))))));
}

// ringReadCubic on a stereo ring (left at even, right at odd indices; slot
// pos newest), both sides at the same delay: left in the low lane.
inline __m128d ringReadCubicStereo(const float* data, int mask, int pos, double delay) noexcept
{
    const int i = static_cast<int>(delay);
    const __m128d f = _mm_set1_pd(delay - i);
    const int p = pos - i;
    const auto at = [data, mask](int index)
    {
        const float* slot = data + static_cast<std::size_t>(index & mask) * 2;
        return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(slot))));
    };
    const __m128d ym = at(p + 1);
    const __m128d y0 = at(p);
    const __m128d y1 = at(p - 1);
    const __m128d y2 = at(p - 2);
    return cubicPair(ym, y0, y1, y2, f);
}

// ringReadCubic on two rings interleaved in one buffer (stride floats per
// slot, ring r at offset r), one read per lane: laneA in the low lane, laneB
// in the high one. The same operations per lane as ringReadCubic.
template <int stride>
inline __m128d ringReadCubicPair(const float* data, int mask, int pos, int laneA, int laneB,
                                 __m128d delay) noexcept
{
    const __m128i whole = _mm_cvttpd_epi32(delay);
    const __m128d f = _mm_sub_pd(delay, _mm_cvtepi32_pd(whole));
    const int p = pos - _mm_cvtsi128_si32(whole);
    const int q = pos - _mm_cvtsi128_si32(_mm_shuffle_epi32(whole, 1));
    const float* a = data + laneA;
    const float* b = data + laneB;
    const auto at = [mask](const float* ring, int index)
    { return static_cast<double>(ring[static_cast<std::size_t>(index & mask) * stride]); };
    const __m128d ym = _mm_set_pd(at(b, q + 1), at(a, p + 1));
    const __m128d y0 = _mm_set_pd(at(b, q), at(a, p));
    const __m128d y1 = _mm_set_pd(at(b, q - 1), at(a, p - 1));
    const __m128d y2 = _mm_set_pd(at(b, q - 2), at(a, p - 2));
    return cubicPair(ym, y0, y1, y2, f);
}

#if QVP_HAS_AVX2_PATH
template <int stride>
QVP_AVX2_FUNCTION inline __m256d ringTapQuad(const float* data, __m128i back, __m128i mask, __m128i lanes,
                                             int offset) noexcept
{
    static_assert(stride == 1 || stride == 2 || stride == 4 || stride == 8, "a power of two up to 8");
    constexpr int shift = stride == 8 ? 3 : stride == 4 ? 2 : stride == 2 ? 1 : 0;
    const __m128i index = _mm_add_epi32(
        _mm_slli_epi32(_mm_and_si128(_mm_add_epi32(back, _mm_set1_epi32(offset)), mask), shift), lanes);
    return _mm256_cvtps_pd(_mm_i32gather_ps(data, index, 4));
}

// ringReadCubicPair on four lanes (ring offsets in lanes), for the avx2 path.
template <int stride>
QVP_AVX2_FUNCTION inline __m256d ringReadCubicQuad(const float* data, int mask, int pos, __m128i lanes,
                                                   __m256d delay) noexcept
{
    const __m128i whole = _mm256_cvttpd_epi32(delay);
    const __m256d f = _mm256_sub_pd(delay, _mm256_cvtepi32_pd(whole));
    const __m128i back = _mm_sub_epi32(_mm_set1_epi32(pos), whole);
    const __m128i m = _mm_set1_epi32(mask);
    const __m256d ym = ringTapQuad<stride>(data, back, m, lanes, 1);
    const __m256d y0 = ringTapQuad<stride>(data, back, m, lanes, 0);
    const __m256d y1 = ringTapQuad<stride>(data, back, m, lanes, -1);
    const __m256d y2 = ringTapQuad<stride>(data, back, m, lanes, -2);
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d c1 = _mm256_mul_pd(half, _mm256_sub_pd(y1, ym));
    const __m256d c2 = _mm256_sub_pd(_mm256_add_pd(_mm256_sub_pd(ym, _mm256_mul_pd(_mm256_set1_pd(2.5), y0)),
                                                   _mm256_mul_pd(_mm256_set1_pd(2.0), y1)),
                                     _mm256_mul_pd(half, y2));
    const __m256d c3 = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(1.5), _mm256_sub_pd(y0, y1)),
                                     _mm256_mul_pd(half, _mm256_sub_pd(y2, ym)));
    return _mm256_add_pd(
        y0, _mm256_mul_pd(f, _mm256_add_pd(c1, _mm256_mul_pd(f, _mm256_add_pd(c2, _mm256_mul_pd(f, c3))))));
}
#endif

} // namespace qvp
