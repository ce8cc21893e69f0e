#pragma once

// The engine's vector vocabulary: `double`, `DoublePair` (two lanes, SSE2 or
// the CPU's own 128-bit unit through SIMDe) and `DoubleQuad` (four lanes,
// built only inside the avx2 path's entries). Arithmetic is the compiler's
// own per-lane IEEE operators; this file adds what they lack, overloaded for
// the three types so one kernel source serves each: `laneCount<V>`, `Mask<V>`,
// `broadcast`, `select`, `allLanes`/`anyLane`/`laneBits`, `lane`, `firstLanes`,
// `abs`, `max`, `sqrt`, `load`, `store`.
//
// Kernels written over V are always-inline templates with no target
// attribute (QVP_KERNEL); each path instantiates them inside its own entry,
// the avx2 one marked QVP_AVX2_FUNCTION (see SimdPath.h). The DoubleQuad
// overloads here carry that attribute, so they inline into avx2 entries and
// nowhere else.

#include "engine/simd/Sse2.h"
#include "engine/simd/SimdPath.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

// A kernel: inlined into whichever path's entry instantiates it.
#define QVP_KERNEL __attribute__((always_inline)) inline

namespace qvp
{

// Two and four doubles in one register (GCC and Clang vector extension);
// the operations are IEEE per lane exactly like the scalar ones.
using DoublePair = double __attribute__((vector_size(16)));
using DoubleQuad = double __attribute__((vector_size(32)));

// The widest vector of each path's entries.
template <class Path>
using PathVector =
    std::conditional_t<Path::path == SimdPath::avx2 && QVP_HAS_AVX2_PATH, DoubleQuad, DoublePair>;

// Up to four ints in one SSE2 register: indices and whole parts per lane.
using IntQuad = int __attribute__((vector_size(16)));

template <class V> inline constexpr int laneCount = sizeof(V) / sizeof(double);

// The vector of half as many lanes: a quad's pair, a pair's double.
template <class V>
using HalfVector = std::conditional_t<laneCount<V> == 4, DoublePair, double>;

// What a comparison of two V gives: bool for double, a vector of all-ones or
// all-zeros 64-bit lanes otherwise.
template <class V> using Mask = decltype(V{} < V{});

// The int lanes beside a V (a pair uses the low two of an IntQuad).
template <class V> using IntLanes = std::conditional_t<laneCount<V> == 1, int, IntQuad>;

namespace simd
{

template <class V> QVP_KERNEL V broadcast(double x) noexcept
{
    if constexpr (laneCount<V> == 1)
        return x;
    else if constexpr (laneCount<V> == 2)
        return V{x, x};
    else
        return V{x, x, x, x};
}

// x in the even lanes, -x in the odd ones.
template <class V> QVP_KERNEL V alternating(double x) noexcept
{
    if constexpr (laneCount<V> == 2)
        return V{x, -x};
    else
        return V{x, -x, x, -x};
}

// a where the mask is set, b elsewhere.
QVP_KERNEL double select(bool m, double a, double b) noexcept
{
    return m ? a : b;
}
template <class V> QVP_KERNEL V select(Mask<V> m, V a, V b) noexcept
{
    return m ? a : b;
}

QVP_KERNEL bool allLanes(bool m) noexcept
{
    return m;
}
QVP_KERNEL bool anyLane(bool m) noexcept
{
    return m;
}
QVP_KERNEL bool allLanes(Mask<DoublePair> m) noexcept
{
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) == 3;
}
QVP_KERNEL bool anyLane(Mask<DoublePair> m) noexcept
{
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m)) != 0;
}

// One bit per lane, lane 0 lowest: set where the mask is.
QVP_KERNEL int laneBits(bool m) noexcept
{
    return m ? 1 : 0;
}
QVP_KERNEL int laneBits(Mask<DoublePair> m) noexcept
{
    return _mm_movemask_pd(reinterpret_cast<__m128d>(m));
}

QVP_KERNEL double abs(double x) noexcept
{
    return std::fabs(x);
}
QVP_KERNEL DoublePair abs(DoublePair x) noexcept
{
    return _mm_andnot_pd(_mm_set1_pd(-0.0), x);
}

// a where a > b, else b (b where either is NaN): the x86 max instruction's
// rule, which a select of that comparison does not always compile to.
QVP_KERNEL double max(double a, double b) noexcept
{
    return a > b ? a : b;
}
QVP_KERNEL DoublePair max(DoublePair a, DoublePair b) noexcept
{
#if defined(__SSE2__)
    return _mm_max_pd(a, b);
#else
    return a > b ? a : b; // the vector unit's own max treats NaN and zero signs its own way
#endif
}

