#include "tests/engine/VoiceTestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>

namespace
{
using namespace qvp::test;

double peakOf(const std::vector<double>& x, size_t from)
{
    double m = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

double maxStep(const std::vector<double>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}
} // namespace

// Shape 0 is a sine at half amplitude; from shape 0.25 on the full tanh
// curve is used and the wave peaks at 1 - 0.2 x shape of the sine's peak.
// The tone filter at 15 kHz or above is bypassed, below it a 440 Hz tone
// passes a 2 kHz setting nearly unchanged.
TEST(SubVoice, ShapeAndToneLevels)
{
    FlushDenormals ftz;
    struct Case
    {
        double shape, tone;
        bool bypass;
        double peak, tolerance;
    };
    const Case cases[] = {{0.0, 20000.0, true, 0.5, 0.002},  {0.0, 15000.0, true, 0.5, 0.002},
                          {0.0, 2000.0, false, 0.5, 0.02},    {0.25, 20000.0, true, 0.475, 0.01},
                          {0.5, 20000.0, true, 0.45, 0.02}};
    for (const Case& c : cases)
    {
        auto p = plainSub();
        p.shape = c.shape;
        p.tone = c.tone;
        SubRig rig(48000.0, 4, p);
        rig.voice.noteOn(69, 127, false);
        rig.render(9600);
        EXPECT_EQ(rig.voice.toneBypass, c.bypass) << c.tone;
        EXPECT_NEAR(peakOf(rig.l, 4800), c.peak, c.tolerance) << "shape " << c.shape << " tone " << c.tone;
    }
}

// Velocity sensitivity 0 plays every note at full level, 1 in proportion
// to the velocity.
TEST(SubVoice, VelocitySensitivity)
{
    FlushDenormals ftz;
    struct Case
    {
        double sensitivity;
        int velocity;
        double level;
    };
    const Case cases[] = {{0.0, 20, 1.0}, {1.0, 127, 1.0}, {1.0, 64, 64.0 / 127.0}, {0.5, 0, 0.5}};
    for (const Case& c : cases)
    {
        auto p = plainSub();
        p.velocity = c.sensitivity;
        SubRig rig(48000.0, 2, p);
        rig.voice.noteOn(57, c.velocity, false);
        rig.render(4800);
        EXPECT_NEAR(peakOf(rig.l, 2400), 0.5 * c.level, 0.005) << c.sensitivity << " " << c.velocity;
    }
}

// A retriggered note restarts the sine at phase 0; the click offset takes
// up the jump (here a whole peak), so no sample moves by more than a few
// percent of the peak.
TEST(SubVoice, RetriggerIsClickFree)
{
    FlushDenormals ftz;
    auto p = plainSub();
    p.tone = 20000.0;
    SubRig rig(48000.0, 4, p);
    rig.voice.noteOn(45, 127, false);
    rig.render(4909); // at the sine's peak
    EXPECT_NEAR(rig.voice.phase, 0.25, 0.01);
    rig.voice.noteOn(45, 127, true);
    EXPECT_EQ(rig.voice.phase, 0.0);
    const size_t at = rig.l.size();
    rig.render(2400);
    EXPECT_LT(maxStep(rig.l, at - 100, at + 480), 0.05 * peakOf(rig.l, 2400));
}

// A non-finite filter state restarts the voice and sends silence; after a
// release the voice parks and its output is exactly 0.
TEST(SubVoice, GuardAndParking)
{
    FlushDenormals ftz;
    auto p = plainSub();
    p.tone = 300.0;
    SubRig rig(48000.0, 4, p);
    rig.voice.noteOn(45, 127, false);
    rig.render(480);
    rig.voice.toneFilter.ic1 = std::nan("");
    rig.render(200);
    for (double v : rig.l)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_FALSE(rig.voice.isActive());
    EXPECT_FALSE(rig.voice.played);
    EXPECT_EQ(rig.l.back(), 0.0);

    rig.voice.setParams(p);
    rig.voice.noteOn(45, 127, false);
    rig.render(2400);
    EXPECT_GT(peakOf(rig.l, rig.l.size() - 480), 0.3);
    rig.voice.release();
    rig.render(30000);
    EXPECT_FALSE(rig.voice.isActive());
    EXPECT_EQ(rig.tail, 0);
    EXPECT_EQ(rig.l.back(), 0.0);
}
