/*
 * Designs and resets the filters behind Decimator. prepare rounds the factor up to a power of two
 * no higher than 16, builds one half-band stage per doubling, and sizes a padding line so every
 * factor totals 40 host samples of delay. prepare must run before process.
 */
#include "engine/dsp/Decimator.h"

#include <algorithm>
#include <cmath>

namespace qvp
{
namespace
{
// Modified Bessel function of the first kind, order 0, by its power series.
double besselI0(double x)
{
    // Sums (x/2)^(2m) / (m!)^2, stopping once a term drops below 1e-18 of the sum or after 63
    // terms.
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
    // The ideal half-band response sin(n pi/2)/(n pi) is zero at even n, so only odd offsets are
    // kept; the centre is the fixed 0.5.
    for (int n = 1; n <= half; n += 2)
    {
        const double r = static_cast<double>(n) / (half + 1);
        const double w = besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0Beta;
        h.push_back(std::sin(n * pi / 2.0) / (n * pi) * w);
    }
    double sum = 0.0;
    for (double c : h)
        sum += c;
    // Both sides together then sum to 0.5, which with the 0.5 centre gives unit gain at DC.
    const double scale = 0.5 / (2.0 * sum);
    for (double& c : h)
        c *= scale;

    // Length 139: half 69, 35 coefficients, lastCoef 34, tapCount 70, ringSize 128.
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

void Decimator::prepare(int newFactor)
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
        // Stage s sees every 2^s-th oversampled sample, so its delay counts 2^s times at the
        // oversampled rate.
        stageDelay += stage.half << s;
    }
    // Factor 2: the 139-tap stage delays 69, so padLength is 80 - 69 = 11 and size grows to 16,
    // padMask 15.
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
}

void Decimator::clear() noexcept
{
    for (int s = 0; s < stageCount; ++s)
        stages[static_cast<size_t>(s)].clear();
    std::fill(padLine.begin(), padLine.end(), 0.0);
    padPos = 0;
}

double Decimator::process(PlainPath, double* buffer) noexcept
{
    return run<DoublePair>(buffer);
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION double Decimator::process(Avx2Path, double* buffer) noexcept
{
    return run<DoubleQuad>(buffer);
}
#endif

} // namespace qvp
