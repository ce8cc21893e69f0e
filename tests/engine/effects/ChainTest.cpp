#include "engine/effects/EffectsChain.h"

#include "tests/engine/ChainParams.h"
#include "tests/engine/EngineHarness.h"
#include "tests/engine/FlushDenormals.h"
#include "tests/engine/SignalMeasures.h"
#include "tests/engine/ChosenPath.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
using qvp::test::rms;
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

using qvp::test::neutralParams;

struct Parts
{
    double acid = 0.0, bassLeft = 0.0, bassRight = 0.0, sub = 0.0;
};

struct ChainRun
{
    std::vector<double> left, right;
};

struct ChainFixture : ::testing::Test
{
    qvp::test::FlushDenormals ftz;
    qvp::EffectsChain chain;
    float meters[3] = {};

    void start(const qvp::EngineParams& p)
    {
        chain.prepare(kRate);
        chain.setParams(p, true);
    }

    ChainRun run(int n, const std::function<Parts(int)>& source)
    {
        ChainRun r;
        for (int i = 0; i < n; ++i)
        {
            const Parts s = source(i);
            const auto f = qvp::test::processOnChosenPath(chain, s.acid, s.bassLeft, s.bassRight, s.sub, 1.0, meters, nullptr, 0);
            r.left.push_back(f.left);
            r.right.push_back(f.right);
        }
        return r;
    }
};

double sine(double hz, int i)
{
    return std::sin(2.0 * kPi * hz * i / kRate);
}
} // namespace

TEST_F(ChainFixture, NeutralSettingsAreAPureDelayOfTheMix)
{
    start(neutralParams());
    const int lag = chain.latencySamples();
    ASSERT_EQ(lag, 65);
    // Loud enough to be limited if the limiter or the glue were at work.
    auto acid = [](int i) { return 1.7 * sine(97.0, i) + 0.4 * sine(3100.0, i); };
    const auto out = run(4000, [&](int i) { return Parts{acid(i), 0.0, 0.0, 0.0}; });
    for (int i = lag; i < 4000; ++i)
    {
        ASSERT_EQ(out.left[i], acid(i - lag)) << i;
        ASSERT_EQ(out.right[i], acid(i - lag)) << i;
    }
    EXPECT_EQ(chain.glueReductionDb(), 0.0);
}

TEST_F(ChainFixture, OutputGainDoesWhatItsDecibelsSay)
{
    for (double db : {-18.0, -3.0, 0.0, 6.0, 12.0})
    {
        auto p = neutralParams();
        p.master.output = db;
        start(p);
        const auto out = run(9600, [](int i) { return Parts{0.0, 0.0, 0.0, 0.1 * sine(440.0, i)}; });
        // The sub joins both sides with its 0.71 trim.
        const double expected = 0.1 * 0.71 * std::sqrt(0.5) * std::pow(10.0, db / 20.0);
        EXPECT_NEAR(rms(out.left, 4800) / expected, 1.0, 2e-3) << db;
        EXPECT_EQ(out.left, out.right) << db;
    }
}

TEST_F(ChainFixture, MonoBelowNarrowsOnlyBelowItsCorner)
{
    struct Case
    {
        double hz;
        double minGain, maxGain;
    };
    // Side-only bass (left = -right) against a 120 Hz corner.
    for (const Case c : {Case{30.0, 0.0, 0.08}, Case{60.0, 0.0, 0.3}, Case{2000.0, 0.995, 1.005}})
    {
        auto p = neutralParams();
        p.master.monoBelow = 120.0;
        start(p);
        const auto out = run(24000,
                             [&](int i)
                             {
                                 const double s = 0.5 * sine(c.hz, i);
                                 return Parts{0.0, s, -s, 0.0};
                             });
        std::vector<double> side(out.left.size()), mid(out.left.size());
        for (size_t i = 0; i < side.size(); ++i)
        {
            side[i] = 0.5 * (out.left[i] - out.right[i]);
            mid[i] = 0.5 * (out.left[i] + out.right[i]);
        }
        const double gain = rms(side, 12000) / (0.5 * 0.63 * std::sqrt(0.5));
        EXPECT_GE(gain, c.minGain) << c.hz;
        EXPECT_LE(gain, c.maxGain) << c.hz;
        EXPECT_LT(rms(mid, 12000), 1e-12) << c.hz;
    }
}

