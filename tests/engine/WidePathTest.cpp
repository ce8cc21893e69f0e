// The avx2 build of every component with a wide loop against its plain
// build, double for double. The engine's float output can hide a one-ulp
// difference; these compare the components' own doubles.
#include "AcidVoiceRun.h"
#include "engine/effects/BassChorus.h"
#include "engine/voices/BassVoice.h"
#include "engine/dsp/Decimator.h"
#include "engine/dsp/DiodeLadder.h"
#include "engine/effects/EffectsChain.h"
#include "engine/effects/Reverb.h"
#include "engine/simd/SimdPath.h"
#include "engine/voices/SubVoice.h"
#include "engine/effects/TruePeakLimiter.h"
#include "tests/engine/FlushDenormals.h"
#include "tests/engine/ChosenPath.h"
#include "tests/engine/VoiceRigs.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

namespace
{
using qvp::SimdPath;

// Seeded noise and sines in stretches of `unit` samples: loud (well over
// full scale), quiet, exact silence (long enough for the blocks that switch
// themselves off), level jumps every 37 samples, and a plain tone. The right
// channel equals the left in the tone and jump stretches (mono material) and
// has its own noise elsewhere.
class Stimulus
{
  public:
    Stimulus(uint32_t seed, int unit) : rng(seed), stretch(unit) {}

    void next(double& left, double& right)
    {
        // Stretch kinds in order and their lengths in units.
        static constexpr int kinds[] = {0, 1, 2, 3, 4, 0, 3, 2};
        static constexpr int lengths[] = {2, 1, 1, 8, 1, 1, 1, 1};
        if (++count >= lengths[index] * stretch)
        {
            count = 0;
            index = (index + 1) % 8;
        }
        phase += 0.00713 + 0.0021 * index;
        if (phase >= 1.0)
            phase -= 1.0;
        const double tone = std::sin(6.283185307179586 * phase);
        const double a = 0.6 * tone + 0.4 * noise();
        const double b = 0.5 * tone + 0.5 * noise();
        const int kind = kinds[index];
        const double jump = count / 37 % 2 ? 1.9 : 0.01;
        left = kind == 0   ? 2.8 * a
               : kind == 1 ? 3e-4 * a
               : kind == 2 ? jump * a
               : kind == 3 ? 0.0
                           : 0.7 * tone;
        right = kind == 0 ? 2.2 * b : kind == 1 ? 2e-4 * b : left;
    }

  private:
    double noise()
    {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return rng * (2.0 / 4294967296.0) - 1.0;
    }

