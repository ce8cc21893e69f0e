// The chain's blocks against references taken from their design numbers, not
// from their code: the level's one-pole step response, the low cuts' and the
// delay loop's gains from their filters' analog prototypes, the chorus taps'
// delays from its LFO, the glue's control interval, static curve and release,
// the limiter's look-ahead, ceiling and release. Then the idle shortcut
// against the same chain processing every sample.
#include "engine/effects/Delay.h"
#include "engine/effects/EffectsChain.h"

#include "tests/engine/ChainParams.h"
#include "tests/engine/ChosenPath.h"
#include "tests/engine/FlushDenormals.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Prepares the chain at `rate` and snaps it to neutral settings with every
// part off, changed by `adjust`.
template <class Adjust> void start(qvp::EffectsChain& chain, double rate, Adjust adjust)
{
    chain.prepare(rate);
    auto p = qvp::test::neutralParams(false);
    adjust(p);
    chain.setParams(p, true);
}

struct Input
{
    double acid = 0.0, bassLeft = 0.0, bassRight = 0.0, sub = 0.0;
};

// Runs n samples of the chain from `source(i)`, returns both outputs and
// calls `each(i)` after every sample.
template <class Source, class Each>
std::pair<std::vector<double>, std::vector<double>> runChain(qvp::EffectsChain& chain, int n, Source source,
                                                             float* meters, Each each)
{
    std::vector<double> left(static_cast<size_t>(n)), right(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        const Input in = source(i);
        const auto out = qvp::test::processOnChosenPath(chain, in.acid, in.bassLeft, in.bassRight, in.sub,
                                                        1.0, meters, nullptr, 0);
        left[static_cast<size_t>(i)] = out.left;
        right[static_cast<size_t>(i)] = out.right;
        each(i);
    }
    return {left, right};
}

// Magnitudes of a one-pole low-pass and high-pass with corner fc, designed by
// the bilinear transform with the corner prewarped, at f.
double onePoleLowpassGain(double f, double fc, double rate)
{
    const double w = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    return 1.0 / std::sqrt(1.0 + w * w);
}
double onePoleHighpassGain(double f, double fc, double rate)
{
    const double w = std::tan(kPi * f / rate) / std::tan(kPi * fc / rate);
    return w / std::sqrt(1.0 + w * w);
}

double rmsOver(const std::vector<double>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to; ++i)
        e += x[i] * x[i];
    return std::sqrt(e / static_cast<double>(to - from));
}

// The limiter's moving-average length at a rate.
int limiterBoxLength(double rate)
{
    const int length = static_cast<int>(std::lround(0.00052 * rate));
    return length < 5 ? 4 : length;
}
} // namespace

// A part switched on glides to its level as a 12 ms one-pole step, times its
// fixed trim (Bass 0.63, Sub 0.71); once it stops, its meter falls by 0.9997
// per sample.
TEST(PartStrips, LevelGlidesInAsAOnePoleStepAndTheMeterFalls)
{
    qvp::test::FlushDenormals ftz;
    const double rate = 48000.0;
    struct Case
    {
        int part;
        double levelDb, gain; // gain: level and trim together
    };
    const Case cases[] = {{0, 0.0, 1.0},
                          {0, -6.0, std::pow(10.0, -6.0 / 20.0)},
                          {1, 0.0, 0.63},
                          {2, 3.0, 0.71 * std::pow(10.0, 3.0 / 20.0)},
                          {1, -60.0, 0.0}}; // at -60 dB the part is silent
    for (const Case& c : cases)
    {
        qvp::EffectsChain chain;
        start(chain, rate, [](qvp::EngineParams&) {});
        auto p = qvp::test::neutralParams(false);
        p.parts[c.part].on = true;
        p.parts[c.part].level = c.levelDb;
        chain.setParams(p, false);
        const int lag = chain.latencySamples(), n = 20000;
        float meters[3] = {};
        auto source = [&](int i)
        {
            Input in;
            const double x = i < n ? 0.5 : 0.0;
            (c.part == 0 ? in.acid : c.part == 1 ? in.bassLeft : in.sub) = x;
            if (c.part == 1)
                in.bassRight = x;
            return in;
        };
        const auto out = runChain(chain, n + lag, source, meters, [](int) {});
        for (int i = 0; i < n; ++i)
        {
            const double expected = 0.5 * c.gain * (1.0 - std::exp(-(i + 1) / (0.012 * rate)));
            ASSERT_NEAR(out.first[static_cast<size_t>(i + lag)], expected, 1e-9) << c.part << " sample " << i;
            ASSERT_EQ(out.first[static_cast<size_t>(i + lag)], out.second[static_cast<size_t>(i + lag)]);
        }
        // The last `lag` samples were silent already.
        const float peak = meters[c.part];
        EXPECT_NEAR(peak, 0.5 * c.gain * std::pow(0.9997, lag), 1e-5 * peak) << c.part;
        runChain(
            chain, 1000, [](int) { return Input{}; }, meters, [](int) {});
        EXPECT_NEAR(meters[c.part], peak * std::pow(0.9997, 1000.0), 2e-4 * peak + 1e-30) << c.part;
    }
}

