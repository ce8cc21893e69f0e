/*
 * Checks small DSP blocks against closed-form references. The fading high-pass is tested three
 * ways: its sine gain against the prewarped analog response, its fade to an exact bypass and back,
 * and its cutoff glide. A one-pole low-pass and high-pass pair is checked at its corner. Cubic
 * reads from a power-of-two ring buffer are checked across the wrap, and a polynomial sine is
 * checked against std::sin. Each high-pass sample calls advance, then processLeft and
 * processRight.
 */
#include "engine/dsp/FadingHighpass.h"
#include "engine/dsp/RingRead.h"
#include "engine/dsp/SinePoly.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Steady-state RMS gain of a sine through the filter's left channel.
double sineGain(qvp::FadingHighpass& f, double hz, double rate)
{
    double in = 0.0, out = 0.0;
    // Runs 0.6 s of samples (28800 at 48 kHz) and sums only the later half, so the filter's
    // start-up transient is excluded.
    const int n = static_cast<int>(rate * 0.6);
    for (int i = 0; i < n; ++i)
    {
        f.advance();
        const double x = std::sin(2.0 * kPi * hz * i / rate);
        const double y = f.processLeft(x);
        // The right channel is stepped with silence so each advance is paired with both channel
        // calls.
        f.processRight(0.0);
        if (i > n / 2)
        {
            in += x * x;
            out += y * y;
        }
    }
    // The square root of the output-to-input energy ratio gives the RMS gain.
    return std::sqrt(out / in);
}
} // namespace

TEST(FadingHighpass, MatchesPrewarpedSecondOrderHighpass)
{
    const double rate = 48000.0, fc = 120.0;
    for (double hz : {30.0, 60.0, 120.0, 240.0, 1000.0, 8000.0})
    {
        qvp::FadingHighpass f;
        f.prepare(rate);
        f.setCutoff(fc);
        // Builds the reference magnitude s^2 / (s^2 + k g s + g^2) at s = jw, where w and g are
        // the prewarped signal and cutoff frequencies.
        const double w = std::tan(kPi * hz / rate), g = std::tan(kPi * fc / rate);
        const double k = qvp::FadingHighpass::kDamping;
        const double expected = w * w / std::sqrt((g * g - w * w) * (g * g - w * w) + k * k * g * g * w * w);
        EXPECT_NEAR(sineGain(f, hz, rate), expected, 2e-3) << hz;
    }
}

TEST(FadingHighpass, FadesOutToExactBypassAndBackIn)
{
    qvp::FadingHighpass f;
    f.prepare(48000.0);
    f.setCutoff(20.0); // first update at the minimum: off at once
    f.advance();
    EXPECT_TRUE(f.isOff());
    EXPECT_EQ(f.processLeft(0.3), 0.3);
    EXPECT_TRUE(f.isParked());

    f.setCutoff(20.6); // just above the threshold: active, fading in
    f.advance();
    EXPECT_FALSE(f.isOff());
    EXPECT_FALSE(f.isParked());
    EXPECT_LT(sineGain(f, 10.0, 48000.0), 0.8);

    f.setCutoff(200.0);
    EXPECT_LT(sineGain(f, 50.0, 48000.0), 0.1);

    f.setCutoff(20.0);
    // The loop is capped at one second, so a filter that never turns off fails the check rather
    // than hanging.
    for (int i = 0; i < 48000 && !f.isOff(); ++i)
    {
        f.advance();
        f.processLeft(0.5);
    }
    EXPECT_TRUE(f.isOff());
    EXPECT_TRUE(f.isParked());
    EXPECT_EQ(f.processLeft(0.25), 0.25);
    EXPECT_EQ(f.processRight(-0.25), -0.25);
}

TEST(FadingHighpass, GlidesInLogFrequencyAndSettles)
{
    qvp::FadingHighpass f;
    f.prepare(48000.0);
    f.setCutoff(50.0);
    f.setCutoff(800.0);
    f.advance();
    // After a single advance the cutoff has moved only part way from 50 Hz toward 800 Hz, staying
    // below a doubling.
    const double early = f.cutoffHz();
    EXPECT_GT(early, 50.0);
    EXPECT_LT(early, 100.0);
    for (int i = 0; i < 48000; ++i)
        f.advance();
    EXPECT_NEAR(f.cutoffHz(), 800.0, 1e-6);
    EXPECT_TRUE(f.isParked()); // no signal passed: states are zero
}

TEST(OnePole, CornerIsThreeDecibelsForBothOutputs)
{
    const double rate = 44100.0, fc = 220.0, a = qvp::onePoleCoef(fc, rate);
    double sl = 0.0, sh = 0.0, in = 0.0, lo = 0.0, hi = 0.0;
    const int n = 44100;
    for (int i = 0; i < n; ++i)
    {
        const double x = std::sin(2.0 * kPi * fc * i / rate);
        const double l = qvp::onePoleLowpass(x, sl, a), h = qvp::onePoleHighpass(x, sh, a);
        if (i > n / 2)
        {
            in += x * x;
            lo += l * l;
            hi += h * h;
        }
    }
    // At the corner both outputs have gain 1/sqrt(2), about 0.7071, which is -3 dB.
    EXPECT_NEAR(std::sqrt(lo / in), std::sqrt(0.5), 2e-3);
    EXPECT_NEAR(std::sqrt(hi / in), std::sqrt(0.5), 2e-3);
    // The corner is kept below Nyquist.
    EXPECT_TRUE(std::isfinite(qvp::onePoleCoef(1e9, rate)));
}

TEST(RingReadCubic, ExactAtWholeSamplesAndOnRampsAcrossTheWrap)
{
    std::vector<float> ring(16);
    const int mask = 15, pos = 2; // newest sample at index 2: reads wrap
    for (int k = 0; k < 16; ++k)
        ring[(pos - k) & mask] = static_cast<float>(100 - 3 * k); // a ramp going back in time
    for (double d : {1.0, 2.0, 5.0, 1.25, 3.5, 7.875, 10.1})
        EXPECT_NEAR(qvp::ringReadCubic(ring.data(), mask, pos, d), 100.0 - 3.0 * d, 1e-9) << d;
}

TEST(SinePoly, MatchesLibrarySine)
{
    for (double p = 0.0; p < 1.0; p += 1.0 / 977.0)
        EXPECT_NEAR(qvp::sinTwoPi(p), std::sin(2.0 * kPi * p), 1e-10) << p;
}
