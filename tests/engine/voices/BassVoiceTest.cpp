#include "engine/dsp/Lfo.h"
#include "tests/engine/VoiceTestSupport.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

namespace
{
using namespace qvp::test;

double maxStep(const std::vector<double>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        m = std::max(m, std::fabs(x[i] - x[i - 1]));
    return m;
}

double peakOf(const std::vector<double>& x, size_t from, size_t to)
{
    double m = 0.0;
    for (size_t i = from; i < to; ++i)
        m = std::max(m, std::fabs(x[i]));
    return m;
}

// Whether some stretch of 96 samples in x[from..to) stays below a level.
bool hasGap(const std::vector<double>& x, size_t from, size_t to, double level)
{
    size_t run = 0;
    for (size_t i = from; i < to; ++i)
    {
        run = std::fabs(x[i]) < level ? run + 1 : 0;
        if (run >= 96)
            return true;
    }
    return false;
}

// Sum of the per-copy left or right gains of the unison pattern: copies
// alternate sides with growing spread, the level falls as N^-0.58.
double unisonGainSum(int n, double width, bool right)
{
    double sum = 0.0;
    for (int k = 0; k < n; ++k)
    {
        const double spread = n == 1 ? 0.0 : 2.0 * k / (n - 1) - 1.0;
        const double pan = n < 2 ? 0.0 : width * std::fabs(spread) * (k % 2 ? 1.0 : -1.0);
        sum += std::pow(n, -0.58) * std::sqrt((1.0 + (right ? pan : -pan)) / 2.0) * std::sqrt(2.0);
    }
    return sum;
}
} // namespace

// With the copies in phase (no detune) the output level is the sum of the
// copies' gains on each side; unison 7 at full width leans left exactly as
// the pattern (-1, +2/3, -1/3, 0, -1/3, +2/3, -1) implies.
TEST(BassVoice, UnisonLevelAndBalance)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.osc1Level = 0.05;
    auto measure = [&](int n, double w, double& left, double& right, bool& identical) {
        p.unison = n;
        p.width = w;
        BassRig rig(48000.0, 2, p);
        rig.voice.noteOn(45, 127, false);
        rig.render(9600);
        left = rms(rig.l, 4800, 9600);
        right = rms(rig.r, 4800, 9600);
        identical = rig.l == rig.r;
    };
    double ref, refR;
    bool mono;
    measure(1, 0.0, ref, refR, mono);
    EXPECT_TRUE(mono);
    for (int n = 1; n <= 7; ++n)
    {
        for (double w : {0.0, 1.0})
        {
            double l, r;
            bool identical;
            measure(n, w, l, r, identical);
            EXPECT_NEAR(l / ref, unisonGainSum(n, w, false), 0.01) << n << " voices, width " << w;
            EXPECT_NEAR(r / ref, unisonGainSum(n, w, true), 0.01) << n << " voices, width " << w;
            if (n == 1 || w == 0.0)
            {
                EXPECT_TRUE(identical) << n << " voices, width " << w;
            }
        }
    }
}

// A change of unison count, filter type or distortion type while a note
// sounds fades out, waits silently and fades in; turning stereo continues
// the right channel from the left without a gap. A low sine moves by less
// than 1 % of its peak per sample, so a step of 10 % would be a click.
TEST(BassVoice, ChangesWhileSoundingAreClickFree)
{
    FlushDenormals ftz;
    struct Case
    {
        const char* name;
        std::function<void(qvp::BassParams&)> before, after;
        bool fades;
    };
    const Case cases[] = {
        {"unison 1 to 7", [](auto& p) { p.unison = 1; },
         [](auto& p) {
             p.unison = 7;
             p.detune = 15.0;
             p.width = 0.6;
         },
         true},
        {"unison 7 to 2", [](auto& p) { p.unison = 7, p.detune = 20.0, p.width = 1.0; }, [](auto& p) { p.unison = 2; },
         true},
        {"ladder to band", [](auto& p) { p.filterType = 0, p.cutoff = 400.0, p.resonance = 0.7; },
         [](auto& p) { p.filterType = 3; }, true},
        {"diode to notch", [](auto& p) { p.filterType = 1, p.cutoff = 300.0, p.resonance = 0.5; },
         [](auto& p) { p.filterType = 5; }, true},
        {"warm to fold", [](auto& p) { p.dist = 0.6, p.distType = 0; }, [](auto& p) { p.distType = 3; }, true},
        // The right channel's resonant filter and drive take over the left's
        // states: started empty they would ring in afresh.
        {"width 0 to 1, resonant ladder and drive",
         [](auto& p) {
             p.unison = 3, p.detune = 10.0, p.width = 0.0;
             p.filterType = 0, p.cutoff = 300.0, p.resonance = 0.85, p.dist = 0.25, p.distType = 0;
         },
         [](auto& p) { p.width = 1.0; }, false},
    };
    for (const Case& c : cases)
    {
        auto p = plainBass();
        p.osc1Level = 0.5;
        c.before(p);
        BassRig rig(48000.0, 2, p);
        rig.voice.noteOn(33, 127, false);
        rig.render(9600);
        c.after(p);
        rig.voice.setParams(p);
        rig.render(19200);
        for (const auto* x : {&rig.l, &rig.r})
        {
            const double peak = std::max(peakOf(*x, 4800, 9600), peakOf(*x, 24000, 28800));
            EXPECT_GT(peak, 0.05) << c.name;
            EXPECT_LT(maxStep(*x, 4800, 28800), 0.1 * peak) << c.name;
            EXPECT_EQ(hasGap(*x, 9600, 14400, 1e-3 * peak), c.fades) << c.name;
        }
        EXPECT_EQ(rig.voice.fadeState, 0) << c.name;
        EXPECT_EQ(rig.voice.activeUnison, p.unison) << c.name;
        EXPECT_EQ(rig.voice.activeFilterType, p.filterType) << c.name;
        EXPECT_EQ(rig.voice.activeDistType, p.distType) << c.name;
    }
}

