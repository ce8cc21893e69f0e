#include "engine/effects/Reverb.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/engine/FlushDenormals.h"
#include "tests/engine/ChosenPath.h"

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

class ReverbTest : public ::testing::Test
{
protected:
    qvp::test::FlushDenormals ftz;
    qvp::Reverb reverb;
    qvp::ReverbParams params;

    ReverbTest()
    {
        params.size = 0.5;
        params.decay = 1.0;
        params.tone = 1.0;
        params.lowCut = 20.0;
        params.preDelay = 0.0;
        params.level = 0.0;
        reverb.prepare(rate);
        reverb.set(params);
    }

    // Acid send at 1, stereo input through the bass send, no delay input.
    void step(double left, double right, double& outL, double& outR)
    {
        qvp::test::processOnChosenPath(reverb, 0.0, 0.0, 1.0, left, right, 0.0, 0.0, outL, outR);
    }
};

// White noise in -1..1 from a fixed seed.
struct Noise
{
    uint32_t s = 22222;
    double next()
    {
        s = s * 1664525u + 1013904223u;
        return static_cast<double>(s) / 2147483648.0 - 1.0;
    }
};

// Band-pass biquad (constant peak gain) for reading the decay in one band.
struct BandPass
{
    double b0, b2, a1, a2, x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    BandPass(double f, double q)
    {
        const double w = 2.0 * pi * f / rate, alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
        b0 = alpha / a0;
        b2 = -alpha / a0;
        a1 = -2.0 * std::cos(w) / a0;
        a2 = (1.0 - alpha) / a0;
    }
    double operator()(double x)
    {
        const double y = b0 * x + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};
} // namespace

TEST_F(ReverbTest, DerivedValuesFollowSizeAndDecay)
{
    struct Case
    {
        double size, decay, lengthScale, decaySeconds;
    };
    const Case cases[] = {
        {0.0, 0.2, 0.45, 0.228},
        {1.0, 12.0, 1.7, 13.68},
        {0.5, 0.05, 1.075, 0.114},
        {2.0, 40.0, 1.7, 22.8},
    };
    for (const auto& c : cases)
    {
        reverb.reset();
        params.size = c.size;
        params.decay = c.decay;
        reverb.set(params);
        double l, r;
        step(1.0, 0.0, l, r);
        EXPECT_NEAR(reverb.decaySeconds(), c.decaySeconds, 1e-12);
        for (int i = 0; i < qvp::Reverb::numLines; ++i)
        {
            const double seconds = qvp::Reverb::lineMs[static_cast<size_t>(i)] * 0.001 * c.lengthScale;
            EXPECT_NEAR(reverb.lineLength(i), seconds * rate, 1e-6);
            EXPECT_NEAR(20.0 * std::log10(reverb.loopGain(i)), -60.0 * seconds / c.decaySeconds, 1e-9);
        }
    }
}

TEST_F(ReverbTest, DecayTimeAtOneKilohertzMatchesTheLoopGains)
{
    // Impulse response read in a band around 1 kHz; Schroeder backward
    // integration, slope fitted from -5 to -35 dB and extended to 60 dB.
    for (double decay : {0.6, 1.5})
    {
        reverb.reset();
        params.decay = decay;
        reverb.set(params);
        const int n = static_cast<int>(rate * 1.14 * decay * 1.5);
        std::vector<double> energy(static_cast<size_t>(n));
        BandPass band(1000.0, 1.4);
        for (int i = 0; i < n; ++i)
        {
            double l, r;
            step(i == 0 ? 1.0 : 0.0, i == 0 ? 0.3 : 0.0, l, r);
            const double y = band(l + r);
            energy[static_cast<size_t>(i)] = y * y;
        }
        for (int i = n - 2; i >= 0; --i)
            energy[static_cast<size_t>(i)] += energy[static_cast<size_t>(i) + 1];
        std::vector<double> t, db;
        for (int i = 0; i < n; ++i)
        {
            const double level = 10.0 * std::log10(energy[static_cast<size_t>(i)] / energy[0]);
            if (level <= -5.0 && level >= -35.0)
            {
                t.push_back(i / rate);
                db.push_back(level);
            }
        }
        ASSERT_GT(t.size(), 100u);
        double mt = 0, md = 0;
        for (size_t i = 0; i < t.size(); ++i)
            mt += t[i], md += db[i];
        mt /= static_cast<double>(t.size());
        md /= static_cast<double>(t.size());
        double sxy = 0, sxx = 0;
        for (size_t i = 0; i < t.size(); ++i)
            sxy += (t[i] - mt) * (db[i] - md), sxx += (t[i] - mt) * (t[i] - mt);
        const double rt60 = -60.0 / (sxy / sxx);
        EXPECT_NEAR(rt60 / reverb.decaySeconds(), 1.0, 0.1) << "decay " << decay << ": measured " << rt60;
    }
}