TEST_F(ChainFixture, GlueFollowsItsStaticCurve)
{
    // Amount 1: threshold -24 dB, ratio 4.2, make-up 4.5 dB, 9 dB soft knee, on
    // a detector that reads a full-scale sine as 0 dB.
    auto expectedGainDb = [](double levelDb)
    {
        const double over = levelDb + 24.0, slope = 1.0 - 1.0 / 4.2;
        const double t = over <= -4.5  ? 0.0
                         : over >= 4.5 ? slope * over
                                       : slope * (over + 4.5) * (over + 4.5) / 18.0;
        return 4.5 - t;
    };
    for (double levelDb : {-40.0, -24.0, -12.0, 0.0})
    {
        auto p = neutralParams();
        p.master.glue = 1.0;
        start(p);
        const double amp = std::pow(10.0, levelDb / 20.0);
        const auto out = run(48000, [&](int i) { return Parts{amp * sine(1000.0, i), 0.0, 0.0, 0.0}; });
        const double gainDb = 20.0 * std::log10(rms(out.left, 36000) / (amp * std::sqrt(0.5)));
        EXPECT_NEAR(gainDb, expectedGainDb(levelDb), 0.35) << levelDb;
    }
}

TEST_F(ChainFixture, ChorusWidensOnlyAboveItsCorner)
{
    auto p = neutralParams();
    p.bass.chorus = 1.0;
    for (double hz : {40.0, 2000.0})
    {
        start(p);
        const auto out = run(24000,
                             [&](int i)
                             {
                                 const double s = 0.5 * sine(hz, i);
                                 return Parts{0.0, s, s, 0.0};
                             });
        std::vector<double> side(out.left.size());
        for (size_t i = 0; i < side.size(); ++i)
            side[i] = 0.5 * (out.left[i] - out.right[i]);
        const double width = rms(side, 12000) / rms(out.left, 12000);
        if (hz < 220.0)
            EXPECT_LT(width, 0.05) << hz;
        else
            EXPECT_GT(width, 0.2) << hz;
    }
}

TEST_F(ChainFixture, GoesQuietAfterSoundAndOutputsExactZeros)
{
    auto p = neutralParams();
    p.bass.chorus = 0.5;
    p.parts[0].lowCut = 80.0;
    p.parts[1].lowCut = 60.0;
    p.master.monoBelow = 100.0;
    p.master.glue = 0.6;
    p.master.limiter = true;
    p.master.ceiling = -1.0;
    start(p);
    EXPECT_TRUE(chain.isQuiet());
    run(9600,
        [](int i) {
            return Parts{sine(110.0, i), 0.8 * sine(55.0, i), 0.7 * sine(55.5, i), 0.9 * sine(41.0, i)};
        });
    EXPECT_FALSE(chain.isQuiet());
    EXPECT_GT(meters[1], 0.0f);
    const auto out = run(3 * 48000, [](int) { return Parts{}; });
    EXPECT_TRUE(chain.isQuiet());
    EXPECT_EQ(out.left.back(), 0.0);
    EXPECT_EQ(out.right.back(), 0.0);
    EXPECT_EQ(chain.limiterGain(), 1.0);

    // Capture writes each part after its strip, at the given index.
    start(neutralParams());
    std::vector<float> capture[3] = {std::vector<float>(16), std::vector<float>(16), std::vector<float>(16)};
    float* const slots[3] = {capture[0].data(), capture[1].data(), capture[2].data()};
    qvp::test::processOnChosenPath(chain, 0.5, 0.5, 0.25, 0.5, 1.0, meters, slots, 10);
    EXPECT_EQ(capture[0][10], 0.5f);
    EXPECT_FLOAT_EQ(capture[1][10], 0.375f * 0.63f);
    EXPECT_FLOAT_EQ(capture[2][10], 0.5f * 0.71f);
    EXPECT_EQ(capture[0][9], 0.0f);
}