// Retrigger on: a new note restarts the unison copies at their spread
// phases and the click suppressor takes up the jump. Off: the copies run on.
TEST(BassVoice, PhaseRetrigger)
{
    FlushDenormals ftz;
    const double spreadPhases[7] = {0.0, 0.382, 0.618, 0.146, 0.854, 0.271, 0.729};
    for (bool retrigger : {false, true})
    {
        auto p = plainBass();
        p.phaseRetrigger = retrigger;
        p.unison = 7;
        p.detune = 20.0;
        p.osc1Level = 0.5;
        BassRig rig(48000.0, 4, p);
        rig.voice.noteOn(40, 127, false);
        rig.render(4801);
        double phases[7];
        std::copy(rig.voice.unisonPhase, rig.voice.unisonPhase + 7, phases);
        rig.voice.noteOn(40, 127, true);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(rig.voice.unisonPhase[k], retrigger ? spreadPhases[k] : phases[k]) << k;
        rig.render(4800);
        EXPECT_LT(maxStep(rig.l, 4700, 5300), 0.1 * peakOf(rig.l, 2400, 4800)) << retrigger;
    }
}

TEST(BassVoice, LfoShapes)
{
    struct Case
    {
        int shape;
        double phase, value;
    };
    using S = qvp::LfoShape;
    const Case cases[] = {{S::sine, 0.25, 1.0},     {S::sine, 0.75, -1.0},   {S::sine, 0.5, 0.0},
                          {S::triangle, 0.0, 0.0},  {S::triangle, 0.25, 1.0}, {S::triangle, 0.75, -1.0},
                          {S::sawDown, 0.0, 1.0},   {S::sawDown, 0.75, -0.5}, {S::sawUp, 0.0, -1.0},
                          {S::sawUp, 0.75, 0.5},    {S::square, 0.49, 1.0},   {S::square, 0.51, -1.0}};
    for (const Case& c : cases)
    {
        qvp::BassVoice v;
        EXPECT_EQ(v.lfoIncrement, 0.0);
        v.setRate(48000.0, 2, 1);
        auto p = plainBass();
        p.lfoShape = c.shape;
        v.setParams(p);
        // The idle path jumps the LFO by a whole block.
        v.lfoIncrement = c.phase / 100.0;
        v.advanceLfo(100);
        EXPECT_NEAR(v.lfoValue(), c.value, 1e-9) << c.shape << " at " << c.phase;
    }
}

// While its amounts are zero a sounding voice steps the LFO in batches; an
// amount that rises mid-note then sounds as in a voice whose LFO output is
// brought up to date every sample.
TEST(BassVoice, LfoAmountRisingMidNote)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.filterType = 0;
    for (const bool toPitch : {false, true})
    {
        BassRig batched(48000.0, 4, p), upToDate(48000.0, 4, p);
        for (BassRig* rig : {&batched, &upToDate})
        {
            rig->voice.lfoIncrement = 3.0 / 48000.0;
            rig->voice.noteOn(45, 100, false);
        }
        auto rising = p;
        (toPitch ? rising.lfoPitch : rising.lfoCutoff) = 1.5;
        for (int i = 0; i < 4000; ++i)
        {
            if (i == 1003)
            {
                batched.voice.setParams(rising);
                upToDate.voice.setParams(rising);
            }
            upToDate.voice.lfoValue();
            batched.render(1);
            upToDate.render(1);
        }
        EXPECT_EQ(batched.l, upToDate.l) << (toPitch ? "pitch" : "cutoff");
    }
}

