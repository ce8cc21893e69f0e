/*
 * Tests the Engine through EngineHarness: the parameter defaults and the cleaning setParams
 * applies to its own copy, the SIMD path chosen at construction, the refusal of unusable sample
 * rates, idle blocks against the capture buffers, block splitting, reset, a quality switch inside
 * a slice, extreme host rates, and tone filters leaving their bypass during a note. Most checks
 * compare samples exactly, or compare the largest step between neighbouring samples against the
 * steady signal before a change.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
using qvp::test::EngineHarness;
// NaN and infinity are used to spoil parameter fields and sample rates.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(Engine, FreshRecordHoldsTheParameterDefaults)
{
    const qvp::EngineParams p;
    EXPECT_TRUE(p.parts[0].on);
    EXPECT_FALSE(p.parts[1].on);
    EXPECT_FALSE(p.parts[2].on);
    EXPECT_EQ(p.acid.cutoff, 420.0);
    EXPECT_EQ(p.acid.accentVelocity, 101);
    EXPECT_EQ(p.acid.distType, 1);
    EXPECT_EQ(p.sub.transpose, -12.0);
    EXPECT_EQ(p.delay.time, 0.1875);
    EXPECT_EQ(p.master.ceiling, -0.3);
    EXPECT_EQ(p.splitNote, 48);
    EXPECT_EQ(p.wheelToCutoff, 0.5);
}

// Each case spoils or stretches one field; `check` sees the engine's copy.
struct CleaningCase
{
    const char* name;
    // Writes a bad or stretched value into the harness params before they are applied.
    std::function<void(qvp::EngineParams&)> spoil;
    std::function<bool(const qvp::EngineParams&)> check;
};

// The rows spell out the cleaning rules. A non-finite double keeps the value already held. A
// finite double out of range, such as a sub tone of 1e6, passes unchanged, with the bend range as
// the exception, clamped from 48 to 24. Integer fields are clamped to their ranges, for example
// distortion type 9 to 3, keys 17 to 5, unison 0 to 1 and split 3 to 24.
const std::vector<CleaningCase> cleaningCases = {
    {"NaN keeps the default", [](auto& p) { p.acid.cutoff = nan; }, [](auto& p) { return p.acid.cutoff == 420.0; }},
    {"infinity keeps the default", [](auto& p) { p.bass.glide = -inf; }, [](auto& p) { return p.bass.glide == 0.06; }},
    {"NaN in a part", [](auto& p) { p.parts[1].level = nan; }, [](auto& p) { return p.parts[1].level == 0.0; }},
    {"NaN in the chain", [](auto& p) { p.reverb.decay = nan; }, [](auto& p) { return p.reverb.decay == 1.6; }},
    {"NaN bend range", [](auto& p) { p.bendRange = nan; }, [](auto& p) { return p.bendRange == 2.0; }},
    {"valid value passes", [](auto& p) { p.acid.cutoff = 8000.0; }, [](auto& p) { return p.acid.cutoff == 8000.0; }},
    {"out-of-range double passes", [](auto& p) { p.sub.tone = 1e6; }, [](auto& p) { return p.sub.tone == 1e6; }},
    {"distortion type", [](auto& p) { p.acid.distType = 9; }, [](auto& p) { return p.acid.distType == 3; }},
    {"bass distortion type", [](auto& p) { p.bass.distType = -4; }, [](auto& p) { return p.bass.distType == 0; }},
    {"filter type", [](auto& p) { p.bass.filterType = 6; }, [](auto& p) { return p.bass.filterType == 5; }},
    {"LFO shape", [](auto& p) { p.bass.lfoShape = -1; }, [](auto& p) { return p.bass.lfoShape == 0; }},
    {"keys", [](auto& p) { p.parts[2].keys = 17; }, [](auto& p) { return p.parts[2].keys == 5; }},
    {"unison", [](auto& p) { p.bass.unison = 0; }, [](auto& p) { return p.bass.unison == 1; }},
    {"accent velocity", [](auto& p) { p.acid.accentVelocity = 300; }, [](auto& p) { return p.acid.accentVelocity == 127; }},
    {"split", [](auto& p) { p.splitNote = 3; }, [](auto& p) { return p.splitNote == 24; }},
    {"bend range", [](auto& p) { p.bendRange = 48.0; }, [](auto& p) { return p.bendRange == 24.0; }},
};

// The engine tests run twice, once as the CPU allows and once forced to the
// plain path; both runs must really take the path they are meant to.
TEST(Engine, RunsTheWidePathTheCpuHasUnlessForcedPlain)
{
    const char* forced = std::getenv("QVP_SIMD");
    // Only the exact value "plain" forces the plain path; any other value, or none, leaves the
    // choice to the CPU.
    const bool plainForced = forced != nullptr && std::strcmp(forced, "plain") == 0;
    const qvp::Engine engine;
    EXPECT_EQ(engine.simdPath, !plainForced && qvp::cpuRunsAvx2() ? qvp::SimdPath::avx2 : qvp::SimdPath::plain)
        << "QVP_SIMD=" << (forced ? forced : "(unset)");
}

TEST(Engine, SetParamsCleansWhatEnters)
{
    for (const CleaningCase& c : cleaningCases)
    {
        // A fresh harness for each case, so one spoiled field cannot carry over into the next
        // case.
        EngineHarness h;
        c.spoil(h.params);
        h.apply();
        EXPECT_TRUE(c.check(h.engine.params)) << c.name;
    }
    // A non-finite value after a valid one keeps the valid one.
    EngineHarness h;
    h.params.acid.decay = 1.0;
    h.apply();
    h.params.acid.decay = nan;
    h.apply();
    // Shows that NaN keeps the engine's previous value, 1.0, not the default.
    EXPECT_EQ(h.engine.params.acid.decay, 1.0);
}

TEST(Engine, RefusesUnusableSampleRates)
{
    // Above the highest rate: refused at once, without sizing anything.
    for (const double rate : {nan, inf, 0.0, -48000.0, 1536001.0, 3e8, 1e10})
    {
        // Each refused rate must leave the engine as it was prepared at 48 kHz: the same rate and
        // factor, and a note still sounding above 0.01.
        EngineHarness h(48000.0);
        const int factor = h.engine.osFactor;
        EXPECT_FALSE(h.engine.prepare(rate, 256)) << rate;
        EXPECT_EQ(h.engine.sampleRate, 48000.0);
        EXPECT_EQ(h.engine.osFactor, factor);
        h.noteOn(45);
        const auto out = h.render(1024);
        EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.01f);
    }
    // An engine that was never prepared stays unprepared when its first rate is refused.
    qvp::Engine fresh;
    EXPECT_FALSE(fresh.prepare(nan, 256));
    EXPECT_FALSE(fresh.isPrepared());
}

TEST(Engine, IdleBlocksAreExactZerosAndLeaveOutOfRangeCaptureAlone)
{
    EngineHarness h(48000.0, 1, 64);
    std::vector<float> l(128, 5.0f), r(128, 5.0f);
    // A zero-length render writes nothing into the buffers.
    h.engine.render(l.data(), r.data(), 0, 0);
    EXPECT_EQ(l[0], 5.0f);
    // A captured note, then silence again: the capture keeps the note.
    h.noteOn(45);
    h.engine.render(l.data(), r.data(), 64, 0);
    h.engine.reset();
    std::fill(l.begin(), l.end(), 5.0f);
    std::fill(r.begin(), r.end(), 5.0f);
    const auto& capture = h.engine.partBuffers[0];
    const float at31 = capture[31], at63 = capture[63];
    ASSERT_NE(at31, 0.0f);
    ASSERT_NE(at63, 0.0f);
    // Samples 40 to 71 run past the 64-sample capture. The output is zeros for just those 32
    // samples (l[32] keeps its 5), and none of the capture is cleared, not even slot 63, which
    // lies inside.
    h.engine.render(l.data(), r.data(), 32, 40); // beyond the 64-sample capture
    EXPECT_TRUE(h.engine.idleLast);
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(l[i] == 0.0f && r[i] == 0.0f);
    EXPECT_EQ(l[32], 5.0f);
    EXPECT_EQ(capture[63], at63);
    // Offsets 32 to 63 fit inside the capture, so exactly that range is cleared: slot 63 but not
    // slot 31.
    h.engine.render(l.data(), r.data(), 32, 32);
    EXPECT_EQ(capture[63], 0.0f);
    EXPECT_EQ(capture[31], at31);
    h.engine.render(l.data(), r.data(), 32, 0);
    EXPECT_EQ(capture[31], 0.0f);
}

// The second cutting includes a one-sample slice and cuts at odd points; the output must still be
// identical sample for sample.
TEST(Engine, SplittingABlockChangesNothing)
{
    auto play = [](std::vector<int> cuts) {
        EngineHarness h(48000.0, 1, 512);
        h.params.acid.dist = 0.4;
        h.apply();
        h.noteOn(45, 127);
        return h.renderCuts(cuts).first;
    };
    const auto whole = play({512, 1024, 1536, 2048});
    const auto split = play({100, 512, 513, 1024, 1999, 2048});
    EXPECT_EQ(whole, split);
}

TEST(Engine, ResetKeepsQualityAndParameters)
{
    EngineHarness h(48000.0, 2);
    h.params.acid.cutoff = 1234.0;
    h.apply();
    h.noteOn(45);
    h.render(256);
    h.engine.reset();
    EXPECT_EQ(h.engine.quality, 2);
    // At 48 kHz, quality 2 gives an oversampling factor of 8, and reset must keep it.
    EXPECT_EQ(h.engine.osFactor, 8);
    EXPECT_EQ(h.engine.params.acid.cutoff, 1234.0);
    EXPECT_FALSE(h.engine.acid.gate);
    EXPECT_EQ(h.engine.held[0].count, 0);
    EXPECT_TRUE(h.engine.snapPending);
    // With the gate closed and no notes held, output after reset is exact zeros.
    const auto out = h.render(256);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);
}

TEST(Engine, QualityChangeInsideASliceHasNoStep)
{
    for (const int to : {0, 2})
    {
        EngineHarness h(48000.0, 1, 4096);
        h.params.acid.resonance = 0.3;
        h.params.acid.hold = 20.0;
        h.params.acid.attack = 0.02;
        h.apply();
        h.noteOn(45);
        const auto steady = h.render(4096);
        double steadyStep = 0.0;
        // The steady step is taken from sample 2049 on, once the attack has passed.
        for (size_t i = 2049; i < steady.size(); ++i)
            steadyStep = std::max(steadyStep, double(std::fabs(steady[i] - steady[i - 1])));

        std::vector<float> l(4096), r(4096);
        h.engine.render(l.data(), r.data(), 1000, 0);
        // Set between slices, the pending quality is applied inside the next render, which must
        // end with the switch done, pendingQuality back at -1 and the crossfade at 1.0.
        h.engine.pendingQuality = to;
        h.engine.render(l.data() + 1000, r.data() + 1000, 3096, 1000);
        EXPECT_EQ(h.engine.quality, to);
        EXPECT_EQ(h.engine.pendingQuality, -1);
        EXPECT_EQ(h.engine.qualityFade, 1.0);
        EXPECT_EQ(h.engine.acid.osFactor, qvp::Engine::factorFor(48000.0, to));
        double switchStep = 0.0;
        for (size_t i = 1000; i < l.size(); ++i)
            switchStep = std::max(switchStep, double(std::fabs(l[i] - l[i - 1])));
        // The switch may step at most 20% further than the steady signal, and the note must still
        // sound near the end.
        EXPECT_LE(switchStep, 1.2 * steadyStep) << "to quality " << to;
        EXPECT_GT(std::fabs(l[4000]), 0.0f);
    }
}

TEST(Engine, OddHostRatesStayFinite)
{
    // Rates from 1 Hz up to maxSampleRate, all at quality 2, must prepare and give finite output
    // with distortion and filter FM active.
    for (const double rate : {1.0, 300.0, 8000.0, 22050.0, 384000.0, 768000.0, qvp::Engine::maxSampleRate})
    {
        qvp::test::EngineHarness h(rate, 2, 64);
        ASSERT_TRUE(h.engine.isPrepared()) << rate;
        h.params.acid.dist = 0.5;
        h.params.acid.filterFm = 0.5;
        h.apply();
        h.noteOn(60, 127);
        const auto out = h.render(2000);
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v)) << rate;
    }
}
} // namespace

namespace
{
double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double m = 0.0;
    // The start is clamped to 1 so that x[i - 1] exists; the loop stops at whichever comes first,
    // `to` or the end of the vector.
    for (size_t i = std::max<size_t>(from, 1); i < to && i < x.size(); ++i)
        m = std::max(m, double(std::fabs(x[i] - x[i - 1])));
    return m;
}

// Moving a tone across its bypass threshold during a held note: the filter
// takes over from the signal it was passing, so no sample steps further
// than the steady signal does from one sample to the next.
TEST(Engine, ToneLeavingItsBypassDuringANoteHasNoStep)
{
    struct Row
    {
        const char* name;
        int part;
        int distType;
        void (*toneDown)(qvp::EngineParams&);
    };
    const Row rows[] = {
        {"sub tone 16 kHz to 5 kHz", 2, 0, [](qvp::EngineParams& p) { p.sub.tone = 5000.0; }},
        {"acid drive tone, warm", 0, 0, [](qvp::EngineParams& p) { p.acid.distTone = 0.6; }},
        {"acid drive tone, crunch", 0, 1, [](qvp::EngineParams& p) { p.acid.distTone = 0.6; }},
        {"acid drive tone, fuzz", 0, 2, [](qvp::EngineParams& p) { p.acid.distTone = 0.6; }},
        {"acid drive tone, fold", 0, 3, [](qvp::EngineParams& p) { p.acid.distTone = 0.6; }},
        {"bass drive tone, warm", 1, 0, [](qvp::EngineParams& p) { p.bass.distTone = 0.6; }},
        {"bass drive tone, crunch", 1, 1, [](qvp::EngineParams& p) { p.bass.distTone = 0.6; }},
        {"bass drive tone, fuzz", 1, 2, [](qvp::EngineParams& p) { p.bass.distTone = 0.6; }},
        {"bass drive tone, fold", 1, 3, [](qvp::EngineParams& p) { p.bass.distTone = 0.6; }},
    };
    for (const Row& row : rows)
    {
        EngineHarness h(48000.0, 1, 256);
        auto& p = h.params;
        for (int k = 0; k < 3; ++k)
            p.parts[k].on = k == row.part;
        p.sub.tone = 16000.0; // bypassed
        p.acid.cutoff = 200.0;
        p.acid.resonance = 0.0;
        p.acid.envMod = 0.0;
        p.acid.accent = 0.0;
        p.acid.hold = 20.0;
        p.acid.distType = row.distType;
        p.acid.dist = 0.3;
        p.acid.distTone = 1.0; // open
        p.bass.osc1Shape = 0.0;
        p.bass.cutoff = 300.0;
        p.bass.resonance = 0.0;
        p.bass.filterEnv = 0.0;
        p.bass.ampSustain = 1.0;
        p.bass.distType = row.distType;
        p.bass.dist = 0.3;
        p.bass.distTone = 1.0;
        p.master.limiter = false;
        // Cleared before the note so that each row starts from the same state.
        h.engine.reset();
        h.apply();
        h.noteOn(40, 127);
        const auto steady = h.render(24000);
        // The reference step is taken over the second half of the steady note, after it has
        // settled.
        const double steadyStep = largestStep(steady, 12000, steady.size());
        row.toneDown(p);
        h.apply();
        const auto moved = h.render(4800);
        // Up to 5% above the steady step is allowed. The second check requires the steady signal
        // to move at all, so silence cannot pass.
        EXPECT_LE(largestStep(moved, 0, moved.size()), 1.05 * steadyStep) << row.name;
        EXPECT_GT(steadyStep, 1e-3) << row.name;
    }
}
} // namespace
