#include "engine/effects/TruePeakLimiter.h"

#include "engine/dsp/RingRead.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qvp
{

namespace
{
constexpr double kPi = 3.14159265358979323846;

// I0(2y) as the sum over m of (y^m / m!)^2.
double besselI0OfTwice(double y)
{
    double sum = 0.0, term = 1.0;
    for (int m = 0; m < 40; ++m)
    {
        if (m > 0)
            term *= y / m;
        sum += term * term;
    }
    return sum;
}

#if QVP_HAS_AVX2_PATH
// The interpolated estimate with the eight phases in two 256-bit registers
// per channel: every phase's sum takes the same products in the same order as
// the plain build. Returns the largest of `peak` and the phases' magnitudes.
QVP_AVX2_FUNCTION double widePeak(const double (*firByTap)[8], const double* wl, const double* wr, bool mono,
                                  int factor, double peak) noexcept
{
    __m256d l03 = _mm256_setzero_pd(), l47 = l03, r03 = l03, r47 = l03;
    if (mono)
    {
#pragma GCC unroll 8
        for (int j = 0; j < 32; ++j)
        {
            const __m256d a = _mm256_broadcast_sd(wl + j);
            l03 = _mm256_add_pd(l03, _mm256_mul_pd(_mm256_load_pd(firByTap[j]), a));
            l47 = _mm256_add_pd(l47, _mm256_mul_pd(_mm256_load_pd(firByTap[j] + 4), a));
        }
        r03 = l03, r47 = l47;
    }
    else
    {
#pragma GCC unroll 8
        for (int j = 0; j < 32; ++j)
        {
            const __m256d h03 = _mm256_load_pd(firByTap[j]);
            const __m256d h47 = _mm256_load_pd(firByTap[j] + 4);
            const __m256d a = _mm256_broadcast_sd(wl + j);
            const __m256d b = _mm256_broadcast_sd(wr + j);
            l03 = _mm256_add_pd(l03, _mm256_mul_pd(h03, a));
            l47 = _mm256_add_pd(l47, _mm256_mul_pd(h47, a));
            r03 = _mm256_add_pd(r03, _mm256_mul_pd(h03, b));
            r47 = _mm256_add_pd(r47, _mm256_mul_pd(h47, b));
        }
    }
    // max(|l|, |r|) per phase as std::max computes it (the left one unless
    // the right one is larger), then the phases in order.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffffLL));
    alignas(32) double m[8];
    _mm256_store_pd(m, _mm256_max_pd(_mm256_and_pd(r03, magnitude), _mm256_and_pd(l03, magnitude)));
    _mm256_store_pd(m + 4, _mm256_max_pd(_mm256_and_pd(r47, magnitude), _mm256_and_pd(l47, magnitude)));
    for (int k = 1; k < factor; ++k)
        peak = std::max(peak, m[k]);
    return peak;
}
#endif
} // namespace

void TruePeakLimiter::prepare(double sampleRate)
{
    rate = sampleRate;
    factor = rate < 130000.0 ? 8 : 4;
    boxLength = static_cast<int>(std::lround(0.00052 * rate));
    if (boxLength < 5)
        boxLength = 4;
    window = 2 * boxLength + 2;
    lookahead = 2 * boxLength + 15;
    const int histSize = ringSizeFor(2 * boxLength + 51);
    histMask = histSize - 1;
    const int dequeSize = ringSizeFor(2 * boxLength + 4);
    dequeMask = dequeSize - 1;

    // Kaiser-windowed sinc (beta 3.6, half-width 16.5), one 32-tap phase per
    // fraction k / factor, each normalised to unity DC gain.
    for (auto& row : firByTap)
        std::fill(std::begin(row), std::end(row), 0.0);
    for (int k = 1; k < factor; ++k)
    {
        double taps[32];
        double sum = 0.0;
        for (int j = 0; j < 32; ++j)
        {
            const double t = j - 15 - static_cast<double>(k) / factor;
            const double r = t / 16.5;
            const double w =
                besselI0OfTwice(0.5 * 3.6 * std::sqrt(std::max(0.0, 1.0 - r * r))) / 8.02768454705401;
            const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
            taps[j] = w * sinc;
            sum += taps[j];
        }
        for (int j = 0; j < 32; ++j)
            firByTap[j][k] = taps[j] / sum;
    }
    // No phase's estimate exceeds its largest absolute row sum times the
    // largest sample in the window; a little margin covers the rounding of
    // the 32-term sums.
    double rowSumMax = 1.0;
    for (int k = 1; k < factor; ++k)
    {
        double rowSum = 0.0;
        for (int j = 0; j < 32; ++j)
            rowSum += std::fabs(firByTap[j][k]);
        rowSumMax = std::max(rowSumMax, rowSum);
    }
    reachGain = 1.012 * rowSumMax * (1.0 + 1e-9);

    histL.assign(2 * static_cast<size_t>(histSize), 0.0);
    histR.assign(2 * static_cast<size_t>(histSize), 0.0);
    deque.assign(static_cast<size_t>(dequeSize), Entry{1.0, 0});
    box1.assign(static_cast<size_t>(boxLength), 1.0);
    box2.assign(static_cast<size_t>(boxLength), 1.0);
    releaseCoef = smoothingCoef(0.11, rate);
    ceiling.coef = smoothingCoef(0.02, rate);
    ceiling.current = ceiling.target = 1.0;
    quietLimit = lookahead + window + 2 * boxLength + 40;
    dirty = true;
    reset();
}

void TruePeakLimiter::reset() noexcept
{
    if (dirty)
    {
        std::fill(histL.begin(), histL.end(), 0.0);
        std::fill(histR.begin(), histR.end(), 0.0);
        std::fill(box1.begin(), box1.end(), 1.0);
        std::fill(box2.begin(), box2.end(), 1.0);
        std::fill(deque.begin(), deque.end(), Entry{1.0, 0});
    }
    sum1 = sum2 = boxLength;
    safeAge = monoAge = unitySpan = 0;
    steady = false;
    time = 0;
    histPos = box1Pos = box2Pos = dequeHead = dequeCount = 0;
    held = gain = 1.0;
    // The remembered ceiling is forgotten, so the next update always sets its
    // target, whatever value it brings.
    ceilingSet = std::numeric_limits<double>::quiet_NaN();
    ceilingFirst = true;
    dirty = false;
    silentCount = unityCount = quietLimit + 1;
}

void TruePeakLimiter::setParams(bool limiterOn, double ceilingDb) noexcept
{
    enabled = limiterOn;
    if (!(ceilingDb == ceilingSet))
    {
        ceilingSet = ceilingDb;
        ceiling.target = std::pow(10.0, ceilingDb / 20.0);
    }
    if (ceilingFirst)
    {
        ceilingFirst = false;
        ceiling.snap();
    }
}

namespace
{
using Pair = DoublePair;

// One tap's eight phases as four pairs.
struct TapRow
{
    Pair p01, p23, p45, p67;
};

inline TapRow tapRow(const double* h) noexcept
{
    TapRow row;
    std::memcpy(&row.p01, h, sizeof row.p01);
    std::memcpy(&row.p23, h + 2, sizeof row.p23);
    std::memcpy(&row.p45, h + 4, sizeof row.p45);
    std::memcpy(&row.p67, h + 6, sizeof row.p67);
    return row;
}
} // namespace

double TruePeakLimiter::plainPeak(const double* wl, const double* wr, bool mono, double peak) const noexcept
{
    // Four pairs of phases per channel kept in registers.
    Pair l01 = {0.0, 0.0}, l23 = l01, l45 = l01, l67 = l01;
    Pair r01 = l01, r23 = l01, r45 = l01, r67 = l01;
    if (mono)
    {
        for (int j = 0; j < 32; ++j)
        {
            const TapRow h = tapRow(firByTap[j]);
            const Pair a = {wl[j], wl[j]};
            l01 += h.p01 * a;
            l23 += h.p23 * a;
            l45 += h.p45 * a;
            l67 += h.p67 * a;
        }
        r01 = l01, r23 = l23, r45 = l45, r67 = l67;
    }
    else
    {
        for (int j = 0; j < 32; ++j)
        {
            const TapRow h = tapRow(firByTap[j]);
            const Pair a = {wl[j], wl[j]};
            const Pair b = {wr[j], wr[j]};
            l01 += h.p01 * a;
            l23 += h.p23 * a;
            l45 += h.p45 * a;
            l67 += h.p67 * a;
            r01 += h.p01 * b;
            r23 += h.p23 * b;
            r45 += h.p45 * b;
            r67 += h.p67 * b;
        }
    }
    const double yl[8] = {l01[0], l01[1], l23[0], l23[1], l45[0], l45[1], l67[0], l67[1]};
    const double yr[8] = {r01[0], r01[1], r23[0], r23[1], r45[0], r45[1], r67[0], r67[1]};
    for (int k = 1; k < factor; ++k)
        peak = std::max(peak, std::max(std::fabs(yl[k]), std::fabs(yr[k])));
    return peak;
}

template <class Path>
void TruePeakLimiter::process(Path, double& left, double& right) noexcept
{
    if (left == 0.0 && right == 0.0)
    {
        if (silentCount > quietLimit)
        {
            if (unityCount > quietLimit && ceiling.settled())
                return; // stopped: the output is the zero input
        }
        else
        {
            ++silentCount;
        }
    }
    else
    {
        silentCount = 0;
    }

    dirty = true;
    const int n = histMask + 1;
    histPos = (histPos + 1) & histMask;
    histL[static_cast<size_t>(histPos)] = histL[static_cast<size_t>(histPos + n)] = left;
    histR[static_cast<size_t>(histPos)] = histR[static_cast<size_t>(histPos + n)] = right;

    const int mid = (histPos - 16) & histMask;
    double peak =
        std::max(std::fabs(histL[static_cast<size_t>(mid)]), std::fabs(histR[static_cast<size_t>(mid)]));

    // A settled smoother's step leaves it where it is.
    const double cl = ceiling.settled() ? ceiling.current : ceiling.step();

    // The interpolated estimate runs only while some sample in its window
    // could make it ask for less than unity gain: it would not change the
    // result anywhere else. Samples are judged against the ceiling they
    // entered with, so a moving ceiling keeps the estimate running.
    if (std::max(std::fabs(left), std::fabs(right)) * reachGain > cl || !ceiling.settled())
        safeAge = 0;
    else if (safeAge < 32)
        ++safeAge;
    const bool estimate = safeAge < 32;
    // The channels' windows are equal when the material is mono: one estimate serves both.
    if (left != right)
        monoAge = 0;
    else if (monoAge < 32)
        ++monoAge;

    // The detector runs while the limiter is off too, so the gain is already
    // right for the look-ahead when it is switched on.
    double request = 1.0;
    {
#if QVP_HAS_AVX2_PATH
        if (estimate && Path::wide)
            peak = widePeak(firByTap, histL.data() + histPos + n - 31, histR.data() + histPos + n - 31,
                            monoAge >= 32, factor, peak);
        else if (estimate)
#else
        if (estimate)
#endif
            // The 32 newest samples, oldest first; contiguous thanks to the
            // doubled history.
            peak = plainPeak(histL.data() + histPos + n - 31, histR.data() + histPos + n - 31, monoAge >= 32,
                             peak);
        if (1.012 * peak > cl)
            request = cl / (1.012 * peak);
    }

    ++time;
    if (steady && request == 1.0)
    {
        // Unity everywhere: the deque keeps its one entry, held and both
        // averages stay exactly 1 (a re-summed box of ones is its length),
        // so only the positions move.
        deque[static_cast<size_t>(dequeHead)] = Entry{1.0, time};
        if (unityCount <= quietLimit)
            ++unityCount;
        box1Pos = box1Pos + 1 == boxLength ? 0 : box1Pos + 1;
        box2Pos = box2Pos + 1 == boxLength ? 0 : box2Pos + 1;
        gain = 1.0;
        const int out = (histPos - lookahead) & histMask;
        left = histL[static_cast<size_t>(out)];
        right = histR[static_cast<size_t>(out)];
        return;
    }

    follow(request, left, right);
}

void TruePeakLimiter::follow(double request, double& left, double& right) noexcept
{
    // Sliding minimum over the window: a monotonic deque in a ring.
    while (dequeCount > 0 &&
           deque[static_cast<size_t>((dequeHead + dequeCount - 1) & dequeMask)].gain >= request)
        --dequeCount;
    deque[static_cast<size_t>((dequeHead + dequeCount) & dequeMask)] = Entry{request, time};
    ++dequeCount;
    while (dequeCount > 0 && deque[static_cast<size_t>(dequeHead)].time <= time - window)
    {
        dequeHead = (dequeHead + 1) & dequeMask;
        --dequeCount;
    }
    const double windowMin = deque[static_cast<size_t>(dequeHead)].gain;

    // At high rates one release step near unity rounds away before the snap
    // threshold is reached: snap once a step can no longer move the gain.
    double released = held + (1.0 - held) * releaseCoef;
    if (released > 0.999999999999 || released == held)
        released = 1.0;
    held = std::min(released, windowMin);
    if (held == 1.0)
    {
        if (unityCount <= quietLimit)
            ++unityCount;
    }
    else
    {
        unityCount = 0;
    }

    sum1 += held - box1[static_cast<size_t>(box1Pos)];
    box1[static_cast<size_t>(box1Pos)] = held;
    if (++box1Pos == boxLength)
    {
        box1Pos = 0;
        sum1 = 0.0;
        for (double v : box1)
            sum1 += v;
    }
    const double avg1 = sum1 / boxLength;
    sum2 += avg1 - box2[static_cast<size_t>(box2Pos)];
    box2[static_cast<size_t>(box2Pos)] = avg1;
    if (++box2Pos == boxLength)
    {
        box2Pos = 0;
        sum2 = 0.0;
        for (double v : box2)
            sum2 += v;
    }
    gain = enabled ? std::min(sum2 / boxLength, 1.0) : 1.0;
    // Steady once both boxes hold only ones and their sums are exact.
    if (held == 1.0 && avg1 == 1.0)
    {
        if (unitySpan < boxLength)
            ++unitySpan;
    }
    else
    {
        unitySpan = 0;
    }
    steady = unitySpan >= boxLength && sum1 == boxLength && sum2 == boxLength;

    const int out = (histPos - lookahead) & histMask;
    left = histL[static_cast<size_t>(out)] * gain;
    right = histR[static_cast<size_t>(out)] * gain;
}

template void TruePeakLimiter::process(PlainPath, double&, double&) noexcept;
template void TruePeakLimiter::process(Avx2Path, double&, double&) noexcept;

} // namespace qvp