QVP_KERNEL double sqrt(double x) noexcept
{
    return std::sqrt(x);
}
QVP_KERNEL DoublePair sqrt(DoublePair x) noexcept
{
    return _mm_sqrt_pd(x);
}

// Lane i of v (a double is its own lane 0).
QVP_KERNEL double lane(double v, int) noexcept
{
    return v;
}
template <class V> QVP_KERNEL double lane(V v, int i) noexcept
{
    return v[i];
}

// The mask of lanes 0 to n - 1.
template <class V> QVP_KERNEL Mask<V> firstLanes(int n) noexcept
{
    if constexpr (laneCount<V> == 1)
        return n > 0;
    else if constexpr (laneCount<V> == 2)
        return V{0.0, 1.0} < static_cast<double>(n);
    else
        return V{0.0, 1.0, 2.0, 3.0} < static_cast<double>(n);
}

template <class V> QVP_KERNEL V load(const double* p) noexcept
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V> QVP_KERNEL void store(double* p, V v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// x[0] .. x[lanes - 1] as a V, lane by lane: for values made one at a time
// in registers, which a load would first send through memory.
template <class V> QVP_KERNEL V fromLanes(const double* x) noexcept
{
    if constexpr (laneCount<V> == 1)
        return x[0];
    else if constexpr (laneCount<V> == 2)
        return V{x[0], x[1]};
    else
        return V{x[0], x[1], x[2], x[3]};
}

// The lanes moved up by one, x into lane 0 and the top lane dropped: a
// register of the newest samples, newest first, taking the next one.
QVP_KERNEL DoublePair shiftIn(DoublePair v, double x) noexcept
{
    return _mm_unpacklo_pd(_mm_set_sd(x), v);
}

// Each lane rounded to a float and stored at p[lane].
QVP_KERNEL void storeFloats(float* p, DoublePair v) noexcept
{
    _mm_storel_pi(reinterpret_cast<__m64*>(p), _mm_cvtpd_ps(v));
}

// Each lane truncated toward zero to an int (the lanes must fit an int), and
// ints back to doubles.
QVP_KERNEL int truncToInt(double x) noexcept
{
    return static_cast<int>(x);
}
QVP_KERNEL IntQuad truncToInt(DoublePair x) noexcept
{
    return reinterpret_cast<IntQuad>(_mm_cvttpd_epi32(x));
}
template <class V> V toDouble(IntLanes<V> i) noexcept;
template <> QVP_KERNEL double toDouble<double>(int i) noexcept
{
    return static_cast<double>(i);
}
template <> QVP_KERNEL DoublePair toDouble<DoublePair>(IntQuad i) noexcept
{
    return _mm_cvtepi32_pd(reinterpret_cast<__m128i>(i));
}

// The floats at base[index] of each lane, as doubles.
template <class V> V gatherFloats(const float* base, IntLanes<V> index) noexcept;
template <> QVP_KERNEL double gatherFloats<double>(const float* base, int index) noexcept
{
    return base[index];
}
template <> QVP_KERNEL DoublePair gatherFloats<DoublePair>(const float* base, IntQuad index) noexcept
{
    return DoublePair{base[index[0]], base[index[1]]};
}

// Two adjacent floats as a pair.
QVP_KERNEL DoublePair loadFloatPair(const float* p) noexcept
{
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION inline IntQuad truncToInt(DoubleQuad x) noexcept
{
    return reinterpret_cast<IntQuad>(_mm256_cvttpd_epi32(x));
}
template <> QVP_AVX2_FUNCTION inline DoubleQuad toDouble<DoubleQuad>(IntQuad i) noexcept
{
    return _mm256_cvtepi32_pd(reinterpret_cast<__m128i>(i));
}
template <>
QVP_AVX2_FUNCTION inline DoubleQuad gatherFloats<DoubleQuad>(const float* base, IntQuad index) noexcept
{
    return _mm256_cvtps_pd(_mm_i32gather_ps(base, reinterpret_cast<__m128i>(index), 4));
}

QVP_AVX2_FUNCTION inline DoubleQuad shiftIn(DoubleQuad v, double x) noexcept
{
    return _mm256_blend_pd(_mm256_permute4x64_pd(v, 0x90), _mm256_set1_pd(x), 1);
}

QVP_AVX2_FUNCTION inline void storeFloats(float* p, DoubleQuad v) noexcept
{
    _mm_storeu_ps(p, _mm256_cvtpd_ps(v));
}

QVP_AVX2_FUNCTION inline bool allLanes(Mask<DoubleQuad> m) noexcept
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) == 15;
}
QVP_AVX2_FUNCTION inline bool anyLane(Mask<DoubleQuad> m) noexcept
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m)) != 0;
}
QVP_AVX2_FUNCTION inline int laneBits(Mask<DoubleQuad> m) noexcept
{
    return _mm256_movemask_pd(reinterpret_cast<__m256d>(m));
}
QVP_AVX2_FUNCTION inline DoubleQuad max(DoubleQuad a, DoubleQuad b) noexcept
{
    return _mm256_max_pd(a, b);
}
QVP_AVX2_FUNCTION inline DoubleQuad abs(DoubleQuad x) noexcept
{
    return _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
}
QVP_AVX2_FUNCTION inline DoubleQuad sqrt(DoubleQuad x) noexcept
{
    return _mm256_sqrt_pd(x);
}
#endif

} // namespace simd