TEST_F(ChainFixture, SendsFeedDelayAndReverbButNeverFromTheSub)
{
    struct Case
    {
        int part; // 0 acid, 1 bass, 2 sub
        bool delay;
        bool expectTail;
    };
    const Case cases[] = {{0, true, true},  {1, true, true},  {2, true, false},
                          {0, false, true}, {1, false, true}, {2, false, false}};
    for (const Case c : cases)
    {
        auto p = neutralParams();
        p.delay = qvp::DelayParams{0.1, 0.0, 1.0, 0.0, 0.0, false};
        p.reverb = qvp::ReverbParams{0.5, 1.0, 0.6, 20.0, 0.0, 0.0};
        if (!c.delay)
            p.delay.level = -60.0;
        else
            p.reverb.level = -60.0;
        auto& part = p.parts[c.part];
        (c.delay ? part.delaySend : part.reverbSend) = 1.0;
        start(p);
        // A 20 ms burst, then silence; the tail is what follows 50 ms later.
        const auto out = run(24000,
                             [&](int i)
                             {
                                 const double s = i < 960 ? 0.5 * sine(440.0, i) : 0.0;
                                 Parts in;
                                 (c.part == 0 ? in.acid : c.part == 1 ? in.bassLeft : in.sub) = s;
                                 if (c.part == 1)
                                     in.bassRight = s;
                                 return in;
                             });
        double tail = 0.0;
        for (size_t i = 960 + 65 + 2400; i < out.left.size(); ++i)
            tail += out.left[i] * out.left[i] + out.right[i] * out.right[i];
        if (c.expectTail)
            EXPECT_GT(tail, 1.0) << c.part << (c.delay ? " delay" : " reverb");
        else
            EXPECT_EQ(tail, 0.0) << c.part << (c.delay ? " delay" : " reverb");
    }
}

