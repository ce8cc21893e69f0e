#include "tests/engine/AcidVoiceRun.h"
#include "tests/engine/EngineHarness.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using qvp::test::EngineHarness;

// Frequency of the strongest partial between lo and hi Hz (Goertzel scan of
// the Hann-windowed signal, coarse then fine).
double strongestFrequency(const std::vector<float>& x, double rate, double lo, double hi)
{
    std::vector<double> w(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * i / (x.size() - 1)));
    auto power = [&](double f) {
        const double c = 2.0 * std::cos(2.0 * M_PI * f / rate);
        double s1 = 0.0, s2 = 0.0;
        for (double v : w)
        {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return s1 * s1 + s2 * s2 - c * s1 * s2;
    };
    auto scan = [&](double from, double to, double step) {
        double best = from, bestPower = -1.0;
        for (double f = from; f <= to; f += step)
            if (const double p = power(f); p > bestPower)
            {
                bestPower = p;
                best = f;
            }
        return best;
    };
    const double coarse = scan(lo, hi, 1.0);
    return scan(coarse - 1.0, coarse + 1.0, 0.02);
}

void setPlainSaw(qvp::EngineParams& p)
{
    p.acid.resonance = 0.0;
    p.acid.envMod = 0.0;
    p.acid.cutoff = 3000.0;
    p.acid.hold = 20.0;
}

TEST(AcidVoice, PlaysThePitchOfTheNoteAtEveryQualityAndRate)
{
    const struct
    {
        double rate;
        int quality;
        int note;
        double transpose;
    } cases[] = {{48000.0, 0, 45, 0.0}, {48000.0, 1, 45, 0.0}, {48000.0, 2, 45, 0.0},
                 {44100.0, 1, 57, -12.0}, {96000.0, 1, 33, 12.0}, {192000.0, 0, 45, 0.0}};
    for (const auto& c : cases)
    {
        EngineHarness h(c.rate, c.quality);
        setPlainSaw(h.params);
        h.params.acid.transpose = c.transpose;
        h.apply();
        h.noteOn(c.note);
        h.render(static_cast<int>(0.05 * c.rate));
        const auto x = h.render(static_cast<int>(0.5 * c.rate));
        EXPECT_NEAR(strongestFrequency(x, c.rate, 100.0, 120.0), 110.0, 0.2)
            << c.rate << " Hz, quality " << c.quality;
    }
}

// Amplitude of the partial at f Hz (Hann-windowed single-bin transform).
double partialAmplitude(const std::vector<double>& x, double f, double rate)
{
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (x.size() - 1));
        re += w * x[i] * std::cos(2.0 * M_PI * f * i / rate);
        im += w * x[i] * std::sin(2.0 * M_PI * f * i / rate);
        windowSum += w;
    }
    return 2.0 * std::hypot(re, im) / windowSum;
}

// The sub-oscillator is a square an octave down at 0.62 of full level
// against the saw's 0.95, its flip at the saw's wrap band-limited like the
// saw's jump. At Eco (2x at 48 kHz) a plain step would fold its partials
// near the inner rate back into the bass: the sub heard alone (the same
// note with and without it) has no partial off its own harmonic series
// above -90 dB.
TEST(AcidVoice, SubOscillatorIsAnOctaveDownSquareWithoutAliasing)
{
    const double rate = 48000.0;
    auto play = [rate](double subOsc)
    {
        EngineHarness h(rate, 0);
        setPlainSaw(h.params);
        h.params.acid.accent = 0.0;
        h.params.acid.subOsc = subOsc;
        h.engine.reset();
        h.apply();
        h.noteOn(45, 100); // 110 Hz, the sub at 55 Hz
        h.render(4800);
        const auto x = h.render(48000);
        return std::vector<double>(x.begin(), x.end());
    };
    const auto saw = play(0.0), both = play(1.0);
    std::vector<double> sub(saw.size());
    for (size_t i = 0; i < sub.size(); ++i)
        sub[i] = both[i] - saw[i];

    // Square and saw fundamentals (4 / pi x 0.62 against 2 / pi x 0.95),
    // after the 30 Hz high-pass (0.878 at 55 Hz, 0.965 at 110 Hz).
    const double subLevel = partialAmplitude(both, 55.0, rate);
    EXPECT_NEAR(subLevel / partialAmplitude(both, 110.0, rate), 2.0 * 0.62 / 0.95 * 0.878 / 0.965, 0.06);

    // Partials near the inner rate (96 kHz) fold to |k x 55 - 96000| Hz.
    double worst = 0.0, worstHz = 0.0;
    for (int k = 1701; k < 1791; k += 2)
    {
        const double hz = std::fabs(k * 55.0 - 2.0 * rate);
        if (hz < 20.0 || std::fabs(std::remainder(hz, 55.0)) < 5.0)
            continue;
        const double level = partialAmplitude(sub, hz, rate);
        if (level > worst)
            worst = level, worstHz = hz;
    }
    EXPECT_LT(20.0 * std::log10(worst / subLevel), -90.0) << "at " << worstHz << " Hz";
}