// A part's low cut is a second-order high-pass at its corner with Q 0.707,
// by the bilinear transform with the corner prewarped: at f its gain is
// w^2 / sqrt((1 - w^2)^2 + 2 w^2), w = tan(pi f / rate) / tan(pi fc / rate).
// The Sub part has none.
TEST(PartStrips, LowCutIsAButterworthHighpassAtTheCorner)
{
    qvp::test::FlushDenormals ftz;
    const double rate = 48000.0;
    struct Case
    {
        int part;
        double corner, hz;
    };
    const Case cases[] = {{0, 200.0, 50.0}, {0, 200.0, 200.0}, {0, 200.0, 1000.0}, {0, 3000.0, 3000.0},
                          {1, 80.0, 40.0},  {1, 80.0, 160.0},  {2, 400.0, 100.0}};
    for (const Case& c : cases)
    {
        qvp::EffectsChain chain;
        start(chain, rate,
              [&](qvp::EngineParams& p)
              {
                  p.parts[c.part].on = true;
                  p.parts[c.part].lowCut = c.corner;
              });
        const int n = static_cast<int>(rate);
        float meters[3] = {};
        std::vector<double> in(static_cast<size_t>(n));
        const auto out = runChain(
            chain, n,
            [&](int i)
            {
                const double x = 0.3 * std::sin(2 * kPi * c.hz * i / rate);
                in[static_cast<size_t>(i)] = x;
                Input parts;
                (c.part == 0 ? parts.acid : c.part == 1 ? parts.bassLeft : parts.sub) = x;
                if (c.part == 1)
                    parts.bassRight = x;
                return parts;
            },
            meters, [](int) {});
        const double w = std::tan(kPi * c.hz / rate) / std::tan(kPi * c.corner / rate);
        const double expected = c.part == 2 ? 1.0 : w * w / std::sqrt((1 - w * w) * (1 - w * w) + 2 * w * w);
        const double trim = c.part == 1 ? 0.63 : c.part == 2 ? 0.71 : 1.0;
        // A whole number of periods of the steady state.
        const auto from = static_cast<size_t>(n / 2), count = static_cast<size_t>(rate / 10.0);
        EXPECT_NEAR(rmsOver(out.first, from, from + count) / rmsOver(in, from, from + count), trim * expected,
                    1e-3 * trim * expected)
            << c.part << " " << c.hz;
    }
}

