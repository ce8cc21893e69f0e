#include "engine/dsp/Decimator.h"
#include "engine/Engine.h"
#include "tests/engine/ChosenPath.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// The published half-band design, whole: `length` taps, 0.5 in the centre,
// zeros at even offsets, a Kaiser-windowed sinc (beta 10.28166) at odd ones,
// the odd taps scaled so that the filter passes DC at gain 1.
std::vector<double> halfbandTaps(int length)
{
    const auto i0 = [](double x)
    {
        double sum = 1.0, term = 1.0;
        for (int m = 1; m <= 63 && term >= 1e-18 * sum; ++m)
        {
            term *= (0.5 * x / m) * (0.5 * x / m);
            sum += term;
        }
        return sum;
    };
    const int half = (length - 1) / 2;
    const double beta = 10.28166;
    std::vector<double> c(static_cast<size_t>(length), 0.0);
    double oddSum = 0.0;
    for (int n = 1; n <= half; n += 2)
    {
        const double r = static_cast<double>(n) / (half + 1);
        const double h = std::sin(n * pi / 2.0) / (n * pi) * i0(beta * std::sqrt(1.0 - r * r)) / i0(beta);
        c[static_cast<size_t>(half + n)] = c[static_cast<size_t>(half - n)] = h;
        oddSum += 2.0 * h;
    }
    for (double& t : c)
        t *= 0.5 / oddSum;
    c[static_cast<size_t>(half)] = 0.5;
    return c;
}

// Delay by `pad` samples, then per stage the whole FIR convolution kept at
// every odd input index: the host-rate output of each factor's cascade.
std::vector<double> referenceDecimation(std::vector<double> x, int factor)
{
    const int pad = factor == 1 ? 40 : factor == 2 ? 11 : factor == 4 ? 7 : factor == 8 ? 5 : 1;
    x.insert(x.begin(), static_cast<size_t>(pad), 0.0);
    x.resize(x.size() - static_cast<size_t>(pad));
    const std::vector<int> lengths = factor == 2   ? std::vector<int>{139}
                                     : factor == 4 ? std::vector<int>{31, 139}
                                     : factor == 8 ? std::vector<int>{19, 31, 139}
                                                   : std::vector<int>{19, 19, 31, 139};
    for (int s = 0; factor > 1 && s < static_cast<int>(lengths.size()); ++s)
    {
        const std::vector<double> c = halfbandTaps(lengths[static_cast<size_t>(s)]);
        std::vector<double> y;
        for (size_t m = 1; m < x.size(); m += 2)
        {
            double acc = 0.0;
            for (size_t i = 0; i < c.size() && i <= m; ++i)
                acc += c[i] * x[m - i];
            y.push_back(acc);
        }
        x = y;
    }
    return x;
}

// Every factor on both paths follows a plain FIR convolution of the published
// taps within 1e-14 on noise of unit level.
TEST(Decimator, MatchesTheConvolutionOfThePublishedTapsOnBothPaths)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    std::vector<qvp::SimdPath> paths{qvp::SimdPath::plain};
    if (qvp::cpuRunsAvx2())
        paths.push_back(qvp::SimdPath::avx2);
    for (const int factor : {1, 2, 4, 8, 16})
    {
        const int hostSamples = 300;
        std::vector<double> input(static_cast<size_t>(hostSamples * factor));
        for (double& v : input)
            v = noise(rng);
        const std::vector<double> expected = referenceDecimation(input, factor);
        ASSERT_EQ(expected.size(), static_cast<size_t>(hostSamples));
        for (const qvp::SimdPath path : paths)
        {
            qvp::Decimator d;
            d.prepare(factor);
            double buffer[qvp::Decimator::maxFactor];
            double worst = 0.0;
            for (int n = 0; n < hostSamples; ++n)
            {
                std::copy_n(input.begin() + n * factor, factor, buffer);
                worst = std::max(worst, std::fabs(qvp::test::processOnPath(path, d, buffer) -
                                                        expected[static_cast<size_t>(n)]));
            }
            EXPECT_LE(worst, 1e-14) << "factor " << factor << " on the " << qvp::simdPathName(path) << " path";
        }
    }
}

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
        out.push_back(qvp::test::processOnChosenPath(d, buffer));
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
        last = qvp::test::processOnChosenPath(d, buffer);
    }
    EXPECT_NEAR(last, 1.0, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(AllFactors, DecimatorFactors, ::testing::Values(1, 2, 4, 8, 16));

// At 48 kHz every quality's path keeps whatever would fold into 0..20 kHz
// at least 95 dB down: sines swept over the inner band above 28 kHz, whose
// aliases land in the audible band, come out at 1.8e-5 of their level or less.
TEST(Decimator, AliasesIntoTheAudibleBandStayNinetyFiveDecibelsDown)
{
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
                const double y = qvp::test::processOnChosenPath(d, buffer);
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