// Seconds from a legato note-on until the pitch is within 1 % of the slide.
double slideSeconds(EngineHarness& h, double rate)
{
    h.noteOn(48);
    h.render(static_cast<int>(0.05 * rate));
    h.noteOn(60);
    int samples = 0;
    while (h.engine.acid.pitch < 59.88 && samples < static_cast<int>(rate))
    {
        h.render(1);
        ++samples;
    }
    h.noteOff(60);
    h.noteOff(48);
    return samples / rate;
}

TEST(AcidVoice, SlideTimeInSecondsDoesNotDependOnTheHostRate)
{
    // The same engine and the same knobs across a rate change: no time
    // computed for the old rate may survive.
    EngineHarness h(44100.0, 1);
    h.params.acid.slideTime = 0.2;
    h.apply();
    const double at44 = slideSeconds(h, 44100.0);
    h.engine.prepare(96000.0, 256);
    h.apply();
    const double at96 = slideSeconds(h, 96000.0);
    // 1 % of the way is reached after ln(100) time constants of slide / 3.
    EXPECT_NEAR(at44, 0.2 / 3.0 * std::log(100.0), 2.0 / 44100.0);
    EXPECT_NEAR(at96, at44, 2.0 / 44100.0);
}

TEST(AcidVoice, ConsecutiveAccentsOpenTheFilterFurther)
{
    EngineHarness h;
    h.params.acid.accent = 1.0;
    h.apply();
    // Peak cutoff of a 16th note at 120 bpm (125 ms, gate for 100 ms).
    auto notePeak = [&](int velocity) {
        double peak = 0.0;
        h.noteOn(45, velocity);
        h.renderEach(4800, [&](int) { peak = std::max(peak, h.engine.acid.cutoffHz); });
        h.noteOff(45);
        h.render(1200);
        return peak;
    };
    const double first = notePeak(127);
    const double second = notePeak(127);
    const double third = notePeak(127);
    EXPECT_GT(second, first * 1.05);
    EXPECT_GT(third, second);

    EngineHarness fresh;
    fresh.params.acid.accent = 1.0;
    fresh.apply();
    fresh.noteOn(45, 60);
    double plain = 0.0;
    fresh.renderEach(4800, [&](int) { plain = std::max(plain, fresh.engine.acid.cutoffHz); });
    EXPECT_LT(plain, first);
}

TEST(AcidVoice, AccentedAttackLastsThreeMilliseconds)
{
    EngineHarness h;
    h.params.acid.attack = 0.1;
    h.apply();
    h.noteOn(45, 127);
    int samples = 0;
    while (h.engine.acid.attacking && samples < 48000)
    {
        h.render(1);
        ++samples;
    }
    EXPECT_NEAR(samples, 144, 2);
}

TEST(AcidVoice, HoldAtTwentySecondsKeepsFullLevel)
{
    EngineHarness h;
    h.params.acid.hold = 20.0;
    h.apply();
    h.noteOn(45);
    h.render(48000);
    EXPECT_EQ(h.engine.acid.ampEnv, 1.0);
}

TEST(AcidVoice, CutoffStaysInsideItsLimits)
{
    for (const double cutoff : {1.0, 20000.0})
    {
        EngineHarness h;
        h.params.acid.cutoff = cutoff;
        h.params.acid.envMod = cutoff > 100.0 ? 1.0 : 0.0;
        h.params.acid.keyTrack = cutoff > 100.0 ? 1.0 : 0.0;
        h.params.acid.accent = 1.0;
        h.apply();
        h.noteOn(cutoff > 100.0 ? 120 : 10, 127);
        double lo = 1e9, hi = 0.0;
        h.renderEach(4800, [&](int) {
            lo = std::min(lo, h.engine.acid.cutoffHz);
            hi = std::max(hi, h.engine.acid.cutoffHz);
        });
        EXPECT_GE(lo, 16.0);
        EXPECT_LE(hi, 18000.0);
    }
}