// Lane i of l and of r as pair i of out, for each of V's lanes.
QVP_KERNEL void zipLanes(double l, double r, DoublePair* out) noexcept
{
    out[0] = DoublePair{l, r};
}
QVP_KERNEL void zipLanes(DoublePair l, DoublePair r, DoublePair* out) noexcept
{
    out[0] = __builtin_shufflevector(l, r, 0, 2);
    out[1] = __builtin_shufflevector(l, r, 1, 3);
}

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

QVP_AVX2_FUNCTION inline void zipLanes(DoubleQuad l, DoubleQuad r, DoublePair* out) noexcept
{
    const DoubleQuad even = __builtin_shufflevector(l, r, 0, 4, 2, 6); // lanes 0 and 2
    const DoubleQuad odd = __builtin_shufflevector(l, r, 1, 5, 3, 7);  // lanes 1 and 3
    out[0] = lowPair(even);
    out[1] = lowPair(odd);
    out[2] = highPair(even);
    out[3] = highPair(odd);
}
// The same with the pairs laid end to end in two quads: lo holds pairs 0
// and 1, hi pairs 2 and 3; unzipLanes() takes them apart again.
QVP_AVX2_FUNCTION inline void zipLanes(DoubleQuad l, DoubleQuad r, DoubleQuad& lo, DoubleQuad& hi) noexcept
{
    lo = __builtin_shufflevector(l, r, 0, 4, 1, 5);
    hi = __builtin_shufflevector(l, r, 2, 6, 3, 7);
}
QVP_AVX2_FUNCTION inline void unzipLanes(DoubleQuad lo, DoubleQuad hi, DoubleQuad& l, DoubleQuad& r) noexcept
{
    l = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    r = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
}
#endif

// Frames of C (a sample of each channel: double for one, DoublePair for two)
// packed in a V, oldest in the low lanes: a pair holds one stereo frame, a
// quad two. Kernels that step several frames at once shift each frame's
// predecessor in with shiftFrames().
namespace frames
{
template <class V, class C> inline constexpr int count = laneCount<V> / laneCount<C>;

template <class V, class C> QVP_KERNEL V spread(C c) noexcept
{
    if constexpr (count<V, C> == 1)
        return c;
#if QVP_HAS_AVX2_PATH
    else
        return joinPairs(c, c);
#endif
}
template <class V, class C> QVP_KERNEL V load(const C* p) noexcept
{
    if constexpr (count<V, C> == 1)
        return p[0];
#if QVP_HAS_AVX2_PATH
    else
        return joinPairs(p[0], p[1]);
#endif
}
template <class V, class C> QVP_KERNEL void store(C* p, V v) noexcept
{
    if constexpr (count<V, C> == 1)
        p[0] = v;
#if QVP_HAS_AVX2_PATH
    else
    {
        p[0] = lowPair(v);
        p[1] = highPair(v);
    }
#endif
}
// Frame f of v.
template <class C, class V> QVP_KERNEL C at(V v, int f) noexcept
{
    if constexpr (count<V, C> == 1)
        return v;
#if QVP_HAS_AVX2_PATH
    else
        return f == 0 ? lowPair(v) : highPair(v);
#endif
}
// Each frame's predecessor: before the first comes `before`.
template <class V, class C> QVP_KERNEL V shiftFrames(C before, V v) noexcept
{
    if constexpr (count<V, C> == 1)
        return before;
#if QVP_HAS_AVX2_PATH
    else
        return joinPairs(before, lowPair(v));
#endif
}
template <class C, class V> QVP_KERNEL C last(V v) noexcept
{
    return at<C>(v, count<V, C> - 1);
}
} // namespace frames

} // namespace qvp
