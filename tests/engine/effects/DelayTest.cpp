#include "engine/effects/Delay.h"
#include "parameters/SyncBeats.h"

#include <gtest/gtest.h>
#include <cmath>
#include <vector>

#include "tests/engine/FlushDenormals.h"

namespace
{
constexpr double rate = 48000.0;

struct Render
{
    std::vector<double> left, right;
};

// Input of one sample for the delay: acid (sent on both sides) and bass.
struct Frame
{
    double acid = 0.0, bassL = 0.0, bassR = 0.0;
};

class DelayTest : public ::testing::Test
{
protected:
    qvp::test::FlushDenormals ftz;
    qvp::Delay delay;
    qvp::DelayParams params;

    DelayTest()
    {
        params.time = 0.25;
        params.feedback = 0.0;
        params.tone = 1.0;
        params.duck = 0.0;
        params.level = 0.0;
        params.pingPong = false;
        delay.prepare(rate);
        delay.set(params);
    }

    Render run(int samples, double sendAcid, double sendBass, Frame (*input)(int))
    {
        Render r;
        r.left.resize(static_cast<size_t>(samples));
        r.right.resize(static_cast<size_t>(samples));
        for (int i = 0; i < samples; ++i)
        {
            const Frame f = input(i);
            delay.process(sendAcid, f.acid, sendBass, f.bassL, f.bassR, r.left[static_cast<size_t>(i)],
                          r.right[static_cast<size_t>(i)]);
        }
        return r;
    }

    static size_t loudest(const std::vector<double>& x, size_t from, size_t to)
    {
        size_t best = from;
        for (size_t i = from; i < to && i < x.size(); ++i)
            if (std::fabs(x[i]) > std::fabs(x[best]))
                best = i;
        return best;
    }
};

Frame impulse(int i) { return {i == 0 ? 1.0 : 0.0, 0.0, 0.0}; }

double energy(const std::vector<double>& x, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < x.size(); ++i)
        e += x[i] * x[i];
    return e;
}
} // namespace

TEST_F(DelayTest, EchoArrivesAfterTheSetTime)
{
    // Synced times as the processor converts them: beats × 60 / tempo.
    auto synced = [](int choice, double bpm) { return qvp::syncBeats[static_cast<size_t>(choice)] * 60.0 / bpm; };
    struct Case
    {
        const char* name;
        double seconds;
        double expectedSamples;
    };
    const Case cases[] = {
        {"free 250 ms", 0.25, 12000.0},
        {"free below 1 ms plays as 1 ms", 0.0002, 48.0},
        {"1/16 D at 120 BPM", synced(4, 120.0), 9000.0},
        {"1/4 D at 120 BPM", synced(10, 120.0), 36000.0},
        {"1/4 at 90 BPM", synced(9, 90.0), 32000.0},
        {"1/8 T at 90 BPM", synced(5, 90.0), 32000.0 / 3.0},
        {"1/2 at 20 BPM limited to 4 s", synced(11, 20.0), 192000.0},
    };
    for (const auto& c : cases)
    {
        delay.reset();
        params.time = c.seconds;
        delay.set(params);
        const int n = static_cast<int>(c.expectedSamples) + 2000;
        const Render r = run(n, 1.0, 0.0, impulse);
        const size_t peak = loudest(r.left, 0, static_cast<size_t>(n));
        EXPECT_NEAR(static_cast<double>(peak), c.expectedSamples, 0.5) << c.name;
        // Nothing comes out before the echo (the cubic read of a fractional
        // time spreads it over four samples).
        EXPECT_LT(energy(r.left, 0, peak - 2), 1e-20) << c.name;
        EXPECT_EQ(r.left, r.right) << c.name;
    }
}

TEST_F(DelayTest, FeedbackRepeatsAtTheSameLagAndDecays)
{
    params.time = 0.1;
    params.feedback = 1.0;
    delay.set(params);
    const Render r = run(48000, 1.0, 0.0, impulse);
    double previous = 1e9;
    for (int k = 1; k <= 9; ++k)
    {
        const size_t at = static_cast<size_t>(k * 4800);
        // The loop filters add a sample of group delay every other pass.
        EXPECT_NEAR(static_cast<double>(loudest(r.left, at - 200, at + 200)), static_cast<double>(at), k / 2 + 0.5)
            << "repeat " << k;
        const double e = energy(r.left, at - 200, at + 200);
        EXPECT_LT(e, previous) << "repeat " << k;
        previous = e;
    }
}

