/*
 * Builds a table of makeup gains for the drive's shaper curves and sets the rate-dependent filter
 * coefficients. The table is indexed by shaper type and by level step. It is built once and shared
 * by every Drive. setRate computes the one-pole coefficients for the oversampled rate and clears
 * the filter state.
 */
#include "engine/Drive.h"

#include "engine/RingRead.h"

#include <algorithm>

namespace qvp
{

const Drive::LevelTable& Drive::levelTable()
{
    // Built on the first call; function-local static initialisation runs the lambda once, even
    // with concurrent callers.
    static const LevelTable table = [] {
        constexpr double pi = 3.141592653589793;
        constexpr int n = 256;
        LevelTable t{};
        for (int type = 0; type < numTypes; ++type)
        {
            for (int j = 0; j <= levelSteps; ++j)
            {
                // The amount runs from 0 to 1 in levelSteps + 1 points. shaperGains sets the drive
                // gain g and the bias b for that amount.
                const double a = static_cast<double>(j) / levelSteps;
                double g = 1.0, b = 0.0;
                shaperGains(type, a, g, b);
                double out[n];
                double mean = 0.0;
                for (int k = 0; k < n; ++k)
                {
                    // Exactly one period of a 0.45-amplitude sine, sampled at half-step offsets.
                    // Its mean is zero, so any mean in the output comes from the curve's bias or
                    // asymmetry.
                    const double s = 0.45 * std::sin(2.0 * pi * (k + 0.5) / n);
                    double y;
                    switch (type)
                    {
                        case crunch: y = crunchCurve(1.25 * g * s); break;
                        case fuzz: y = fuzzCurve(g * s + 0.18) + 0.3 * a * rectifierCurve(0.5 * g * s); break;
                        case fold: y = std::sin(pi * (g * s + b) / 2.0); break;
                        default: {
                            const double v = g * s + b;
                            y = v / std::sqrt(v * v + 1.0);
                            break;
                        }
                    }
                    out[k] = y;
                    mean += y;
                }
                // The mean is taken out first so that DC from the bias, the fuzz offset or the
                // rectifier does not count as level.
                mean /= n;
                double sq = 0.0;
                for (double y : out)
                    sq += (y - mean) * (y - mean);
                const double rms = std::sqrt(sq / n);
                // The RMS is floored at 0.001 so a near-silent curve cannot give an infinite gain.
                // The power of 0.9 makes the gain change less than the loudness does.
                t[static_cast<size_t>(type)][static_cast<size_t>(j)] =
                    std::pow(0.31819805153394637 / std::max(0.001, rms), 0.9);
            }
        }
        return t;
    }();
    return table;
}

void Drive::setRate(double oversampledRate)
{
    rate = oversampledRate;
    dcNormal = dcCoef = onePoleCoef(9.0, rate);
    dcFast = onePoleCoef(160.0, rate);
    lp640Coef = onePoleCoef(640.0, rate);
    lp55Coef = onePoleCoef(55.0, rate);
    toneSet = amountSet = -1.0;
    dcState = lp640State = lp55State = toneFilter.ic1 = toneFilter.ic2 = 0.0;
    // Builds the static table here, during set-up, rather than on the first sample processed.
    primed = false;
    (void)levelTable();
}

} // namespace qvp
