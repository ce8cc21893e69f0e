#include "engine/effects/TruePeakLimiter.h"

#include "engine/dsp/RingRead.h"
#include "engine/simd/Vector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>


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

// The interpolated estimate: the largest of `peak` and the magnitudes of
// phases 1 to factor - 1 over the 32 samples at wl and wr (oldest first),
// the eight phases' sums in 8 / lanes vectors per channel, each sum taking
// its products in tap order.
template <class V>
QVP_KERNEL double estimatePeak(const double (*firByTap)[8], const double* wl, const double* wr, bool mono,
                               int factor, double peak) noexcept
{
    constexpr int lanes = laneCount<V>;
    constexpr int groups = 8 / lanes;
    V l[groups], r[groups];
    for (int g = 0; g < groups; ++g)
        l[g] = r[g] = simd::broadcast<V>(0.0);
    if (mono)
    {
#pragma GCC unroll 8
        for (int j = 0; j < 32; ++j)
        {
            const V a = simd::broadcast<V>(wl[j]);
            for (int g = 0; g < groups; ++g)
                l[g] += simd::load<V>(firByTap[j] + g * lanes) * a;
        }
        for (int g = 0; g < groups; ++g)
            r[g] = l[g];
    }
    else
    {
#pragma GCC unroll 8
        for (int j = 0; j < 32; ++j)
        {
            const V a = simd::broadcast<V>(wl[j]);
            const V b = simd::broadcast<V>(wr[j]);
            for (int g = 0; g < groups; ++g)
            {
                const V h = simd::load<V>(firByTap[j] + g * lanes);
                l[g] += h * a;
                r[g] += h * b;
            }
        }
    }
    // max(|l|, |r|) per phase as std::max computes it (the left one unless
    // the right one is larger), then the phases in order.
    alignas(32) double m[8];
    for (int g = 0; g < groups; ++g)
    {
        const V al = simd::abs(l[g]), ar = simd::abs(r[g]);
        simd::store(m + g * lanes, simd::select<V>(al < ar, ar, al));
    }
    for (int k = 1; k < factor; ++k)
        peak = std::max(peak, m[k]);
    return peak;
}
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

double TruePeakLimiter::peakEstimate(PlainPath, const double* wl, const double* wr, bool mono,
                                     double peak) const noexcept
{
    return estimatePeak<DoublePair>(firByTap, wl, wr, mono, factor, peak);
}

QVP_AVX2_FUNCTION double TruePeakLimiter::peakEstimate(Avx2Path, const double* wl, const double* wr, bool mono,
                                                       double peak) const noexcept
{
    return estimatePeak<PathVector<Avx2Path>>(firByTap, wl, wr, mono, factor, peak);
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
        if (estimate)
            // The 32 newest samples, oldest first; contiguous thanks to the
            // doubled history.
            peak = peakEstimate(Path{}, histL.data() + histPos + n - 31, histR.data() + histPos + n - 31,
                                monoAge >= 32, peak);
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