// The engine's chunks go through processRun(), which skips blocks that it can
// tell will give exact silence: every run must give what process() gives
// sample by sample, and leave the chain in the same state. The script takes
// each skip to its edges: the bass just gone quiet (low-cut and chorus
// tails, a ringing mono-below filter), its part off and on again while its
// low cut rings, sends turned up from zero (a send at zero about to move)
// and back down (delay and reverb tails), mono-below off under a stereo bass,
// the output gain on its way to a new setting.
TEST(ChainRuns, GiveWhatSampleBySampleProcessingGives)
{
    qvp::test::FlushDenormals ftz;
    qvp::EngineParams p = neutralParams();
    p.parts[0].lowCut = 40.0;
    p.parts[1].lowCut = 25.0;
    p.bass.chorus = 0.7;
    p.master.monoBelow = 120.0;
    p.master.glue = 0.5;
    p.master.limiter = true;
    p.delay = qvp::DelayParams{0.1, 0.2, 0.6, 0.0, 0.0, true};
    p.reverb = qvp::ReverbParams{0.3, 0.4, 0.6, 220.0, 0.0, 0.0};
    qvp::EffectsChain byRun, bySample;
    for (auto* c : {&byRun, &bySample})
    {
        c->prepare(kRate);
        c->setParams(p, true);
    }
    struct Step
    {
        const char* what;
        int runs;
        bool bassPlays, othersPlay;
        std::function<void(qvp::EngineParams&)> change;
    };
    const auto same = [](qvp::EngineParams&) {};
    const Step script[] = {
        {"bass playing", 40, true, true, same},
        {"bass gone quiet", 1200, false, true, same},
        {"bass playing again, output turned down", 40, true, true, [](auto& q) { q.master.output = -6.0; }},
        {"bass part off while its low cut rings", 400, false, true,
         [](auto& q) { q.parts[1].level = -60.0; }},
        {"bass part on again, still quiet", 100, false, true, [](auto& q) { q.parts[1].level = 0.0; }},
        {"mono-below off, bass playing", 40, true, true, [](auto& q) { q.master.monoBelow = 20.0; }},
        {"delay send up from zero", 60, false, true, [](auto& q) { q.parts[0].delaySend = 0.5; }},
        {"delay send back to zero", 1500, false, true, [](auto& q) { q.parts[0].delaySend = 0.0; }},
        {"reverb send up from zero", 60, false, true, [](auto& q) { q.parts[0].reverbSend = 0.5; }},
        {"reverb send back to zero", 1500, false, true, [](auto& q) { q.parts[0].reverbSend = 0.0; }},
        {"low mono-below, bass playing", 40, true, true,
         [](auto& q)
         {
             q.master.monoBelow = 25.0;
             q.parts[1].lowCut = 20.0;
         }},
        {"everything quiet, mono-below ringing", 400, false, false, same},
    };
    constexpr int n = 64;
    float meterRun[3] = {}, meterSample[3] = {};
    std::vector<float> captureRun(3 * n), captureSample(3 * n);
    float* const rowsRun[3] = {captureRun.data(), captureRun.data() + n, captureRun.data() + 2 * n};
    float* const rowsSample[3] = {captureSample.data(), captureSample.data() + n,
                                  captureSample.data() + 2 * n};
    long t = 0;
    for (const Step& step : script)
    {
        step.change(p);
        byRun.setParams(p, false);
        bySample.setParams(p, false);
        for (int r = 0; r < step.runs; ++r)
        {
            double acid[n], bassL[n], bassR[n], sub[n];
            for (int k = 0; k < n; ++k, ++t)
            {
                const double phase = std::fmod(t * 110.0 / kRate, 1.0);
                acid[k] = step.othersPlay ? 0.6 * (2.0 * phase - 1.0) : 0.0;
                bassL[k] = step.bassPlays ? 0.5 * sine(55.0, static_cast<int>(t)) : 0.0;
                bassR[k] = step.bassPlays ? 0.45 * sine(55.3, static_cast<int>(t)) : 0.0;
                sub[k] = step.othersPlay ? 0.5 * sine(41.0, static_cast<int>(t)) : 0.0;
            }
            float leftRun[n], rightRun[n];
            ASSERT_EQ(qvp::test::processRunOnChosenPath(byRun, acid, bassL, bassR, sub, n, !step.bassPlays, meterRun, rowsRun, 0,
                                       leftRun, rightRun),
                      n);
            for (int k = 0; k < n; ++k)
            {
                const auto f =
                    qvp::test::processOnChosenPath(bySample, acid[k], bassL[k], bassR[k], sub[k], 1.0, meterSample, rowsSample, k);
                ASSERT_EQ(leftRun[k], static_cast<float>(f.left))
                    << step.what << ", run " << r << ", sample " << k;
                ASSERT_EQ(rightRun[k], static_cast<float>(f.right))
                    << step.what << ", run " << r << ", sample " << k;
            }
            ASSERT_EQ(captureRun, captureSample) << step.what << ", run " << r;
            for (int part = 0; part < 3; ++part)
                ASSERT_EQ(meterRun[part], meterSample[part]) << step.what << ", run " << r;
        }
    }

    // A run stops at the first output that is not finite (a part's infinity
    // reaches it through the limiter's look-ahead) and writes nothing there.
    constexpr int m = 200;
    std::vector<double> acid(m, 0.1), silence(m, 0.0);
    acid[10] = std::numeric_limits<double>::infinity();
    int firstBad = -1;
    for (int k = 0; k < m && firstBad < 0; ++k)
    {
        const auto f = qvp::test::processOnChosenPath(bySample, acid[k], 0.0, 0.0, 0.0, 1.0, meterSample, nullptr, 0);
        if (!std::isfinite(static_cast<float>(f.left)) || !std::isfinite(static_cast<float>(f.right)))
            firstBad = k;
    }
    ASSERT_GT(firstBad, 10);
    std::vector<float> left(m, 7.0f), right(m, 7.0f);
    EXPECT_EQ(qvp::test::processRunOnChosenPath(byRun, acid.data(), silence.data(), silence.data(), silence.data(), m, true, meterRun,
                               nullptr, 0, left.data(), right.data()),
              firstBad);
    EXPECT_EQ(left[static_cast<size_t>(firstBad)], 7.0f);
    EXPECT_EQ(right[static_cast<size_t>(firstBad)], 7.0f);
    EXPECT_NE(left[static_cast<size_t>(firstBad) - 1], 7.0f);
    // The meters as they stood after that sample: the bass one still decays
    // (the acid one holds the infinity's NaN).
    for (int part = 1; part < 3; ++part)
        EXPECT_EQ(meterRun[part], meterSample[part]) << part;
}