TEST(AcidVoice, ParksAfterReleaseAndTheEngineFallsIdleWithExactZeros)
{
    EngineHarness h;
    h.noteOn(45, 127);
    h.render(4800);
    h.noteOff(45);
    int toPark = 0;
    while (h.engine.acid.active() && toPark < 96000)
    {
        h.render(1);
        ++toPark;
    }
    // Release of 12 ms, then 64 quiet samples at most 0.4 s later.
    EXPECT_LT(toPark, static_cast<int>(0.45 * 48000));
    h.render(4 * 48000); // filter envelope and accent charge run down
    const auto tail = h.render(512);
    EXPECT_TRUE(h.engine.idleLast);
    for (float v : tail)
        ASSERT_EQ(v, 0.0f);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(h.engine.partLevel[p], 0.0f);
}

TEST(AcidVoice, DistortionTypeChangeFadesOutWaitsAndFadesIn)
{
    EngineHarness h;
    h.params.acid.dist = 0.6;
    h.params.acid.distType = 0;
    h.apply();
    h.noteOn(45);
    h.render(2400);
    h.params.acid.distType = 3;
    h.apply();
    int fadeOut = 0, wait = 0;
    h.renderEach(4800, [&](int) {
        const int s = h.engine.acid.typeFadeState;
        fadeOut += s == 1;
        wait += s == 2;
    });
    EXPECT_EQ(h.engine.acid.activeDistType, 3);
    EXPECT_EQ(h.engine.acid.typeFadeState, 0);
    EXPECT_NEAR(fadeOut, 144, 2);
    EXPECT_NEAR(wait, 288, 2);

    // While silent the change is immediate.
    h.noteOff(45);
    h.render(48000);
    h.params.acid.distType = 1;
    h.apply();
    EXPECT_EQ(h.engine.acid.activeDistType, 1);
}

// The voice's own guard restarts only that voice: the Sub, playing the same
// note, keeps sounding (the engine's output guard would reset everything).
TEST(AcidVoice, NonFiniteFilterStateRestartsTheVoiceSilently)
{
    EngineHarness h;
    h.params.parts[2].on = true;
    h.apply();
    h.noteOn(45);
    h.render(480);
    h.engine.acid.ladder.s2 = std::numeric_limits<double>::infinity();
    const auto out = h.render(480);
    for (float v : out)
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_FALSE(h.engine.acid.gate);
    EXPECT_TRUE(h.engine.acid.ladder.stateFinite());
    EXPECT_TRUE(h.engine.sub.isActive());
    EXPECT_EQ(h.engine.held[2].count, 1);
    const auto later = h.render(480);
    EXPECT_GT(*std::max_element(later.begin(), later.end()), 0.05f);
}
// The engine renders the voice ahead, finishing and decimating each sample
// while the next ones solve their filters; the results must be render()'s,
// bit for bit, whatever happens between and inside the chunks.
TEST(AcidVoice, RenderingAheadGivesTheSamplesOfTheDirectRender)
{
    const struct
    {
        double rate;
        int factor;
        int iterations;
    } cases[] = {{48000.0, 4, 1}, {44100.0, 2, 1}, {48000.0, 8, 2}, {192000.0, 1, 1}};
    qvp::test::FlushDenormals ftz;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, factor " << c.factor);
        const auto direct = qvp::test::acidVoiceRun(qvp::chosenSimdPath(), false, c.rate, c.factor, c.iterations);
        const auto ahead = qvp::test::acidVoiceRun(qvp::chosenSimdPath(), true, c.rate, c.factor, c.iterations);
        ASSERT_EQ(direct.size(), ahead.size());
        size_t sounding = 0;
        for (size_t i = 0; i < direct.size(); ++i)
        {
            sounding += direct[i] != 0.0;
            ASSERT_EQ(std::memcmp(&direct[i], &ahead[i], sizeof(double)), 0)
                << "sample " << i << ": " << ahead[i] << " ahead, " << direct[i] << " direct";
        }
        EXPECT_GT(sounding, direct.size() / 4);
    }
}
} // namespace