// The chorus adds the high-passed bass read at two taps: the left output
// reads the left ring at 7.5 ms + 2.6 ms x sin(2 pi phase), the right output
// (crossed, inverted at 0.45) the left ring at 1.31 x 7.5 ms - 0.8 x 2.6 ms x
// sin(2 pi (phase + 1/4)); the phase runs at 0.47 Hz from 0. An impulse on the
// left shows each echo where its tap's delay meets the time since it.
TEST(Chorus, TapsSitAtTheDelaysOfTheirSlowSine)
{
    qvp::test::FlushDenormals ftz;
    for (const double rate : {48000.0, 44100.0})
        for (const double at : {0.0, 0.3, 0.9, 1.5})
        {
            qvp::EffectsChain chain;
            start(chain, rate,
                  [](qvp::EngineParams& p)
                  {
                      p.parts[1].on = true;
                      p.bass.chorus = 1.0;
                  });
            const int lag = chain.latencySamples(), n0 = static_cast<int>(at * rate);
            const int n = n0 + static_cast<int>(0.02 * rate) + lag;
            float meters[3] = {};
            const auto out = runChain(
                chain, n,
                [&](int i) {
                    return Input{0.0, i == n0 ? 1.0 : 0.0, 0.0, 0.0};
                },
                meters, [](int) {});

            // The sample n after the impulse whose tap delay is closest to n - n0.
            auto echoAt = [&](auto delaySamples)
            {
                int best = n0 + 1;
                for (int i = n0 + 1; i + lag < n; ++i)
                    if (std::fabs(i - n0 - delaySamples(i)) < std::fabs(best - n0 - delaySamples(best)))
                        best = i;
                return best;
            };
            auto phase = [&](int i) { return (i + 1) * 0.47 / rate; };
            const int left =
                echoAt([&](int i) { return rate * (0.0075 + 0.0026 * std::sin(2 * kPi * phase(i))); });
            const int right = echoAt(
                [&](int i) { return rate * (1.31 * 0.0075 - 0.8 * 0.0026 * std::cos(2 * kPi * phase(i))); });
            auto loudestAfter = [&](const std::vector<double>& x)
            {
                size_t best = static_cast<size_t>(n0 + lag + 20);
                for (size_t i = best; i < x.size(); ++i)
                    if (std::fabs(x[i]) > std::fabs(x[best]))
                        best = i;
                return best;
            };
            const size_t leftPeak = loudestAfter(out.first), rightPeak = loudestAfter(out.second);
            EXPECT_EQ(static_cast<int>(leftPeak) - lag, left) << rate << " at " << at;
            EXPECT_EQ(static_cast<int>(rightPeak) - lag, right) << rate << " at " << at;
            EXPECT_GT(out.first[leftPeak], 0.0);
            EXPECT_LT(out.second[rightPeak], 0.0);
        }
}

