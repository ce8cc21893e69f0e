/*
 * Tests the EffectsChain one sample at a time at 48 kHz. The fixture prepares the chain for blocks
 * of 512 and sets its parameters, and run() passes four part signals per sample through process,
 * collecting the stereo result. Each test starts from neutralParams, under which the chain is only
 * a delay, changes one master or bass setting, and measures RMS once the output has settled. The
 * final test checks that the chain falls back to exact silence and that idle() clears the meters
 * and the capture.
 */
#include "engine/EffectsChain.h"

#include "FlushDenormals.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;

// Every part on at 0 dB, no low cut, no sends, chorus, mono-below or glue,
// output 0 dB, limiter off: the chain should be a plain delay of the mix.
qvp::EngineParams neutralParams()
{
    qvp::EngineParams p;
    for (auto& part : p.parts)
        part = qvp::PartParams{true, 0, 0.0, 20.0, 0.0, 0.0};
    p.bass.chorus = 0.0;
    p.master = qvp::MasterParams{20.0, 0.0, 0.0, false, 0.0};
    return p;
}

// One sample of input for each part: the bass is stereo, while the acid and the sub are single
// signals.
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

    // prepare comes before setParams; tests that loop over cases call start again for each case.
    void start(const qvp::EngineParams& p)
    {
        chain.prepare(kRate, 512);
        chain.setParams(p, true);
    }

    ChainRun run(int n, const std::function<Parts(int)>& source)
    {
        ChainRun r;
        for (int i = 0; i < n; ++i)
        {
            const Parts s = source(i);
            // The last argument selects a capture slot, as the final test shows by passing 10 and
            // then reading partBuffers[1][10]; every sample here passes -1.
            const auto f = chain.process(s.acid, s.bassLeft, s.bassRight, s.sub, 1.0, -1);
            r.left.push_back(f.left);
            r.right.push_back(f.right);
        }
        return r;
    }
};

// RMS from `from` to the end, skipping the settling transient; `from` must stay below the size, or
// the division is by zero.
double rms(const std::vector<double>& x, size_t from)
{
    double s = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        s += x[i] * x[i];
    return std::sqrt(s / static_cast<double>(x.size() - from));
}

// A unit-amplitude sine at hz, evaluated at sample i of a 48 kHz stream.
double sine(double hz, int i)
{
    return std::sin(2.0 * kPi * hz * i / kRate);
}
} // namespace

// Exact equality: past the 65-sample look-ahead, each output sample must be the input from 65
// samples earlier, bit for bit, on both sides.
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

// Expected RMS at 6 dB: 0.1 * 0.71 * 0.7071 = 0.0502, times 10^(6/20) = 1.995, gives 0.1002. It is
// measured over the second 4800 samples and must match within 0.2%.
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

// Without any narrowing, the side signal would have an RMS of 0.5 * 0.63 * 0.7071 = 0.223; the
// gain is the measured side RMS over that. At 30 Hz it must fall to 0.08 or less, and at 60 Hz to
// 0.3 or less, while 2 kHz must stay within half a percent. Input with left = -right carries no
// mid, so the mid must stay below 1e-12.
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
        const auto out = run(24000, [&](int i) {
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
    auto expectedGainDb = [](double levelDb) {
        // Worked values: at -12 dB, over = 12 lies above the knee, so t = 0.762 * 12 = 9.14 and
        // the gain is -4.64 dB. At -24 dB, over = 0 lies inside the knee, so t = 0.762 * 20.25 /
        // 18 = 0.86 and the gain is 3.64 dB. At -40 dB there is no reduction, leaving the +4.5 dB
        // make-up.
        const double over = levelDb + 24.0, slope = 1.0 - 1.0 / 4.2;
        const double t = over <= -4.5 ? 0.0 : over >= 4.5 ? slope * over : slope * (over + 4.5) * (over + 4.5) / 18.0;
        return 4.5 - t;
    };
    for (double levelDb : {-40.0, -24.0, -12.0, 0.0})
    {
        auto p = neutralParams();
        p.master.glue = 1.0;
        start(p);
        const double amp = std::pow(10.0, levelDb / 20.0);
        const auto out = run(48000, [&](int i) { return Parts{amp * sine(1000.0, i), 0.0, 0.0, 0.0}; });
        // The gain in dB is the output RMS of the last quarter second over the input RMS, amp *
        // sqrt(0.5).
        const double gainDb = 20.0 * std::log10(rms(out.left, 36000) / (amp * std::sqrt(0.5)));
        EXPECT_NEAR(gainDb, expectedGainDb(levelDb), 0.35) << levelDb;
    }
}

// Left and right get the same bass, so any side signal in the output comes from the chorus. Width
// is the side RMS over the left RMS: at 40 Hz it must stay under 0.05, and at 2 kHz it must exceed
// 0.2.
TEST_F(ChainFixture, ChorusWidensOnlyAboveItsCorner)
{
    auto p = neutralParams();
    p.bass.chorus = 1.0;
    for (double hz : {40.0, 2000.0})
    {
        start(p);
        const auto out = run(24000, [&](int i) {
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

// Every stage that holds state is switched on, so each of them has to decay for the chain to
// report quiet again.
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
    run(9600, [](int i) {
        return Parts{sine(110.0, i), 0.8 * sine(55.0, i), 0.7 * sine(55.5, i), 0.9 * sine(41.0, i)};
    });
    EXPECT_FALSE(chain.isQuiet());
    EXPECT_GT(chain.partLevel[1], 0.0f);
    // Three seconds of zero input must bring back the quiet state, exact zero output and a limiter
    // gain of exactly 1.
    const auto out = run(3 * 48000, [](int) { return Parts{}; });
    EXPECT_TRUE(chain.isQuiet());
    EXPECT_EQ(out.left.back(), 0.0);
    EXPECT_EQ(out.right.back(), 0.0);
    EXPECT_EQ(chain.limiterGain(), 1.0);

    // The idle shortcut clears the meters and the capture it covers.
    chain.process(0.5, 0.5, 0.5, 0.5, 1.0, 10);
    EXPECT_NE(chain.partBuffers[1][10], 0.0f);
    chain.idle(64, 0);
    EXPECT_EQ(chain.partLevel[0], 0.0f);
    EXPECT_EQ(chain.partBuffers[1][10], 0.0f);
}