// Velocity amounts changed mid-note move the velocity gains to their new
// targets once the gains have come to rest.
TEST(BassVoice, VelocityAmountsFollowedMidNote)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.ampVelocity = 0.0;
    p.filterVelocity = 0.0;
    BassRig rig(48000.0, 2, p);
    rig.voice.noteOn(45, 64, false);
    rig.render(4800);
    EXPECT_EQ(rig.voice.ampVelGain.current, 1.0);
    p.ampVelocity = 1.0;
    p.filterVelocity = 0.5;
    rig.voice.setParams(p);
    rig.render(4800);
    const double velocity = 64.0 / 127.0;
    EXPECT_EQ(rig.voice.ampVelGain.current, 1.0 - 1.0 * (1.0 - velocity));
    EXPECT_EQ(rig.voice.filterVelGain.current, 1.0 - 0.5 * (1.0 - velocity));
}

// Distortion tone and mix changes made mid-note reach the drive once their
// smoothing has settled, each on its own.
TEST(BassVoice, DriveFollowsToneAndMix)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.distType = qvp::Drive::crunch;
    p.dist = 0.5;
    p.distTone = 0.3;
    p.distMix = 0.6;
    BassRig rig(48000.0, 2, p);
    rig.voice.noteOn(45, 100, false);
    rig.render(480);
    const std::pair<double, double> changes[] = {{0.8, 0.6}, {0.8, 0.25}};
    for (const auto& [tone, mix] : changes)
    {
        p.distTone = tone;
        p.distMix = mix;
        rig.voice.setParams(p);
        rig.render(9600);
        qvp::Drive expected;
        expected.setRate(96000.0);
        expected.set(p.distType, p.dist, tone, mix);
        EXPECT_EQ(rig.voice.drive[0].toneSet, tone);
        EXPECT_EQ(rig.voice.drive[0].wet, expected.wet) << mix;
    }
}

// The processor's clock drives the rate: a 2 Hz square LFO to pitch moves
// the note up and down by its depth in the two half cycles, and the random
// shape draws one value per cycle.
TEST(BassVoice, LfoRateFromTheClock)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.lfoShape = qvp::LfoShape::square;
    p.lfoPitch = 12.0;
    BassRig rig(48000.0, 2, p);
    rig.voice.lfoIncrement = 2.0 / 48000.0;
    rig.voice.noteOn(45, 100, false);
    auto note = [&] {
        const double before = rig.voice.unisonPhase[0];
        rig.render(1);
        double d = rig.voice.unisonPhase[0] - before;
        d -= std::floor(d);
        return 69.0 + 12.0 * std::log2(d / 2.0 * 96000.0 / 440.0);
    };
    rig.render(2400);
    EXPECT_NEAR(note(), 57.0, 1e-6);
    rig.render(12000);
    EXPECT_NEAR(note(), 33.0, 1e-6);

    p.lfoShape = qvp::LfoShape::random;
    rig.voice.setParams(p);
    int draws = 0;
    double last = rig.voice.lfoRandom;
    for (int i = 0; i < 48000 * 3; ++i)
    {
        rig.render(1);
        if (rig.voice.lfoRandom != last)
            ++draws, last = rig.voice.lfoRandom;
    }
    EXPECT_EQ(draws, 6);
}

// After a reset the random LFO and the noise repeat exactly.
TEST(BassVoice, RandomSourcesRepeatAfterReset)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.osc1Level = 0.0;
    p.noise = 0.7;
    p.lfoShape = qvp::LfoShape::random;
    p.lfoCutoff = 2.0;
    p.cutoff = 2000.0;
    p.filterType = 0;
    BassRig rig(48000.0, 2, p);
    rig.voice.lfoIncrement = 20.0 / 48000.0;
    auto play = [&] {
        rig.voice.resetState();
        rig.voice.setParams(p);
        rig.l.clear();
        rig.voice.noteOn(45, 100, false);
        rig.render(9600);
        return rig.l;
    };
    const auto first = play();
    rig.left.clear();
    rig.right.clear();
    const auto second = play();
    EXPECT_GT(rms(first, 0, first.size()), 0.01);
    EXPECT_EQ(first, second);
}

// A non-finite filter state restarts the voice and feeds its decimators
// silence; the voice plays again on the next note.
TEST(BassVoice, GuardSilencesANonFiniteFilter)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.filterType = 0;
    p.unison = 3;
    p.width = 1.0;
    BassRig rig(48000.0, 4, p);
    rig.voice.noteOn(45, 100, false);
    rig.render(480);
    rig.voice.filters[0].ladder.s[0] = std::nan("");
    rig.render(200);
    for (size_t i = 480; i < rig.l.size(); ++i)
        ASSERT_TRUE(std::isfinite(rig.l[i]) && std::isfinite(rig.r[i])) << i;
    EXPECT_FALSE(rig.voice.isActive());
    EXPECT_FALSE(rig.voice.rightActive);
    EXPECT_EQ(rig.l.back(), 0.0);
    EXPECT_EQ(rig.r.back(), 0.0);
    rig.voice.setParams(p);
    rig.voice.noteOn(45, 100, false);
    rig.render(480);
    EXPECT_GT(rms(rig.l, rig.l.size() - 240, rig.l.size()), 0.01);
}