// Each repeat of a steady sine is the one before times the loop gain: 0.985 x
// feedback x the tone low-pass and the 140 Hz high-pass at its frequency; the
// first echo has the filters alone. The tone corner is 500 Hz x 2^(5.2 tone).
TEST(DelayLoop, RepeatsFallByTheLoopGainThroughItsFilters)
{
    qvp::test::FlushDenormals ftz;
    const double rate = 48000.0;
    struct Case
    {
        double tone, feedback, hz;
    };
    for (const Case c : {Case{0.0, 0.8, 1000.0}, Case{1.0, 1.0, 300.0}, Case{0.5, 0.5, 2000.0}})
    {
        qvp::Delay delay;
        delay.prepare(rate);
        qvp::DelayParams p;
        p.time = 0.2;
        p.feedback = c.feedback;
        p.tone = c.tone;
        p.duck = 0.0;
        p.level = 0.0;
        p.pingPong = false;
        delay.set(p);
        const int n = static_cast<int>(0.2 * rate * 4);
        std::vector<double> in(static_cast<size_t>(n)), left(static_cast<size_t>(n)),
            right(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
        {
            in[static_cast<size_t>(i)] = i < 0.15 * rate ? 0.3 * std::sin(2 * kPi * c.hz * i / rate) : 0.0;
            delay.process(1.0, in[static_cast<size_t>(i)], 0.0, 0.0, 0.0, left[static_cast<size_t>(i)],
                          right[static_cast<size_t>(i)]);
        }
        const double filters = onePoleLowpassGain(c.hz, 500.0 * std::exp2(5.2 * c.tone), rate) *
                               onePoleHighpassGain(c.hz, 140.0, rate);
        // A whole number of periods well inside each echo of the 150 ms burst.
        auto echo = [&](int k)
        {
            const auto from = static_cast<size_t>((0.2 * k + 0.03) * rate);
            return rmsOver(left, from, from + 4800);
        };
        const double dry =
            rmsOver(in, static_cast<size_t>(0.03 * rate), static_cast<size_t>(0.03 * rate) + 4800);
        EXPECT_NEAR(echo(1) / dry, filters, 1e-3 * filters) << c.hz;
        for (int k = 1; k < 3; ++k)
            EXPECT_NEAR(echo(k + 1) / echo(k), 0.985 * c.feedback * filters, 1e-3 * filters)
                << c.hz << " " << k;
    }
}

// The glue computes its gain every round(rate / 6000) samples and moves
// linearly in between; on a steady level it settles to the static curve
// (amount 1: threshold -24 dB, ratio 4.2, 9 dB knee, make-up 4.5 dB, a level
// reading 10 log10 of the squared peak plus 3 dB); in exact silence the
// reduction falls with a 160 ms time constant.
TEST(Glue, ControlIntervalStaticCurveAndRelease)
{
    qvp::test::FlushDenormals ftz;
    for (const auto& [rate, interval] : {std::pair{32000.0, 5}, std::pair{44100.0, 7}, std::pair{48000.0, 8},
                                         std::pair{96000.0, 16}, std::pair{192000.0, 32}})
    {
        qvp::EffectsChain chain;
        start(chain, rate,
              [](qvp::EngineParams& p)
              {
                  p.parts[0].on = true;
                  p.master.glue = 1.0;
              });
        const int lag = chain.latencySamples(), loud = static_cast<int>(0.3 * rate);
        const int n = loud + static_cast<int>(1.1 * rate);
        std::vector<double> reduction(static_cast<size_t>(n));
        float meters[3] = {};
        const auto out = runChain(
            chain, n,
            [&](int i) {
                return Input{i < loud ? 0.5 : 0.0, 0.0, 0.0, 0.0};
            },
            meters, [&](int i) { reduction[static_cast<size_t>(i)] = chain.glueReductionDb(); });

        // Control points: where the gain's slope changes, in the first 50 ms.
        std::vector<int> kinks;
        for (int i = lag + 1; i < lag + static_cast<int>(0.05 * rate); ++i)
        {
            const double g0 = out.first[static_cast<size_t>(i - 1)], g1 = out.first[static_cast<size_t>(i)],
                         g2 = out.first[static_cast<size_t>(i + 1)];
            if (std::fabs(g2 - 2.0 * g1 + g0) > 1e-12)
                kinks.push_back(i);
        }
        ASSERT_GT(kinks.size(), 4u) << rate;
        for (size_t k = 1; k < kinks.size(); ++k)
            ASSERT_EQ((kinks[k] - kinks[0]) % interval, 0) << rate << " kink " << k;
        EXPECT_EQ(kinks[1] - kinks[0], interval) << rate;

        const double level = 10.0 * std::log10(0.25) + 3.0, over = level + 24.0;
        const double expected = (1.0 - 1.0 / 4.2) * over;
        ASSERT_GT(over, 4.5);
        EXPECT_NEAR(reduction[static_cast<size_t>(loud - 1)], expected, 1e-6) << rate;
        EXPECT_NEAR(out.first[static_cast<size_t>(loud - 1)] / 0.5, std::pow(10.0, (4.5 - expected) / 20.0),
                    1e-4)
            << rate;

        // While the detector still falls, the reduction moves at control
        // points (compared a whole number of intervals apart); once it is
        // zero, at every sample.
        const int steps = static_cast<int>(0.2 * rate) / interval;
        const auto a = static_cast<size_t>(loud + 0.05 * rate), b = a + static_cast<size_t>(steps * interval);
        EXPECT_NEAR(reduction[b] / reduction[a], std::exp(-steps * interval / (0.16 * rate)), 1e-9) << rate;
        const auto c = static_cast<size_t>(loud + 0.55 * rate), d = static_cast<size_t>(loud + 1.05 * rate);
        ASSERT_GT(reduction[d], 0.0) << rate;
        EXPECT_NEAR(reduction[d] / reduction[c], std::exp(-0.5 / 0.16), 1e-9) << rate;
    }
}

// A lone sample over the ceiling (its true peak is the sample itself) leaves
// at exactly the ceiling / 1.012: the gain starts to fall 2L samples before
// it reaches the output (the interpolated estimate sees it one sample before
// the whole-sample one, then two moving averages of L = round(0.52 ms) take
// 2L - 1 samples) and is at its floor when it does, after a look-ahead of
// 2L + 15 samples; then it recovers with a 110 ms time constant.
TEST(Limiter, LookAheadCeilingAndReleaseOnALoneSpike)
{
    qvp::test::FlushDenormals ftz;
    for (const double rate : {44100.0, 48000.0, 192000.0})
        for (const double ceilingDb : {0.0, -6.0})
        {
            qvp::EffectsChain chain;
            start(chain, rate,
                  [&](qvp::EngineParams& p)
                  {
                      p.parts[0].on = true;
                      p.master.limiter = true;
                      p.master.ceiling = ceilingDb;
                  });
            const int boxLength = limiterBoxLength(rate), lag = chain.latencySamples();
            ASSERT_EQ(lag, 2 * boxLength + 15) << rate;
            const int n0 = 1000, n = n0 + lag + static_cast<int>(0.2 * rate);
            std::vector<double> gain(static_cast<size_t>(n));
            float meters[3] = {};
            const auto out = runChain(
                chain, n,
                [&](int i) {
                    return Input{i == n0 ? 2.0 : 0.0, 0.0, 0.0, 0.0};
                },
                meters, [&](int i) { gain[static_cast<size_t>(i)] = chain.limiterGain(); });

            const double ceiling = std::pow(10.0, ceilingDb / 20.0);
            const auto spikeOut = static_cast<size_t>(n0 + lag);
            EXPECT_NEAR(out.first[spikeOut], ceiling / 1.012, 1e-12) << rate << " " << ceilingDb;
            EXPECT_EQ(gain[spikeOut - 2 * boxLength - 1], 1.0) << rate << " " << ceilingDb;
            EXPECT_LT(gain[spikeOut - 2 * boxLength], 1.0) << rate << " " << ceilingDb;

            const auto a = spikeOut + static_cast<size_t>(0.05 * rate),
                       b = a + static_cast<size_t>(0.1 * rate);
            EXPECT_NEAR((1.0 - gain[b]) / (1.0 - gain[a]), std::exp(-0.1 / 0.11), 1e-6)
                << rate << " " << ceilingDb;
        }
}

namespace
{
// Random settings for one scene; quiet scenes end with short tails so that
// every block reaches its idle state during the following silence.
qvp::EngineParams randomParams(std::mt19937& rng, bool shortTails)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto pick = [&](double p, double a, double b) { return u(rng) < p ? a : b; };
    qvp::EngineParams p;
    for (int part = 0; part < 3; ++part)
    {
        auto& x = p.parts[part];
        x.on = u(rng) < 0.9;
        x.level = -70.0 + 76.0 * u(rng);
        x.lowCut = pick(0.4, 20.0, 20.0 + 400.0 * u(rng));
        x.delaySend = pick(0.2, 0.0, u(rng));
        x.reverbSend = pick(0.2, 0.0, u(rng));
    }
    p.parts[2].lowCut = 20.0;
    p.parts[2].delaySend = p.parts[2].reverbSend = 0.0;
    p.bass.chorus = pick(0.3, 0.0, u(rng));
    p.delay.time = shortTails ? 0.05 : pick(0.1, 0.0005, pick(0.1, 6.0, 0.01 + 0.4 * u(rng)));
    p.delay.feedback = shortTails ? 0.0 : u(rng);
    p.delay.tone = u(rng);
    p.delay.duck = u(rng);
    p.delay.level = -70.0 + 76.0 * u(rng);
    p.delay.pingPong = u(rng) < 0.5;
    p.reverb.size = u(rng);
    p.reverb.decay = shortTails ? 0.05 : 0.05 + 3.0 * u(rng);
    p.reverb.tone = u(rng);
    p.reverb.lowCut = 20.0 + 500.0 * u(rng);
    p.reverb.preDelay = 0.2 * u(rng);
    p.reverb.level = -70.0 + 76.0 * u(rng);
    p.master.monoBelow = pick(0.3, 20.0, 20.0 + 300.0 * u(rng));
    // Full glue on the tail of a loud scene: the reduction is still falling
    // when the chain goes quiet.
    p.master.glue = shortTails ? 1.0 : pick(0.2, 0.0, u(rng));
    p.master.output = -12.0 + 24.0 * u(rng);
    p.master.limiter = u(rng) < 0.7;
    p.master.ceiling = pick(0.3, 0.0, -12.0 * u(rng));
    return p;
}
} // namespace