// ---------------------------------------------------------------------------
// The chain inside the whole instrument.

namespace
{
using qvp::test::EngineHarness;

// Master stages neutral except the limiter, which stays on at 0 dB.
void neutralMaster(qvp::EngineParams& p)
{
    p.master = qvp::MasterParams{20.0, 0.0, 0.0, true, 0.0};
    p.delay.level = -60.0;
    p.reverb.level = -60.0;
}
} // namespace

TEST(InstrumentChain, LatencyIsTheLookaheadPlusTheDecimatorsAtEveryRate)
{
    struct Case
    {
        double rate;
        int latency;
    };
    for (const Case c : {Case{44100.0, 101}, Case{48000.0, 105}, Case{96000.0, 155}, Case{192000.0, 255}})
    {
        EngineHarness h(c.rate, 1, 64);
        ASSERT_EQ(h.engine.latencySamples(), c.latency) << c.rate;
        // The voices' decimators lag by 40 samples; with the limiter on and not
        // limiting, the output is the captured part delayed by the rest exactly.
        neutralMaster(h.params);
        h.params.parts[0].level = -12.0;
        h.apply();
        h.noteOn(45);
        const int lookahead = c.latency - 40;
        std::vector<float> captured, out;
        for (int block = 0; block < 40; ++block)
        {
            float l[64], r[64];
            h.engine.render(l, r, 64, 0);
            captured.insert(captured.end(), h.engine.partBuffers[0].begin(),
                            h.engine.partBuffers[0].begin() + 64);
            out.insert(out.end(), l, l + 64);
        }
        double energy = 0.0;
        for (size_t i = 0; i < out.size(); ++i)
        {
            const float expected = i >= static_cast<size_t>(lookahead) ? captured[i - lookahead] : 0.0f;
            ASSERT_EQ(out[i], expected) << c.rate << " at " << i;
            energy += out[i] * out[i];
        }
        EXPECT_GT(energy, 1.0) << c.rate;
        EXPECT_EQ(h.engine.chain.limiterGain(), 1.0) << c.rate;
    }
}

TEST(InstrumentChain, NonFiniteAudioResetsTheEngineAndKeepsItsSettings)
{
    // Not a number, and a finite value too large for the host's floats.
    for (const double poison : {std::numeric_limits<double>::quiet_NaN(), 1e300})
    {
        SCOPED_TRACE(poison);
        EngineHarness h(48000.0, 1, 64);
        h.params.master.limiter = false;
        h.params.master.output = 3.0;
        h.params.parts[0].lowCut = 55.0;
        h.apply();
        h.noteOn(40);
        h.render(2048);
        const qvp::EngineParams before = h.engine.params;

        // Poison the acid path's decimator: the value travels through the whole chain.
        auto& decimator = h.engine.decimators[static_cast<size_t>(h.engine.quality)][0];
        std::fill(decimator.padLine.begin(), decimator.padLine.end(), poison);
        bool heardSilenceAfterReset = false;
        std::vector<float> l(4096), r(4096);
        h.engine.render(l.data(), r.data(), 4096, 0);
        for (size_t i = 0; i < l.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
            heardSilenceAfterReset |= i > 100 && l[i] == 0.0f;
        }
        EXPECT_TRUE(heardSilenceAfterReset);
        EXPECT_TRUE(h.engine.held[0].empty()); // the note was dropped by the reset
        EXPECT_EQ(h.engine.quality, 1);
        EXPECT_EQ(h.engine.params.master.output, before.master.output);
        EXPECT_EQ(h.engine.params.parts[0].lowCut, before.parts[0].lowCut);
        EXPECT_EQ(h.engine.params.acid.cutoff, before.acid.cutoff);

        // And it plays again.
        h.noteOn(40);
        const auto again = h.render(4096);
        float peak = 0.0f;
        for (float v : again)
        {
            ASSERT_TRUE(std::isfinite(v));
            peak = std::max(peak, std::fabs(v));
        }
        EXPECT_GT(peak, 0.05f);
    }
}