TEST_F(DelayTest, PingPongAlternatesStartingLeft)
{
    params.time = 0.05;
    params.feedback = 0.8;
    params.pingPong = true;
    delay.set(params);
    // Input on the bass's left side only.
    const Render r = run(6 * 2400 + 1000, 0.0, 1.0, [](int i) { return Frame{0.0, i == 0 ? 1.0 : 0.0, 0.0}; });
    for (int k = 1; k <= 6; ++k)
    {
        const size_t at = static_cast<size_t>(k * 2400);
        const double l = energy(r.left, at - 500, at + 500), rr = energy(r.right, at - 500, at + 500);
        const bool leftSide = k % 2 == 1;
        EXPECT_GT(leftSide ? l : rr, 1000.0 * (leftSide ? rr : l)) << "echo " << k;
    }
}

TEST_F(DelayTest, DuckingLowersEchoesWhileFeedingPartsPlay)
{
    // A burst at 0 echoes at 1 s, long after the detector has forgotten the
    // burst itself. During the echo a loud note plays on the acid (which
    // sends) or on the bass (which does not).
    struct Case
    {
        const char* name;
        double duck;
        bool noteOnAcid;
        double expectedRatio;
    };
    const Case cases[] = {
        {"duck 1, sending part plays", 1.0, true, 0.08},
        {"duck 1, non-sending part plays", 1.0, false, 1.0},
        {"duck 0.5, sending part plays", 0.5, true, 0.54},
        {"duck 0", 0.0, true, 1.0},
    };
    auto echoEnergy = [&](double duck, bool noteOnAcid, bool notePlays) {
        delay.reset();
        params.time = 1.0;
        params.duck = duck;
        delay.set(params);
        const int echoAt = 48000, window = 2400;
        double e = 0.0;
        for (int i = 0; i < echoAt + window; ++i)
        {
            const double burst = i < 2400 ? 0.5 * std::sin(i * 0.05) : 0.0;
            const double note = notePlays && i >= echoAt - 2400 ? 0.8 * std::sin(i * 0.031) : 0.0;
            // The acid sends at 1; the bass sends at 0 and only plays.
            const double acid = burst + (noteOnAcid ? note : 0.0);
            const double bass = noteOnAcid ? 0.0 : note;
            double l = 0.0, r = 0.0;
            delay.process(1.0, acid, 0.0, bass, bass, l, r);
            if (i >= echoAt + 480) // after the detector has caught up
                e += l * l;
        }
        return e;
    };
    for (const auto& c : cases)
    {
        const double quiet = echoEnergy(c.duck, c.noteOnAcid, false);
        const double ducked = echoEnergy(c.duck, c.noteOnAcid, true);
        // The note itself enters the delay too, but its echo comes 1 s later.
        EXPECT_NEAR(std::sqrt(ducked / quiet), c.expectedRatio, 0.01) << c.name;
    }
}

TEST_F(DelayTest, GoesIdleAndRestartsWithoutOldEchoes)
{
    params.time = 0.1;
    params.feedback = 0.0;
    delay.set(params);
    run(4800, 1.0, 0.0, impulse);
    EXPECT_FALSE(delay.isIdle());
    // The echo, its filter tails, and 4800 + 16 silent samples later it
    // switches off.
    run(9000, 1.0, 0.0, [](int) { return Frame{}; });
    EXPECT_TRUE(delay.isIdle());

    // A longer time now reaches back past the frozen write position, where
    // the old impulse still sits in the ring: it must not replay.
    params.time = 0.3;
    delay.set(params);
    const Render r = run(20000, 1.0, 0.0, impulse);
    EXPECT_EQ(energy(r.left, 0, 14399), 0.0);
    EXPECT_EQ(loudest(r.left, 0, 20000), 14400u);

    // Reset silences pending echoes and forgets the rings.
    run(100, 1.0, 0.0, impulse);
    EXPECT_TRUE(delay.isDirty());
    delay.reset();
    EXPECT_FALSE(delay.isDirty());
    delay.set(params);
    const Render after = run(20000, 0.0, 0.0, impulse);
    EXPECT_EQ(energy(after.left, 0, 20000), 0.0);
    EXPECT_TRUE(delay.isIdle());
}