// The engine skips a quiet chain in silence and only upkeeps it (the chorus
// LFO, the glue's falling reduction, the filter states): through random
// settings, silences, idling and a reset, that chain gives what the same
// chain processing every silent sample gives, and both agree on when they
// are quiet.
TEST(ChainShortcut, IdleUpkeepGivesWhatProcessingEverySampleGives)
{
    qvp::test::FlushDenormals ftz;
    // Two scenes at the high rate: silence there costs four times as many samples.
    for (const auto& [rate, blocks] : {std::pair{44100.0, 300}, std::pair{192000.0, 120}})
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        qvp::EffectsChain skipping, processing;
        float meters[2][3] = {};
        std::vector<float> capture[2][3];
        float* captureAt[2][3];
        for (int c = 0; c < 2; ++c)
            for (int part = 0; part < 3; ++part)
            {
                capture[c][part].assign(static_cast<size_t>(rate / 5.0), 0.0f);
                captureAt[c][part] = capture[c][part].data();
            }
        for (auto* chain : {&skipping, &processing})
        {
            chain->prepare(rate);
            chain->reset();
        }
        bool snap = true, idleLast = false;
        int idleBlocks = 0;
        qvp::EngineParams params;
        for (int block = 0; block < blocks; ++block)
        {
            const int scene = block % 60;
            const bool silent = scene >= 40;
            if (scene == 0 || scene == 20 || scene == 40)
                params = randomParams(rng, scene == 40);
            else if (scene % 7 == 3)
                params.delay.time = 0.01 + 0.3 * u(rng); // time changes while echoes sound
            if (block == blocks / 2 + 30)
            {
                skipping.reset();
                processing.reset();
                snap = true;
            }
            skipping.setParams(params, snap || idleLast);
            processing.setParams(params, snap || idleLast);
            snap = false;

            const bool quiet = skipping.isQuiet();
            ASSERT_EQ(quiet, processing.isQuiet()) << rate << " block " << block;
            const int count = silent ? static_cast<int>(rate / 5.0) : 64 + static_cast<int>(u(rng) * 400.0);
            idleLast = quiet && silent;
            if (idleLast)
            {
                skipping.idleUpkeep(count);
                ++idleBlocks;
            }
            const double fade = scene == 10 ? 0.5 : 1.0;
            double phase = u(rng);
            for (int i = 0; i < count; ++i)
            {
                double acid = 0.0, bassL = 0.0, bassR = 0.0, sub = 0.0;
                if (!silent)
                {
                    phase += 0.0123;
                    acid = block % 11 == 3 ? (i % 2 ? 1.0 : -1.0) : 0.8 * std::sin(phase * 7.1);
                    bassL = block % 4 == 1 ? 0.0 : 1.5 * std::sin(phase * 3.3);
                    bassR = block % 4 == 1 ? 0.0 : 0.7 * bassL + 0.1 * (u(rng) - 0.5);
                    sub = block % 3 == 0 ? 0.0 : 0.9 * std::sin(phase);
                }
                const auto full = qvp::test::processOnChosenPath(processing, acid, bassL, bassR, sub, fade,
                                                                 meters[1], captureAt[1], i);
                if (idleLast)
                {
                    ASSERT_EQ(full.left, 0.0) << rate << " block " << block << " sample " << i;
                    ASSERT_EQ(full.right, 0.0) << rate << " block " << block << " sample " << i;
                    continue;
                }
                const auto out = qvp::test::processOnChosenPath(skipping, acid, bassL, bassR, sub, fade,
                                                                meters[0], captureAt[0], i);
                const double err =
                    std::max(std::fabs(out.left - full.left), std::fabs(out.right - full.right));
                ASSERT_LT(err, 1e-9) << rate << " block " << block << " sample " << i;
                for (int part = 0; part < 3; ++part)
                    ASSERT_NEAR(capture[0][part][static_cast<size_t>(i)],
                                capture[1][part][static_cast<size_t>(i)], 1e-6)
                        << rate << " block " << block << " sample " << i;
            }
            // The published reduction falls through skipped blocks too.
            ASSERT_NEAR(skipping.glueReductionDb(), processing.glueReductionDb(), 1e-9)
                << rate << " block " << block;
        }
        EXPECT_GT(idleBlocks, 0) << rate; // the idle path was compared too
    }
}