// All sound off in the middle of a block (no parameter update follows it)
// leaves nothing of the old sound in the delay, the reverb or the part's
// decimator: once the limiter's look-ahead has passed, the next note sounds
// exactly as on an engine that never played, its echoes included. Six and a
// half seconds of echoes wrap the delay's rings.
TEST(InstrumentChain, AllSoundOffClearsDelayReverbAndDecimator)
{
    auto settings = [](EngineHarness& h)
    {
        h.params = neutralParams();
        h.params.parts[1].on = h.params.parts[2].on = false;
        h.params.parts[0].delaySend = 0.7;
        h.params.parts[0].reverbSend = 0.5;
        h.params.delay.feedback = 0.8;
        h.params.delay.level = 0.0;
        h.params.reverb.decay = 8.0;
        h.params.acid.dist = 0.5;
        h.engine.reset(); // every smoother takes these values at once
        h.apply();
    };
    EngineHarness played(kRate, 1, 256), fresh(kRate, 1, 256);
    settings(played);
    settings(fresh);
    for (int note = 0; note < 26; ++note)
    {
        played.noteOn(45 + note % 5, 127);
        played.render(6000);
        played.noteOff(45 + note % 5);
        played.render(6000);
    }
    played.noteOn(45, 127);
    played.render(3000);
    for (EngineHarness* h : {&played, &fresh})
    {
        h->cc(120, 0);
        h->noteOn(40, 100);
    }
    const int n = static_cast<int>(kRate);
    const auto after = played.render(n);
    const auto reference = fresh.render(n);
    const int lookahead = 65;
    for (int i = lookahead; i < n; ++i)
        ASSERT_EQ(after[static_cast<size_t>(i)], reference[static_cast<size_t>(i)]) << "sample " << i;
    EXPECT_GT(rms(reference, static_cast<size_t>(0.2 * kRate)), 0.01);
}

// The output gain drives the limiter into reduction, so its release must
// also reach unity again, at high rates too, where one release step near
// unity rounds away.
TEST(InstrumentChain, EveryBlockSwitchesOffAfterTheSoundSoTheEngineIdles)
{
    for (const double rate : {48000.0, 176400.0, 192000.0})
    {
        EngineHarness h(rate, 1, 128);
        h.params.parts[0].lowCut = 90.0;
        h.params.parts[0].delaySend = 0.5;
        h.params.parts[0].reverbSend = 0.5;
        h.params.parts[1].on = true;
        h.params.parts[1].lowCut = 45.0;
        h.params.parts[1].delaySend = 0.3;
        h.params.parts[2].on = true;
        h.params.bass.chorus = 0.6;
        h.params.master.monoBelow = 150.0;
        h.params.master.glue = 0.7;
        h.params.master.output = 12.0;
        h.params.master.limiter = true;
        h.apply();
        h.noteOn(38, 127);
        h.render(static_cast<int>(0.2 * rate));
        EXPECT_LT(h.engine.chain.limiterGain(), 0.7) << rate;
        h.noteOff(38);
        EXPECT_FALSE(h.engine.idleLast);
        int rendered = 0;
        while (!h.engine.idleLast && rendered < rate * 30)
        {
            h.render(128);
            rendered += 128;
        }
        ASSERT_TRUE(h.engine.idleLast) << rate << ": still busy after " << rendered << " samples";
        const auto out = h.render(1024);
        for (float v : out)
            ASSERT_EQ(v, 0.0f);
        EXPECT_EQ(h.engine.partLevel[0], 0.0f);
    }
}