// Going back to mono, the right path converges on the left within its tail
// and then stops; after a release the voice parks and its output is exactly 0.
TEST(BassVoice, MonoTailAndParking)
{
    FlushDenormals ftz;
    auto p = plainBass();
    p.unison = 3;
    p.detune = 10.0;
    p.width = 1.0;
    BassRig rig(48000.0, 2, p);
    rig.voice.noteOn(45, 100, false);
    rig.render(2400);
    EXPECT_TRUE(rig.voice.rightActive);
    p.width = 0.0;
    rig.voice.setParams(p);
    rig.render(4800);
    EXPECT_FALSE(rig.voice.stereo);
    EXPECT_FALSE(rig.voice.rightActive);
    EXPECT_EQ(rig.l.back(), rig.r.back());
    rig.voice.release();
    rig.render(48000);
    EXPECT_FALSE(rig.voice.isActive());
    EXPECT_EQ(rig.tail, 0);
    EXPECT_EQ(rig.l.back(), 0.0);
    EXPECT_EQ(rig.r.back(), 0.0);

    // Released while stereo: once the tail has rung out, the voice is mono
    // again and the next stereo note starts its right channel afresh.
    p.width = 1.0;
    rig.voice.setParams(p);
    rig.voice.noteOn(45, 100, false);
    rig.render(2400);
    EXPECT_TRUE(rig.voice.stereo);
    rig.voice.release();
    rig.render(48000);
    EXPECT_EQ(rig.tail, 0);
    EXPECT_FALSE(rig.voice.stereo);
    EXPECT_FALSE(rig.voice.rightActive);
}

namespace
{
using namespace qvp::test;

// Wherever silentThrough() holds, stepSilent(n) leaves the LFO, the glide,
// the filter envelope and the tail as n renderSample() calls do, and those
// calls give zeros: from the first sample after the decimator tail and the
// filter envelope's release, after an idle jump and with a shape that is
// not batched.
TEST(BassVoice, SilentStepsMatchRenderedSamples)
{
    FlushDenormals ftz;
    // The filter envelope done before the voice parks, and still falling then.
    for (const double filterRelease : {0.01, 0.3})
    {
        auto p = plainBass();
        p.ampRelease = 0.01;
        p.filterRelease = filterRelease;
        BassRig rig(48000.0, 2, p);
        rig.voice.lfoIncrement = 40.0 / 48000.0;
        rig.voice.noteOn(45, 100, false);
        rig.render(2000);
        rig.voice.release();
        auto check = [&](const std::string& when) {
            for (int i = 0; i < 480000 && !rig.voice.silentThrough(rig.tail); ++i)
                rig.render(1);
            ASSERT_TRUE(rig.voice.silentThrough(rig.tail)) << when;
            for (const int n : {64, 5})
            {
                BassRig rendered = rig, stepped = rig;
                rendered.l.clear();
                rendered.render(n);
                qvp::withSimdPath(qvp::chosenSimdPath(), [&](auto path) { stepped.voice.stepSilent(path, n); });
                EXPECT_EQ(rendered.l, std::vector<double>(static_cast<size_t>(n), 0.0)) << when;
                EXPECT_EQ(rendered.tail, stepped.tail) << when;
                EXPECT_EQ(rendered.voice.glide.pitch, stepped.voice.glide.pitch) << when;
                EXPECT_EQ(rendered.voice.filterEnvelope.level, stepped.voice.filterEnvelope.level) << when;
                EXPECT_EQ(rendered.voice.lfoPhase, stepped.voice.lfoPhase) << when;
                EXPECT_EQ(rendered.voice.lfoRandom, stepped.voice.lfoRandom) << when;
                EXPECT_EQ(rendered.voice.lfoDeferred, stepped.voice.lfoDeferred) << when;
                EXPECT_EQ(rendered.voice.lfoValue(), stepped.voice.lfoValue()) << when;
            }
        };
        const std::string release = " (filter release " + std::to_string(filterRelease) + ")";
        check("at rest" + release);
        rig.voice.advanceLfo(100);
        check("after an idle jump" + release);
        p.lfoShape = qvp::LfoShape::triangle;
        rig.voice.setParams(p);
        check("triangle" + release);
    }
}
} // namespace