    uint32_t rng;
    int stretch;
    int index = 0;
    int count = 0;
    double phase = 0.0;
};

std::vector<double> decimate(SimdPath path, int factor)
{
    qvp::Decimator d;
    d.prepare(factor);
    Stimulus in(0x1234567u, 300 * factor);
    std::vector<double> out;
    double buffer[qvp::Decimator::maxFactor];
    withSimdPath(path,
                 [&](auto on)
                 {
                     for (int i = 0; i < 9000; ++i)
                     {
                         if (i == 5000)
                             d.clear();
                         for (int k = 0; k < factor; ++k)
                         {
                             double unused;
                             in.next(buffer[k], unused);
                         }
                         out.push_back(d.process(on, buffer));
                     }
                 });
    return out;
}

// Limiter settings per quarter of the run: on/off and the ceiling in dB.
struct LimiterPlan
{
    bool on[4];
    double ceilingDb[4];
};

std::vector<double> limit(SimdPath path, double rate, LimiterPlan plan)
{
    qvp::TruePeakLimiter limiter;
    limiter.prepare(rate);
    const int n = 24000;
    Stimulus in(0xBADC0DEu, 700);
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
    {
        if (i % (n / 4) == 0)
            limiter.setParams(plan.on[i / (n / 4)], plan.ceilingDb[i / (n / 4)]);
        if (i == 2 * n / 3)
            limiter.reset();
        double l, r;
        in.next(l, r);
        qvp::test::processOnPath(path, limiter, l, r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

std::vector<double> reverberate(SimdPath path, double rate, double firstDecay)
{
    qvp::Reverb reverb;
    reverb.prepare(rate);
    // The long silence (units 4 to 11) outlasts the first settings' tail, so
    // the reverb switches itself off and wakes again. With the slower of the
    // two decays the lines, not the diffusers, are the last to fall silent.
    const qvp::ReverbParams settings[] = {{0.3, firstDecay, 0.2, 40.0, 0.0, 0.0},
                                          {1.0, 6.0, 1.0, 500.0, 0.08, -6.0},
                                          {0.0, 0.4, 0.6, 220.0, 0.01, 3.0}};
    const int unit = static_cast<int>((0.13 + firstDecay * 0.4) * rate);
    const int n = 17 * unit;
    Stimulus in(0xC0FFEEu, unit);
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
    {
        if (i == 0 || i == 12 * unit || i == 14 * unit)
            reverb.set(settings[i == 0 ? 0 : i == 12 * unit ? 1 : 2]);
        if (i == 25 * unit / 2 || i == 31 * unit / 2)
            reverb.reset();
        double l, r, outL, outR;
        in.next(l, r);
        qvp::test::processOnPath(path, reverb, 0.7, 0.5 * (l - r), 0.9, l, r, 0.3 * r, 0.2 * l, outL, outR);
        out.push_back(outL);
        out.push_back(outR);
    }
    return out;
}

std::vector<double> chorus(SimdPath path, double rate)
{
    qvp::BassChorus c;
    c.prepare(rate);
    const double amounts[] = {1.0, 0.35, 0.0, 0.8};
    const int n = 48000;
    Stimulus in(0xFACADEu, static_cast<int>(0.04 * rate));
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
    {
        if (i % (n / 4) == 0)
        {
            c.setAmount(amounts[i / (n / 4)]);
            if (amounts[i / (n / 4)] == 0.0)
                c.snap(); // off exactly
        }
        // A reset and a new start in the middle of a sound.
        if (i == 37 * n / 48)
            c.reset();
        if (i == 47 * n / 96)
            c.prepare(rate);
        double l, r;
        in.next(l, r);
        c.stepAmount();
        qvp::test::processOnPath(path, c, l, r);
        out.push_back(l);
        out.push_back(r);
    }
    return out;
}

std::vector<double> chain(SimdPath path)
{
    const double rate = 48000.0;
    qvp::EffectsChain fx;
    fx.prepare(rate);
    qvp::EngineParams p;
    p.parts[0] = {true, 0, -3.0, 30.0, 0.4, 0.6};
    p.parts[1] = {true, 0, 2.0, 40.0, 0.3, 0.8};
    p.parts[2] = {true, 0, 0.0, 20.0, 0.0, 0.0};
    p.bass.chorus = 0.9;
    p.master.glue = 0.6;
    p.master.ceiling = -9.0;
    fx.setParams(p, true);
    const int n = 36000;
    Stimulus in(0xDEC0DEu, 1500);
    std::vector<double> out;
    float partLevel[3] = {};
    for (int i = 0; i < n; ++i)
    {
        if (i == n / 3)
        {
            p.reverb.size = 0.9;
            p.reverb.decay = 3.0;
            p.master.ceiling = -0.1;
            p.bass.chorus = 0.2;
            fx.setParams(p, false);
        }
        if (i == n / 2)
        {
            p.master.limiter = false;
            fx.setParams(p, false);
        }
        if (i == 2 * n / 3)
        {
            fx.reset();
            p.master.limiter = true;
            p.master.ceiling = -14.0;
            fx.setParams(p, true);
        }
        double l, r;
        in.next(l, r);
        const auto frame = qvp::test::processOnPath(path, fx, 0.5 * (l + r), l, r, 0.3 * l, 1.0, partLevel, nullptr, 0);
        out.push_back(frame.left);
        out.push_back(frame.right);
    }
    return out;
}

// A Bass sound that runs most of the voice: every stage of the run changes
// it through `vary` before its note event.
qvp::BassParams busyBass()
{
    qvp::BassParams p;
    p.osc1Shape = 2.0;
    p.osc1Level = 0.8;
    p.unison = 7;
    p.detune = 30.0;
    p.width = 1.0;
    p.osc2Level = 0.3;
    p.osc2Transpose = 7.0;
    p.fm = 0.3;
    p.noise = 0.1;
    p.punch = 12.0;
    p.glide = 0.02;
    p.filterType = 0;
    p.cutoff = 700.0;
    p.resonance = 0.75;
    p.filterDrive = 0.7;
    p.filterEnv = 0.6;
    p.ampRelease = 0.005;
    p.filterRelease = 0.005;
    p.lfoCutoff = 1.5;
    p.lfoPitch = 0.3;
    p.distType = 1;
    p.dist = 0.6;
    return p;
}

using Vary = void (*)(qvp::BassParams&, int stage);

// Rendered as the engine does: one base-rate sample at a time through the
// voice's two decimators, the bend and modulation written every sample.
// Stages: note, legato note, release, silence, and again; a reset mid-note.
// Counts the frames a voice runs it after.
struct CountingHook final : qvp::FrameHook
{
    double frames = 0.0;
    void frame() noexcept override { frames += 1.0; }
};

// With `hooked`, the hook's running count follows each output pair.
std::vector<double> bass(SimdPath path, double rate, int factor, int iterations, qvp::BassParams p, Vary vary,
                         bool hooked = false)
{
    CountingHook hook;
    qvp::test::BassRig rig(rate, factor, p, iterations, path);
    auto& voice = rig.voice;
    voice.lfoIncrement = 5.0 / rate;
    const int stageLength = static_cast<int>(0.025 * rate);
    const int notes[] = {33, 40, 0, 0, 28, 45, 0, 0, 50, 31, 0, 0};
    std::vector<double> out;
    for (int stage = 0; stage < 12; ++stage)
    {
        vary(p, stage);
        voice.setParams(p);
        if (stage % 4 == 2)
            voice.release();
        else if (stage % 4 < 2)
            voice.noteOn(notes[stage], 70 + 5 * stage, stage % 4 == 1);
        if (stage == 9)
        {
            voice.resetState();
            rig.left.clear();
            rig.right.clear();
            rig.tail = 0;
            voice.noteOn(notes[stage], 90, false);
        }
        for (int i = 0; i < stageLength; ++i)
        {
            voice.bendSemis = 0.4 * std::sin(0.0011 * i);
            voice.modOctaves = 0.3 * stage / 12.0;
            double l, r;
            withSimdPath(path, [&](auto on)
                         { voice.renderSample(on, rig.left, rig.right, rig.tail, l, r, hooked ? &hook : nullptr); });
            out.push_back(l);
            out.push_back(r);
            if (hooked)
                out.push_back(hook.frames);
        }
    }
    return out;
}

// Both oscillators through their shape segments.
void sweepShape(qvp::BassParams& p, int stage)
{
    const double shapes[] = {0.0, 0.4, 1.0, 1.3, 2.0, 2.5, 3.0, 2.9, 0.7, 1.7, 2.2, 0.1};
    p.osc1Shape = shapes[stage];
    p.osc2Shape = shapes[(stage + 5) % 12];
    p.osc1PulseWidth = 0.2 + 0.05 * stage;
    p.fm = stage % 3 == 0 ? 0.0 : 0.4;
}

// The plain saw throughout, notes retriggered while the last one still
// sounds, phase modulation in the last stages.
void sweepFm(qvp::BassParams& p, int stage)
{
    p.fm = stage >= 10 ? 0.4 : 0.0;
}

// Every filter type and distortion type in turn.
void sweepFilters(qvp::BassParams& p, int stage)
{
    sweepShape(p, stage);
    p.filterType = stage / 2 % 6;
    p.distType = stage % 4;
    p.width = stage < 6 ? 0.6 : 1.0;
}

// Other copy counts, mono and stereo; more copies during a legato note, so
// the copies beyond a partial register keep their phases.
void sweepUnison(qvp::BassParams& p, int stage)
{
    sweepShape(p, stage);
    const int counts[] = {1, 1, 1, 1, 5, 7, 7, 7, 3, 2, 2, 2};
    p.unison = counts[stage];
    p.width = stage < 8 ? 0.0 : 0.8;
}

// Shape, heat and tone through their ranges, notes retriggered while the
// last one sounds (the click offset), a release into silence.
std::vector<double> sub(SimdPath path, double rate, int factor)
{
    qvp::SubVoice voice;
    qvp::Decimator decimator;
    int tail = 0;
    decimator.prepare(factor);
    voice.setRate(rate, factor);
    const int stageLength = static_cast<int>(0.02 * rate);
    std::vector<double> out;
    for (int stage = 0; stage < 8; ++stage)
    {
        qvp::SubParams p;
        p.shape = stage * 0.14;
        p.heat = (7 - stage) * 0.14;
        p.tone = stage % 3 == 0 ? 20000.0 : 150.0 + 400.0 * stage;
        p.punch = 12.0;
        voice.setParams(p);
        if (stage == 6)
            voice.release();
        else if (stage < 6)
            voice.noteOn(28 + 5 * stage, 60 + 8 * stage, false);
        for (int i = 0; i < stageLength; ++i)
        {
            voice.bendSemis = 0.3 * std::sin(0.0013 * i);
            out.push_back(withSimdPath(path, [&](auto on) { return voice.renderSample(on, decimator, tail); }));
        }
    }
    return out;
}

// The acid ladder alone with an input far beyond its tanh's rational range
// in both directions, its coefficient through all three solve regimes and
// its feedback from none to full.
std::vector<double> diodeLadder(SimdPath path, int iterations)
{
    qvp::DiodeLadder ladder;
    ladder.setRate(192000.0, 130.0);
    Stimulus input(11, 400);
    std::vector<double> out;
    for (int i = 0; i < 12000; ++i)
    {
        double left, right;
        input.next(left, right);
        const double g = 0.02 + 0.6 * (0.5 + 0.5 * std::sin(0.0011 * i));
        const double k = 17.204 * (i / 3000) / 3.0;
#if QVP_HAS_AVX2_PATH
        if (path == SimdPath::avx2)
        {
            out.push_back(ladder.processWide(3.0 * left, g, k, iterations));
            continue;
        }
#endif
        out.push_back(ladder.process(3.0 * left, g, k, iterations));
    }
    return out;
}

struct WideCase
{
    std::string name;
    int channels;
    std::function<std::vector<double>(SimdPath)> render;
};

std::vector<WideCase> wideCases()
{
    std::vector<WideCase> cases;
    for (const int factor : {2, 4, 8, 16})
        cases.push_back({"DecimatorBy" + std::to_string(factor), 1,
                         [factor](SimdPath path) { return decimate(path, factor); }});
    cases.push_back({"LimiterWorkingHard", 2, [](SimdPath path) {
                         return limit(path, 48000.0, {{true, true, true, true}, {-0.3, -12.0, -24.0, -3.0}});
                     }});
    cases.push_back({"LimiterOnAndOffAtHighRate", 2, [](SimdPath path) {
                         return limit(path, 192000.0, {{false, true, false, true}, {-6.0, -18.0, 0.0, -0.1}});
                     }});
    cases.push_back({"Reverb", 2, [](SimdPath path) { return reverberate(path, 48000.0, 0.6); }});
    cases.push_back({"ReverbAt96k", 2, [](SimdPath path) { return reverberate(path, 96000.0, 0.15); }});
    cases.push_back({"Chorus", 2, [](SimdPath path) { return chorus(path, 48000.0); }});
    cases.push_back({"ChorusAt44k", 2, [](SimdPath path) { return chorus(path, 44100.0); }});
    cases.push_back({"EffectsChain", 2, [](SimdPath path) { return chain(path); }});
    cases.push_back({"BassWideUnisonLadder", 2,
                     [](SimdPath path) { return bass(path, 48000.0, 4, 1, busyBass(), sweepShape); }});
    cases.push_back({"BassWideUnisonEveryFilter", 2,
                     [](SimdPath path) { return bass(path, 44100.0, 8, 2, busyBass(), sweepFilters); }});
    cases.push_back({"BassDefaultSoundOneCopy", 2,
                     [](SimdPath path) { return bass(path, 48000.0, 4, 1, qvp::BassParams{}, sweepFm); }});
    cases.push_back({"BassDefaultSoundOneCopyHooked", 3, [](SimdPath path) {
                         return bass(path, 48000.0, 4, 1, qvp::BassParams{}, sweepFm, true);
                     }});
    cases.push_back({"BassOneCopyDriven", 2,
                     [](SimdPath path)
                     {
                         qvp::BassParams p;
                         p.dist = 0.5;
                         return bass(path, 48000.0, 4, 1, p, sweepFm);
                     }});
    cases.push_back({"BassOneCopyNoise", 2,
                     [](SimdPath path)
                     {
                         qvp::BassParams p;
                         p.noise = 0.2;
                         return bass(path, 48000.0, 4, 1, p, sweepFm);
                     }});
    cases.push_back({"BassFewerCopiesBy16", 2,
                     [](SimdPath path) { return bass(path, 22050.0, 16, 2, busyBass(), sweepUnison); }});
    cases.push_back({"BassFewerCopiesBy2", 2,
                     [](SimdPath path) { return bass(path, 96000.0, 2, 1, busyBass(), sweepUnison); }});
    cases.push_back({"DiodeLadder", 1, [](SimdPath path) { return diodeLadder(path, 1); }});
    cases.push_back({"DiodeLadderTwoIterations", 1, [](SimdPath path) { return diodeLadder(path, 2); }});
    cases.push_back({"AcidVoiceAhead", 1,
                     [](SimdPath path) { return qvp::test::acidVoiceRun(path, true, 48000.0, 4, 1); }});
    cases.push_back({"AcidVoiceBy8", 1,
                     [](SimdPath path) { return qvp::test::acidVoiceRun(path, false, 44100.0, 8, 2); }});
    cases.push_back({"SubVoiceBy4", 1, [](SimdPath path) { return sub(path, 48000.0, 4); }});
    cases.push_back({"SubVoiceBy16", 1, [](SimdPath path) { return sub(path, 22050.0, 16); }});
    return cases;
}

// Rows print as their names.
void PrintTo(const WideCase& c, std::ostream* os)
{
    *os << c.name;
}

class WidePath : public ::testing::TestWithParam<WideCase>
{
};

TEST_P(WidePath, GivesThePlainPathsDoublesBitForBit)
{
    if (!qvp::cpuRunsAvx2())
        GTEST_SKIP() << "no avx2 path on this build or CPU";
    const WideCase& c = GetParam();
    qvp::test::FlushDenormals ftz;
    const std::vector<double> plain = c.render(SimdPath::plain);
    const std::vector<double> wide = c.render(SimdPath::avx2);
    ASSERT_EQ(plain.size(), wide.size());
    bool sounding = false;
    for (const double x : plain)
        sounding = sounding || x != 0.0;
    ASSERT_TRUE(sounding) << "the run never makes a sound, so it compares nothing";
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_EQ(std::memcmp(&plain[i], &wide[i], sizeof(double)), 0)
            << "sample " << i / c.channels
            << (c.channels == 1       ? ""
                : i % c.channels == 0 ? " left"
                : i % c.channels == 1 ? " right"
                                      : " frames run")
            << " is " << std::setprecision(17) << wide[i] << " on the avx2 path, " << plain[i]
            << " on the plain path";
}

std::string caseName(const ::testing::TestParamInfo<WideCase>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P(Components, WidePath, ::testing::ValuesIn(wideCases()), caseName);

} // namespace
