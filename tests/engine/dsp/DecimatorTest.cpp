#include "engine/dsp/Decimator.h"
#include "engine/Engine.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
class DecimatorFactors : public ::testing::TestWithParam<int>
{
};

TEST_P(DecimatorFactors, UnitDcGainFortySampleDelayAndFiniteRinging)
{
    const int factor = GetParam();
    qvp::Decimator d;
    d.prepare(factor);
    ASSERT_EQ(d.factor, factor);
    double buffer[qvp::Decimator::maxFactor];

    // An impulse in the last inner slot of host sample 0.
    std::vector<double> out;
    for (int n = 0; n < 200; ++n)
    {
        std::fill(buffer, buffer + factor, 0.0);
        if (n == 0)
            buffer[factor - 1] = 1.0;
        out.push_back(d.process(buffer));
    }
    int peak = 0;
    for (int n = 1; n < 200; ++n)
        if (std::fabs(out[n]) > std::fabs(out[peak]))
            peak = n;
    EXPECT_EQ(peak, 40);
    if (factor == 1)
    {
        EXPECT_EQ(out[40], 1.0);
    }
    for (int n = 96; n < 200; ++n)
        EXPECT_EQ(out[n], 0.0) << "ringing at " << n;

    // A constant settles at exactly the input level.
    d.clear();
    double last = 0.0;
    for (int n = 0; n < 200; ++n)
    {
        std::fill(buffer, buffer + factor, 1.0);
        last = d.process(buffer);
    }
    EXPECT_NEAR(last, 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(AllFactors, DecimatorFactors, ::testing::Values(1, 2, 4, 8, 16));

// At 48 kHz every quality's path keeps whatever would fold into 0..20 kHz
// at least 95 dB down: sines swept over the inner band above 28 kHz, whose
// aliases land in the audible band, come out at 1.8e-5 of their level or less.
TEST(Decimator, AliasesIntoTheAudibleBandStayNinetyFiveDecibelsDown)
{
    constexpr double pi = 3.14159265358979323846;
    const double hostRate = 48000.0;
    const double limit = std::pow(10.0, -95.0 / 20.0);
    for (int quality = 0; quality < 3; ++quality)
    {
        const int factor = qvp::Engine::factorFor(hostRate, quality);
        const double innerRate = hostRate * factor;
        double worst = 0.0, worstHz = 0.0;
        for (double hz = 28000.0; hz < 0.5 * innerRate; hz += 173.0)
        {
            // Only frequencies whose alias falls into 0..20 kHz.
            const double folded = std::fmod(hz, hostRate);
            if (folded > 20000.0 && folded < 28000.0)
                continue;
            qvp::Decimator d;
            d.prepare(factor);
            double buffer[qvp::Decimator::maxFactor];
            double peak = 0.0;
            long n = 0;
            for (int host = 0; host < 700; ++host)
            {
                for (int j = 0; j < factor; ++j, ++n)
                    buffer[j] = std::sin(2.0 * pi * hz * static_cast<double>(n) / innerRate);
                const double y = d.process(buffer);
                if (host >= 150)
                    peak = std::max(peak, std::fabs(y));
            }
            if (peak > worst)
                worst = peak, worstHz = hz;
        }
        EXPECT_LE(worst, limit) << "factor " << factor << ": " << 20.0 * std::log10(worst) << " dB at "
                                << worstHz << " Hz";
    }
}

TEST(Decimator, AlignmentPadMakesEveryPathFortySamples)
{
    const int pads[][2] = {{1, 40}, {2, 11}, {4, 7}, {8, 5}, {16, 1}};
    for (const auto& p : pads)
    {
        qvp::Decimator d;
        d.prepare(p[0]);
        EXPECT_EQ(d.padLength, p[1]) << "factor " << p[0];
    }
}

TEST(Decimator, FactorTablePerHostRate)
{
    struct Row
    {
        double rate;
        int factors[3];
    };
    const Row rows[] = {{44100.0, {2, 4, 8}}, {48000.0, {2, 4, 8}},  {96000.0, {1, 2, 4}},
                        {192000.0, {1, 1, 2}}, {22050.0, {4, 8, 16}}, {8000.0, {16, 16, 16}}};
    for (const Row& row : rows)
        for (int q = 0; q < 3; ++q)
            EXPECT_EQ(qvp::Engine::factorFor(row.rate, q), row.factors[q]) << row.rate << " Hz quality " << q;
}
} // namespace
