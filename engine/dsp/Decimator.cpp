#include "engine/dsp/Decimator.h"

#include <algorithm>
#include <cmath>

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qvp
{
namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    const double y = 0.5 * x;
    double sum = 1.0;
    double term = 1.0;
    for (int m = 1; m <= 63; ++m)
    {
        const double r = y / m;
        term *= r * r;
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

constexpr double kaiserBeta = 10.28166;
constexpr double pi = 3.14159265358979323846;
} // namespace

void HalfbandStage::design(int length)
{
    half = (length - 1) / 2;
    std::vector<double> h;
    const double i0Beta = besselI0(kaiserBeta);
    for (int n = 1; n <= half; n += 2)
    {
        const double r = static_cast<double>(n) / (half + 1);
        const double w = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        h.push_back(std::sin(n * pi / 2.0) / (n * pi) * w);
    }
    double sum = 0.0;
    for (double c : h)
        sum += c;
    const double scale = 0.5 / (2.0 * sum);
    for (double& c : h)
        c *= scale;

    const int count = static_cast<int>(h.size());
    lastCoef = count - 1;
    tapCount = 2 * count;
    taps.assign(static_cast<size_t>(tapCount), 0.0);
    for (int i = 0; i < count; ++i)
    {
        taps[static_cast<size_t>(lastCoef - i)] = h[static_cast<size_t>(i)];
        taps[static_cast<size_t>(count + i)] = h[static_cast<size_t>(i)];
    }
    ringSize = 4;
    while (ringSize < tapCount)
        ringSize *= 2;
    ringMask = ringSize - 1;
    evenRing.assign(static_cast<size_t>(2 * ringSize), 0.0);
    oddRing.assign(static_cast<size_t>(2 * ringSize), 0.0);
    oddReverse.assign(static_cast<size_t>(2 * ringSize), 0.0);
    pos = 0;
}

void HalfbandStage::clear() noexcept
{
    std::fill(evenRing.begin(), evenRing.end(), 0.0);
    std::fill(oddRing.begin(), oddRing.end(), 0.0);
    std::fill(oddReverse.begin(), oddReverse.end(), 0.0);
    pos = 0;
}

void Decimator::prepare(int newFactor, SimdPath path)
{
    factor = 1;
    stageCount = 0;
    while (factor < newFactor && factor < maxFactor)
    {
        factor *= 2;
        ++stageCount;
    }
    int stageDelay = 0;
    for (int s = 0; s < stageCount; ++s)
    {
        auto& stage = stages[static_cast<size_t>(s)];
        stage.design(Decimator::stageLengths[stageCount - 1 - s]);
        stageDelay += stage.half << s;
    }
    padLength = std::max(0, hostDelay * factor - stageDelay);
    if (factor > 1)
    {
        int size = factor;
        while (size < padLength + factor)
            size *= 2;
        padMask = size - 1;
        padLine.assign(2 * static_cast<size_t>(size), 0.0);
    }
    else
    {
        padMask = 0;
        padLine.assign(static_cast<size_t>(padLength + 1), 0.0);
    }
    padPos = 0;
    wide = path == SimdPath::avx2 && avx2Compiled() && factor > 1;
}

void Decimator::clear() noexcept
{
    for (int s = 0; s < stageCount; ++s)
        stages[static_cast<size_t>(s)].clear();
    std::fill(padLine.begin(), padLine.end(), 0.0);
    padPos = 0;
}

#if QVP_HAS_AVX2_PATH
namespace
{
// The folded dot product of HalfbandStage::foldedDotOf with its four chains
// in the lanes of one register: pair k into lane k mod 4, the leftover pairs
// into chain 0, the same operations in the same order. `xr` runs newest
// first, so xr[k] is the plain build's xr[-k]; its first four come in a
// register (`newest`), so no load waits on the store of the newest sample.
template <int Pairs>
QVP_AVX2_FUNCTION inline double wideFoldedDot(const double* h, const double* x, const double* xr,
                                              __m256d newest) noexcept
{
    static_assert(Pairs >= 4, "the newest four samples are one register");
    __m256d acc = _mm256_add_pd(_mm256_setzero_pd(),
                                _mm256_mul_pd(_mm256_loadu_pd(h), _mm256_add_pd(_mm256_loadu_pd(x), newest)));
    int k = 4;
    for (; k + 3 < Pairs; k += 4)
    {
        const __m256d s = _mm256_add_pd(_mm256_loadu_pd(x + k), _mm256_loadu_pd(xr + k));
        acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(h + k), s));
    }
    const __m128d low = _mm256_castpd256_pd128(acc);
    const __m128d high = _mm256_extractf128_pd(acc, 1);
    double acc0 = _mm_cvtsd_f64(low);
    for (; k < Pairs; ++k)
        acc0 += h[k] * (x[k] + xr[k]);
    const double acc1 = _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    const double acc2 = _mm_cvtsd_f64(high);
    const double acc3 = _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
    return (acc0 + acc1) + (acc2 + acc3);
}

template <int N, int Pairs>
QVP_AVX2_FUNCTION inline void wideStage(HalfbandStage& stage, double* buffer) noexcept
{
    double* even = stage.evenRing.data();
    double* odd = stage.oddRing.data();
    double* reverse = stage.oddReverse.data();
    const double* h = stage.taps.data();
    const int size = stage.ringSize, mask = stage.ringMask;
    const int base = size - 2 * Pairs + 1, evenBack = size - stage.lastCoef;
    int pos = stage.pos;
    // The four newest odd samples, newest first, carried in a register.
    __m256d newest = _mm256_loadu_pd(reverse + (mask - pos));
    for (int j = 0; j < N; ++j)
    {
        const double e = buffer[2 * j], o = buffer[2 * j + 1];
        pos = (pos + 1) & mask;
        const int r = mask - pos;
        newest = _mm256_blend_pd(_mm256_permute4x64_pd(newest, 0x90), _mm256_set1_pd(o), 1);
        even[pos] = e;
        even[pos + size] = e;
        odd[pos] = o;
        odd[pos + size] = o;
        reverse[r] = o;
        reverse[r + size] = o;
        buffer[j] = wideFoldedDot<Pairs>(h, odd + pos + base, reverse + r, newest) + 0.5 * even[pos + evenBack];
    }
    stage.pos = pos;
}
} // namespace

QVP_AVX2_FUNCTION double Decimator::processWide(double* buffer) noexcept
{
    constexpr int p139 = pairsFor(139), p31 = pairsFor(31), p19 = pairsFor(19);
    switch (factor)
    {
        case 2:
            delayPadBlock<2>(buffer);
            wideStage<1, p139>(stages[0], buffer);
            break;
        case 4:
            delayPadBlock<4>(buffer);
            wideStage<2, p31>(stages[0], buffer);
            wideStage<1, p139>(stages[1], buffer);
            break;
        case 8:
            delayPadBlock<8>(buffer);
            wideStage<4, p19>(stages[0], buffer);
            wideStage<2, p31>(stages[1], buffer);
            wideStage<1, p139>(stages[2], buffer);
            break;
        default:
            delayPadBlock<16>(buffer);
            wideStage<8, p19>(stages[0], buffer);
            wideStage<4, p19>(stages[1], buffer);
            wideStage<2, p31>(stages[2], buffer);
            wideStage<1, p139>(stages[3], buffer);
            break;
    }
    return buffer[0];
}
#else
double Decimator::processWide(double* buffer) noexcept
{
    return processAny(buffer);
}
#endif

} // namespace qvp
