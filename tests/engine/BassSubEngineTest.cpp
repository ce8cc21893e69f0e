// The Bass and Sub voices inside the engine: routing, decimation, the
// idle shortcut and the hard all-sound-off.
#include "tests/engine/AllocationCounter.h"
#include "tests/engine/EngineHarness.h"
#include "tests/engine/SignalMeasures.h"

#include <gtest/gtest.h>
#include <cmath>

namespace
{
using qvp::test::EngineHarness;
using qvp::test::rms;

void bassAndSubOnly(EngineHarness& h)
{
    h.params.parts[0].on = false;
    h.params.parts[1].on = true;
    h.params.parts[2].on = true;
    h.params.bass.unison = 3;
    h.params.bass.detune = 12.0;
    h.params.bass.width = 1.0;
    h.params.bass.lfoCutoff = 1.0;
    h.params.bass.noise = 0.2;
    h.params.bass.ampRelease = 0.05;
    h.params.sub.release = 0.05;
    h.apply();
}

// At every quality a note sounds in stereo, and after its release both
// voices park, the decimator tails end and the engine returns to exact
// silence, where the LFO moves on by whole blocks. Nothing allocates.
TEST(BassSubEngine, PlaysAtEveryQualityAndReturnsToIdle)
{
    for (int quality = 0; quality < 3; ++quality)
    {
        EngineHarness h(48000.0, quality, 256);
        bassAndSubOnly(h);
        h.engine.bass.lfoIncrement = 3.0 / 48000.0;
        std::vector<float> l(48000), r(48000);
        auto render = [&](int n) {
            for (int at = 0; at < n; at += 256)
                h.engine.render(l.data() + at, r.data() + at, std::min(256, n - at), 0);
        };
        const qvp::test::AllocationCounter counter;
        h.noteOn(40, 110);
        render(9600);
        EXPECT_GT(rms(l, 4800, 9600), 0.02) << quality;
        EXPECT_GT(rms(r, 4800, 9600), 0.02) << quality;
        EXPECT_NE(l, r) << quality;
        EXPECT_TRUE(h.engine.bass.rightActive);

        h.noteOff(40);
        render(48000);
        EXPECT_TRUE(h.engine.idleLast) << quality;
        EXPECT_FALSE(h.engine.bass.rightActive);
        EXPECT_EQ(l.back(), 0.0f);
        EXPECT_EQ(r.back(), 0.0f);

        const double phase = h.engine.bass.lfoPhase;
        render(256);
        double expected = phase + 256 * 3.0 / 48000.0;
        expected -= std::floor(expected);
        EXPECT_NEAR(h.engine.bass.lfoPhase, expected, 1e-12);
        EXPECT_EQ(counter.count(), 0);
    }
}

// A hard all-sound-off returns both voices to their reset state at once:
// the right decimator stops, and the next note starts without a glide.
TEST(BassSubEngine, HardAllSoundOffResetsBothVoices)
{
    EngineHarness h(48000.0, 1, 256);
    h.params.bass.glide = 0.2;
    h.params.sub.glide = 0.2;
    h.params.bass.legato = false;
    h.params.sub.legato = false;
    bassAndSubOnly(h);
    h.noteOn(40);
    h.render(2400);
    h.cc(120, 0);
    EXPECT_FALSE(h.engine.bass.isActive());
    EXPECT_FALSE(h.engine.bass.rightActive);
    EXPECT_FALSE(h.engine.sub.isActive());
    EXPECT_EQ(h.engine.tailCountdown[1], 0);
    EXPECT_EQ(h.engine.tailCountdown[2], 0);
    h.noteOn(52);
    EXPECT_EQ(h.engine.bass.glide.pitch, 52.0);
    EXPECT_EQ(h.engine.sub.glide.pitch, 52.0);
}
} // namespace

namespace
{
// Where the slices are cut changes nothing, in stereo and with the LFO and
// noise running.
TEST(BassSubEngine, SplittingABlockChangesNothing)
{
    auto play = [](std::vector<int> cuts) {
        EngineHarness h(48000.0, 1, 512);
        bassAndSubOnly(h);
        h.engine.bass.lfoIncrement = 5.0 / 48000.0;
        h.noteOn(38, 127);
        return h.renderCuts(cuts);
    };
    EXPECT_EQ(play({512, 1024, 1536, 2048}), play({1, 300, 512, 513, 1024, 1999, 2048}));
}
} // namespace

namespace
{
// A silent Bass voice beside a sounding Acid voice skips its rendering a
// chunk at a time, yet its LFO takes every step: after an idle stretch and
// slices of uneven length its phase, random value and smoothed output are
// those of one step per sample.
TEST(BassSubEngine, SilentBassLfoStepsEverySampleBesideTheAcid)
{
    EngineHarness h(48000.0, 1, 256);
    for (int p = 0; p < 3; ++p)
    {
        h.params.parts[p].on = true;
        h.params.parts[p].keys = 3 + p; // one MIDI channel each
    }
    h.apply();
    const double increment = 45.0 / 48000.0;
    h.engine.bass.lfoIncrement = increment;
    h.render(48000);
    ASSERT_TRUE(h.engine.idleLast);

    double phase = h.engine.bass.lfoPhase;
    uint32_t rng = h.engine.bass.lfoRng;
    double random = h.engine.bass.lfoRandom;
    double out = std::sin(2.0 * M_PI * phase);
    const double coef = h.engine.bass.lfoSmoothCoef;
    h.noteOn(45, 100, 0);
    int rendered = 0;
    for (const int n : {37, 256, 1, 200, 64, 255, 100, 3})
    {
        std::vector<float> l(static_cast<size_t>(n)), r(l.size());
        h.engine.render(l.data(), r.data(), n, 0);
        rendered += n;
    }
    ASSERT_FALSE(h.engine.idleLast);
    EXPECT_FALSE(h.engine.bass.isActive());
    for (int i = 0; i < rendered; ++i)
    {
        out += (std::sin(2.0 * M_PI * phase) - out) * coef;
        phase += increment;
        if (phase >= 1.0)
        {
            phase -= std::floor(phase);
            random = qvp::xorshiftBipolar(rng);
        }
    }
    EXPECT_EQ(h.engine.bass.lfoPhase, phase);
    EXPECT_EQ(h.engine.bass.lfoRandom, random);
    EXPECT_NEAR(h.engine.bass.lfoValue(), out, 1e-9);
}
} // namespace
