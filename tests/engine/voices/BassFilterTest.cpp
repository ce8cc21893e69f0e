#include "engine/voices/BassFilter.h"
#include "tests/engine/FlushDenormals.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double innerRate = 192000.0;
constexpr double cutoff = 1000.0;

struct DriveGains
{
    double in, outComp;
};

// The voice's filter drive gains for a drive amount.
DriveGains driveGains(double d)
{
    const double m = 1.0 + 1.5 * d + 8.0 * d * d;
    return {0.45 * m, 1.0 / (0.45 * std::pow(m, 0.7))};
}

// Steady-state gain of one filter type (input gain and output gain
// included) at a frequency, for a small signal.
double gainAt(int type, double hz, int iterations)
{
    qvp::BassFilterChannel f;
    f.setRate(innerRate);
    qvp::BassFilterSetup setup;
    const DriveGains d = driveGains(0.0);
    const double g = qvp::makeBassFilterSetup(setup, type, 0.0, d.in, d.outComp, cutoff, innerRate);
    const double amplitude = 0.01;
    const int period = static_cast<int>(innerRate / hz + 0.5);
    const double w = 2.0 * pi / period; // exact periods: no leakage
    const int settle = static_cast<int>(0.08 * innerRate);
    const int measure = period * std::max(4, static_cast<int>(0.02 * innerRate) / period);
    double re = 0.0, im = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double y = f.process(amplitude * std::sin(w * n), setup, g, iterations) * setup.outGain;
        if (n >= settle)
        {
            re += y * std::sin(w * n);
            im += y * std::cos(w * n);
        }
    }
    return 2.0 * std::hypot(re, im) / measure / amplitude;
}
} // namespace

// Each type's response around a 1 kHz cutoff at resonance 0: 'P' passes
// (at least half the type's largest gain), 'C' cuts (below 12 % of it),
// '-' is not checked. Frequencies: fc/16, fc/4, fc, 4 fc, 16 fc. The diode
// ladder's stages load each other, so its corner sits well below the
// nominal cutoff.
TEST(BassFilter, ResponseShapeOfEachType)
{
    qvp::test::FlushDenormals ftz;
    const double freqs[5] = {cutoff / 16, cutoff / 4, cutoff, cutoff * 4, cutoff * 16};
    struct Case
    {
        int type;
        const char* shape;
    };
    const Case cases[] = {
        {qvp::BassFilterType::ladder24, "PP-CC"}, {qvp::BassFilterType::diode24, "P--CC"},
        {qvp::BassFilterType::low12, "PP-CC"},    {qvp::BassFilterType::band12, "C-P-C"},
        {qvp::BassFilterType::high12, "CC-PP"},   {qvp::BassFilterType::notch, "PPCPP"},
    };
    for (int iterations : {1, 2})
    {
        for (const Case& c : cases)
        {
            double gains[5];
            double peak = 0.0;
            for (int i = 0; i < 5; ++i)
            {
                gains[i] = gainAt(c.type, freqs[i], iterations);
                peak = std::max(peak, gains[i]);
            }
            EXPECT_GT(peak, 0.3) << c.type;
            EXPECT_LT(peak, 2.0) << c.type;
            for (int i = 0; i < 5; ++i)
            {
                const std::string where = "type " + std::to_string(c.type) + " at " + std::to_string(freqs[i]) +
                                          " Hz, iterations " + std::to_string(iterations);
                if (c.shape[i] == 'P')
                {
                    EXPECT_GT(gains[i], 0.5 * peak) << where;
                }
                else if (c.shape[i] == 'C')
                {
                    EXPECT_LT(gains[i], 0.12 * peak) << where;
                }
            }
        }
    }
}

// Butterworth damping at resonance 0; the ladders use the whole feedback
// range at resonance 1 and the state-variable damping nearly vanishes.
TEST(BassFilter, ResonanceMapping)
{
    qvp::BassFilterSetup s;
    qvp::makeBassFilterSetup(s, qvp::BassFilterType::low12, 0.0, 1.0, 1.0, cutoff, innerRate);
    EXPECT_NEAR(s.k, std::sqrt(2.0), 1e-9);
    qvp::makeBassFilterSetup(s, qvp::BassFilterType::notch, 1.0, 1.0, 1.0, cutoff, innerRate);
    EXPECT_NEAR(s.k, 0.0285, 5e-4);
    qvp::makeBassFilterSetup(s, qvp::BassFilterType::ladder24, 1.0, 1.0, 1.0, cutoff, innerRate);
    EXPECT_DOUBLE_EQ(s.k, 4.08);
    EXPECT_EQ(s.svfGain, 0.0);
    // Cutoff clamps: 0.3 x rate for the ladder and state-variable types, 0.2 x rate for the diode.
    const double gHigh = qvp::makeBassFilterSetup(s, qvp::BassFilterType::ladder24, 0.0, 1.0, 1.0, 1e6, innerRate);
    EXPECT_DOUBLE_EQ(gHigh, qvp::padeTan(0.3 * pi));
    const double gDiode = qvp::makeBassFilterSetup(s, qvp::BassFilterType::diode24, 0.0, 1.0, 1.0, 1e6, innerRate);
    EXPECT_DOUBLE_EQ(gDiode, std::sqrt(2.0) * qvp::padeTan(0.2 * pi));
    const double gLow = qvp::makeBassFilterSetup(s, qvp::BassFilterType::high12, 0.0, 1.0, 1.0, 1.0, innerRate);
    EXPECT_DOUBLE_EQ(gLow, qvp::padeTan(5.0 * pi / innerRate));
}

// Full resonance and full drive on a loud saw, with the cutoff swept across
// the range and then the input cut: every type stays finite and bounded,
// and self-oscillation does not grow.
TEST(BassFilter, BoundedAtFullResonanceAndDrive)
{
    qvp::test::FlushDenormals ftz;
    const DriveGains d = driveGains(1.0);
    for (int type = 0; type < 6; ++type)
    {
        for (int iterations : {1, 2})
        {
            qvp::BassFilterChannel f;
            f.setRate(innerRate);
            qvp::BassFilterSetup setup;
            double phase = 0.0;
            double peak = 0.0;
            const int n = static_cast<int>(0.3 * innerRate);
            for (int i = 0; i < n; ++i)
            {
                const double fc = 30.0 * std::pow(2.0, 10.0 * i / n);
                const double g = qvp::makeBassFilterSetup(setup, type, 1.0, d.in, d.outComp, fc, innerRate);
                const double x = i < n * 3 / 4 ? 2.0 * phase - 1.0 : 0.0;
                phase += 110.0 / innerRate;
                if (phase >= 1.0)
                    phase -= 1.0;
                const double y = f.process(x, setup, g, iterations) * setup.outGain;
                ASSERT_TRUE(std::isfinite(y)) << type;
                peak = std::max(peak, std::fabs(y));
            }
            EXPECT_TRUE(f.finite());
            EXPECT_LT(peak, 20.0) << "type " << type << " iterations " << iterations;
        }
    }
}