TEST_F(DelayTest, TimeChangeCrossfadesInsteadOfGliding)
{
    // A steady 1 kHz tone through the delay; moving the time mid-way must not
    // shift its pitch: zero crossings keep their spacing, and the change is
    // done after 45 ms.
    params.time = 0.05;
    delay.set(params);
    const double w = 2.0 * 3.14159265358979323846 * 1000.0 / rate;
    std::vector<double> out;
    for (int i = 0; i < 48000; ++i)
    {
        if (i == 12000)
        {
            params.time = 0.0731;
            delay.set(params);
        }
        double l = 0.0, r = 0.0;
        delay.process(0.5, std::sin(w * i), 0.0, 0.0, 0.0, l, r);
        out.push_back(l);
    }
    EXPECT_NEAR(delay.tapSamples(), 0.0731 * rate - 1.0, 1e-9);
    // Rising zero crossings after the old echo has started: spacing stays 48
    // samples (one 1 kHz period) except within the 45 ms crossfade.
    double lastCrossing = -1.0;
    for (size_t i = 4000; i < out.size(); ++i)
        if (out[i - 1] < 0.0 && out[i] >= 0.0)
        {
            const double at = static_cast<double>(i) - out[i] / (out[i] - out[i - 1]);
            const bool inFade = at > 12000.0 && at < 12000.0 + 0.045 * rate + 48.0;
            if (lastCrossing > 0.0 && !inFade)
            {
                EXPECT_NEAR(at - lastCrossing, 48.0, 0.05) << "at " << at;
            }
            lastCrossing = at;
        }
}

TEST_F(DelayTest, ResetForgetsEverythingWhateverWasWrittenBefore)
{
    // Sound written before one or more resets; afterwards a tap at the
    // longest time sweeps every readable slot of the old rings during its
    // first four seconds, so the output must match a fresh delay's exactly.
    // Without a parameter update after the reset (an all-sound-off inside a
    // block), the crossfade from the reset's tap time reads nothing either.
    const std::vector<std::vector<double>> histories = {{0.3}, {3.0}, {6.0}, {6.0, 0.2}, {0.2, 5.0}};
    for (const bool updateAfterReset : {true, false})
        for (const auto& fills : histories)
        {
            params.time = 4.0;
            params.feedback = 0.9;
            delay.prepare(rate);
            delay.set(params);
            unsigned seed = 1;
            auto noise = [&seed] {
                seed = seed * 1664525u + 1013904223u;
                return static_cast<double>(seed >> 8) / 8388608.0 - 1.0;
            };
            for (double seconds : fills)
            {
                for (int i = 0; i < static_cast<int>(seconds * rate); ++i)
                {
                    double l, r;
                    const double x = noise();
                    delay.process(1.0, x, 1.0, -x, 0.5 * x, l, r);
                }
                delay.reset();
            }
            qvp::Delay fresh;
            fresh.prepare(rate);
            if (updateAfterReset)
            {
                params.feedback = 0.0;
                delay.set(params);
                fresh.set(params);
            }
            else
            {
                fresh.set(params);
                fresh.reset();
            }
            for (int i = 0; i < static_cast<int>(4.1 * rate); ++i)
            {
                const double x = 0.01 * noise();
                double l, r, fl, fr;
                delay.process(1.0, x, 0.0, 0.0, 0.0, l, r);
                fresh.process(1.0, x, 0.0, 0.0, 0.0, fl, fr);
                ASSERT_EQ(l, fl) << fills.size() << " fills, update " << updateAfterReset << ", sample " << i;
                ASSERT_EQ(r, fr) << fills.size() << " fills, update " << updateAfterReset << ", sample " << i;
            }
        }
}