TEST_F(ReverbTest, StaysBoundedAtExtremeSettings)
{
    params.size = 1.0;
    params.decay = 12.0;
    params.tone = 1.0;
    params.level = 6.0;
    reverb.set(params);
    Noise noise;
    const int n = static_cast<int>(30.0 * rate);
    double peakMiddle = 0.0, peakEnd = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Noise plus a low sine at full scale on both sides.
        const double x = 0.5 * noise.next() + 0.5 * std::sin(2.0 * pi * 55.0 * i / rate);
        double l, r;
        step(x, -x * 0.5, l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
        const double p = std::max(std::fabs(l), std::fabs(r));
        if (i >= n / 3 && i < 2 * n / 3)
            peakMiddle = std::max(peakMiddle, p);
        else if (i >= 2 * n / 3)
            peakEnd = std::max(peakEnd, p);
    }
    EXPECT_LT(peakEnd, 1.25 * peakMiddle);
    EXPECT_LT(peakEnd, 50.0);
}

TEST_F(ReverbTest, StopsWithExactZerosAfterTheTailDies)
{
    params.decay = 0.2;
    reverb.set(params);
    double l, r;
    for (int i = 0; i < 4800; ++i)
        step(std::sin(i * 0.1), 0.0, l, r);
    bool heard = false;
    int idleAt = -1;
    for (int i = 0; i < static_cast<int>(4.0 * rate); ++i)
    {
        const bool wasIdle = reverb.isIdle();
        step(0.0, 0.0, l, r);
        heard = heard || std::fabs(l) > 1e-3;
        if (wasIdle)
        {
            if (idleAt < 0)
                idleAt = i;
            ASSERT_EQ(l, 0.0);
            ASSERT_EQ(r, 0.0);
        }
    }
    EXPECT_TRUE(heard);
    // It stops 0.7 s after the network fell below its threshold, well within 4 s.
    EXPECT_GT(idleAt, static_cast<int>(0.7 * rate));
    EXPECT_LT(idleAt, static_cast<int>(3.0 * rate));
    EXPECT_TRUE(reverb.isDirty());
    reverb.reset();
    EXPECT_FALSE(reverb.isDirty());
}

TEST_F(ReverbTest, PreDelayAndSendsShapeTheOnset)
{
    // The first output appears after the pre-delay (plus 2 samples) and the
    // shortest diffusion path; the delay's output enters through the larger
    // of the two sends.
    auto onset = [&](double preDelaySeconds, double sendAcid, double sendBass, bool viaDelay) {
        reverb.reset();
        params.preDelay = preDelaySeconds;
        reverb.set(params);
        for (int i = 0; i < 24000; ++i)
        {
            const double x = i == 0 ? 1.0 : 0.0;
            double l, r;
            if (viaDelay)
                qvp::test::processOnChosenPath(reverb, sendAcid, 0.0, sendBass, 0.0, 0.0, x, x, l, r);
            else
                qvp::test::processOnChosenPath(reverb, sendAcid, x, sendBass, 0.0, 0.0, 0.0, 0.0, l, r);
            if (std::fabs(l) + std::fabs(r) > 1e-9)
                return i;
        }
        return -1;
    };
    const int base = onset(0.0, 1.0, 0.0, false);
    ASSERT_GT(base, 0);
    // Line modulation moves the onset by up to a sample.
    EXPECT_NEAR(onset(0.05, 1.0, 0.0, false), base + 2400, 1);
    EXPECT_NEAR(onset(0.0, 0.0, 0.3, true), base, 1);
    EXPECT_NEAR(onset(0.0, 0.3, 0.0, true), base, 1);
    EXPECT_EQ(onset(0.0, 0.0, 0.0, true), -1);
}

namespace
{
// The lines read one sample ahead give the samples of reads made in turn,
// bit for bit, while the size glides (new line lengths), the tone and decay
// change, and the reverb falls idle and starts again.
TEST(ReverbReadAhead, GivesTheSamplesOfReadsMadeInTurn)
{
    qvp::test::FlushDenormals ftz;
    const auto render = [](bool ahead)
    {
        qvp::Reverb reverb;
        reverb.readAhead = ahead;
        reverb.prepare(rate);
        qvp::ReverbParams p;
        p.decay = 0.3;
        std::vector<double> out;
        Noise noise;
        for (int stage = 0; stage < 6; ++stage)
        {
            p.size = stage % 2 == 0 ? 0.1 : 1.0;
            p.tone = 0.2 * stage;
            p.decay = stage == 3 ? 0.05 : 0.3;
            reverb.set(p);
            // A burst, then silence long enough for the reverb to fall idle
            // after the short decay.
            const int length = stage == 3 ? static_cast<int>(2.0 * rate) : 6000;
            for (int i = 0; i < length; ++i)
            {
                const double x = i < 2000 ? noise.next() : 0.0;
                double l, r;
                qvp::test::processOnChosenPath(reverb, 0.0, 0.0, 1.0, x, -0.5 * x, 0.0, 0.0, l, r);
                out.push_back(l);
                out.push_back(r);
            }
            if (stage == 3)
                EXPECT_TRUE(reverb.isIdle());
        }
        return out;
    };
    const std::vector<double> ahead = render(true), inTurn = render(false);
    ASSERT_EQ(ahead.size(), inTurn.size());
    for (size_t i = 0; i < ahead.size(); ++i)
        ASSERT_EQ(std::memcmp(&ahead[i], &inTurn[i], sizeof(double)), 0)
            << "sample " << i / 2 << ": " << ahead[i] << " read ahead, " << inTurn[i] << " read in turn";
}
} // namespace
