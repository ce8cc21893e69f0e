#include "engine/effects/EffectsChain.h"
#include "engine/effects/TruePeakLimiter.h"

#include "tests/engine/EngineHarness.h"
#include "tests/engine/FlushDenormals.h"
#include "tests/engine/ChosenPath.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Reference true peak: 16x oversampling with a long Kaiser-windowed sinc
// (256 taps per phase), far finer than the limiter's own estimate.
double truePeak16(const std::vector<double>& x)
{
    constexpr int half = 128;
    constexpr double beta = 9.0;
    auto bessel = [](double v)
    {
        double sum = 1.0, term = 1.0;
        for (int m = 1; m < 60; ++m)
        {
            term *= (v / (2.0 * m)) * (v / (2.0 * m));
            sum += term;
        }
        return sum;
    };
    const double i0b = bessel(beta);
    std::vector<std::vector<double>> taps(16, std::vector<double>(2 * half));
    for (int k = 1; k < 16; ++k)
        for (int j = 0; j < 2 * half; ++j)
        {
            const double t = (j - half + 1) - k / 16.0;
            const double r = t / (half + 1.0);
            const double w = bessel(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0b;
            taps[k][j] = w * std::sin(kPi * t) / (kPi * t);
        }
    double peak = 0.0;
    const int n = static_cast<int>(x.size());
    for (int i = 0; i < n; ++i)
    {
        peak = std::max(peak, std::fabs(x[i]));
        for (int k = 1; k < 16; ++k)
        {
            double y = 0.0;
            for (int j = 0; j < 2 * half; ++j)
            {
                const int idx = i + half - 1 - j; // y is the signal k/16 before x[i]
                if (idx >= 0 && idx < n)
                    y += taps[k][j] * x[idx];
            }
            peak = std::max(peak, std::fabs(y));
        }
    }
    return peak;
}

std::vector<double> fullScaleSquareQuarterRate(int n)
{
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
        x[i] = (i & 2) ? -1.0 : 1.0; // +1 +1 -1 -1: a sine at fs/4 of peak sqrt(2)
    return x;
}

// Pairs of equal full-scale samples, alternating in sign, with gaps of 0 to 5
// samples between them: inter-sample peaks of many shapes.
std::vector<double> alternatingFullScalePairs(int n)
{
    std::vector<double> x(n, 0.0);
    double sign = 1.0;
    int gap = 0;
    for (int i = 0; i + 1 < n;)
    {
        x[i] = x[i + 1] = sign;
        sign = -sign;
        i += 2 + gap;
        gap = (gap + 1) % 6;
    }
    return x;
}

// Dense distorted bass: detuned saws through a hard tanh, at full scale.
std::vector<double> denseDistortedBass(int n, double rate)
{
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i)
    {
        double s = 0.0;
        for (double f : {55.0, 55.4, 54.7, 110.3, 164.9})
        {
            const double ph = std::fmod(f * i / rate, 1.0);
            s += 2.0 * ph - 1.0;
        }
        x[i] = std::tanh(3.0 * s);
    }
    return x;
}
} // namespace

TEST(TruePeakLimiter, OffIsAPureDelayOfTheLookahead)
{
    qvp::test::FlushDenormals ftz;
    struct Case
    {
        double rate;
        int lookahead;
    };
    for (const Case c : {Case{44100.0, 61}, Case{48000.0, 65}, Case{96000.0, 115}, Case{192000.0, 215}})
    {
        qvp::TruePeakLimiter lim;
        lim.prepare(c.rate);
        lim.setParams(false, -6.0);
        ASSERT_EQ(lim.lookaheadSamples(), c.lookahead) << c.rate;
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> dist(-4.0, 4.0);
        std::vector<double> inL(4000), inR(4000);
        for (size_t i = 0; i < inL.size(); ++i)
        {
            inL[i] = dist(rng);
            inR[i] = i % 3 == 0 ? 0.0 : dist(rng);
            double l = inL[i], r = inR[i];
            qvp::test::processOnChosenPath(lim, l, r);
            const long src = static_cast<long>(i) - c.lookahead;
            ASSERT_EQ(l, src >= 0 ? inL[static_cast<size_t>(src)] : 0.0) << c.rate << " at " << i;
            ASSERT_EQ(r, src >= 0 ? inR[static_cast<size_t>(src)] : 0.0) << c.rate << " at " << i;
        }
    }
}

// The detector keeps running while the limiter is off, so switching it on
// under a loud signal lets nothing above the ceiling through, not even the
// samples already in the look-ahead.
TEST(TruePeakLimiter, SwitchedOnUnderALoudSignalLetsNothingAboveTheCeilingOut)
{
    qvp::test::FlushDenormals ftz;
    for (double rate : {48000.0, 192000.0})
    {
        qvp::TruePeakLimiter lim;
        lim.prepare(rate);
        lim.setParams(false, 0.0);
        auto in = denseDistortedBass(6000, rate);
        double peakBefore = 0.0, peakAfter = 0.0;
        for (size_t i = 0; i < in.size(); ++i)
        {
            if (i == 3000)
                lim.setParams(true, 0.0);
            double l = 4.0 * in[i], r = -2.8 * in[i]; // +12 dBFS
            qvp::test::processOnChosenPath(lim, l, r);
            double& peak = i < 3000 ? peakBefore : peakAfter;
            peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
        }
        EXPECT_GT(peakBefore, 3.0) << rate << ": off, the signal passes as it is";
        EXPECT_LE(peakAfter, 1.0) << rate;
        EXPECT_GT(peakAfter, 0.5) << rate;
    }
}

TEST(TruePeakLimiter, FirstCeilingAlwaysTakesEffect)
{
    qvp::test::FlushDenormals ftz;
    // A first ceiling of 0 dB after preparation, and after a reset that
    // followed another ceiling, must pass a quiet signal untouched.
    for (bool resetAfterOtherCeiling : {false, true})
    {
        qvp::TruePeakLimiter lim;
        lim.prepare(48000.0);
        if (resetAfterOtherCeiling)
        {
            lim.setParams(true, 0.0);
            for (int i = 0; i < 1000; ++i)
            {
                double l = 0.9, r = 0.9;
                qvp::test::processOnChosenPath(lim, l, r);
            }
            lim.reset();
        }
        lim.setParams(true, 0.0);
        std::vector<double> in(3000);
        for (size_t i = 0; i < in.size(); ++i)
        {
            in[i] = 0.5 * std::sin(2.0 * kPi * 100.0 * i / 48000.0);
            double l = in[i], r = -in[i];
            qvp::test::processOnChosenPath(lim, l, r);
            if (i >= 65)
            {
                ASSERT_EQ(l, in[i - 65]) << i;
            }
        }
        EXPECT_EQ(lim.currentGain(), 1.0);
    }
}

TEST(TruePeakLimiter, HoldsTheCeilingOnHardSignals)
{
    qvp::test::FlushDenormals ftz;
    struct Case
    {
        std::string name;
        std::function<std::vector<double>(int, double)> make;
    };
    const std::vector<Case> cases = {
        {"square at fs/4", [](int n, double) { return fullScaleSquareQuarterRate(n); }},
        {"alternating pairs", [](int n, double) { return alternatingFullScalePairs(n); }},
        {"distorted bass x4",
         [](int n, double rate)
         {
             auto x = denseDistortedBass(n, rate);
             for (double& v : x)
                 v *= 4.0; // +12 dB
             return x;
         }},
    };
    // The right channel a scaled, inverted copy, or the left itself: mono
    // material, which one estimate serves for both channels.
    for (const auto& c : cases)
        for (double rate : {48000.0, 192000.0})
            for (double ceilingDb : {0.0, -1.0})
                for (double right : {-0.7, 1.0})
                {
                    qvp::TruePeakLimiter lim;
                    lim.prepare(rate);
                    lim.setParams(true, ceilingDb);
                    const double ceiling = std::pow(10.0, ceilingDb / 20.0);
                    // The signal stops abruptly and is followed by silence, so the
                    // whole output, its end included, is judged.
                    const int n = 4000;
                    auto in = c.make(n - 1000, rate);
                    in.resize(n, 0.0);
                    std::vector<double> outL(n), outR(n);
                    double samplePeak = 0.0;
                    for (int i = 0; i < n; ++i)
                    {
                        double l = in[i], r = right * in[i];
                        qvp::test::processOnChosenPath(lim, l, r);
                        outL[i] = l;
                        outR[i] = r;
                        samplePeak = std::max(samplePeak, std::max(std::fabs(l), std::fabs(r)));
                    }
                    const std::string where = c.name + " at " + std::to_string(rate) + " Hz, ceiling " +
                                              std::to_string(ceilingDb) + ", right " + std::to_string(right);
                    EXPECT_LE(samplePeak, ceiling) << where;
                    const double tp = std::max(truePeak16(outL), truePeak16(outR));
                    EXPECT_LE(20.0 * std::log10(tp / ceiling), 0.5) << where;
                    // It limits, it does not mute.
                    EXPECT_GT(samplePeak, 0.3 * ceiling) << where;
                }
}

// The estimate is skipped while no sample in its window can reach the
// ceiling. The signal that brings the half-sample estimate closest to its
// bound (every tap's sign) asks for gain reduction just over the skip level
// and for none just under it.
TEST(TruePeakLimiter, SkipsTheEstimateOnlyWhereItCannotReachTheCeiling)
{
    qvp::test::FlushDenormals ftz;
    struct Case
    {
        double levelOverSkip;
        bool reduces;
    };
    for (const Case c : {Case{0.999, false}, Case{1.001, true}})
        for (double rate : {48000.0, 192000.0})
        {
            qvp::TruePeakLimiter lim;
            lim.prepare(rate);
            lim.setParams(true, -1.0);
            // The interpolator's largest absolute row sum (2.67) puts the
            // skip level 8.63 dB under the ceiling.
            EXPECT_NEAR(20.0 * std::log10(lim.estimateSkipLevel()), -8.63, 0.02);
            const double ceiling = std::pow(10.0, -1.0 / 20.0);
            const double level = c.levelOverSkip * lim.estimateSkipLevel() * ceiling;
            double minGain = 1.0;
            for (int burst = 0; burst < 4; ++burst)
                for (int i = 0; i < 200; ++i)
                {
                    // Signs of the half-sample interpolator's taps, then silence.
                    const double t = i - 15.5;
                    double l = i < 32 ? (std::sin(kPi * t) / t > 0.0 ? level : -level) : 0.0;
                    double r = 0.0;
                    qvp::test::processOnChosenPath(lim, l, r);
                    minGain = std::min(minGain, lim.currentGain());
                }
            const std::string where =
                std::to_string(c.levelOverSkip) + " of the skip level at " + std::to_string(rate);
            if (c.reduces)
                EXPECT_LT(minGain, 1.0) << where;
            else
                EXPECT_EQ(minGain, 1.0) << where;
        }
}

TEST(TruePeakLimiter, HoldsTheCeilingOnDenseDistortedBassAtPlusTwelveDecibels)
{
    for (double ceilingDb : {0.0, -0.3})
    {
        qvp::test::EngineHarness h(48000.0, 1, 256);
        auto& p = h.params;
        p.acid.distType = 2;
        p.acid.dist = 1.0;
        p.acid.distMix = 1.0;
        p.acid.cutoff = 4000.0;
        p.acid.resonance = 0.8;
        p.acid.envMod = 1.0;
        p.parts[1].on = true;
        p.bass.unison = 7;
        p.bass.detune = 25.0;
        p.bass.osc2Level = 0.8;
        p.bass.distType = 1;
        p.bass.dist = 1.0;
        p.bass.distMix = 1.0;
        p.bass.cutoff = 6000.0;
        p.master.output = 12.0;
        p.master.glue = 0.0;
        p.master.limiter = true;
        p.master.ceiling = ceilingDb;
        h.apply();
        std::vector<double> outL, outR;
        for (int note = 0; note < 8; ++note)
        {
            h.noteOn(33 + 5 * (note % 3), note % 2 ? 127 : 90);
            std::vector<float> l(1200), r(1200);
            h.engine.render(l.data(), r.data(), 1200, 0);
            h.noteOff(33 + 5 * (note % 3));
            outL.insert(outL.end(), l.begin(), l.end());
            outR.insert(outR.end(), r.begin(), r.end());
        }
        const double ceiling = std::pow(10.0, ceilingDb / 20.0);
        double samplePeak = 0.0;
        for (size_t i = 0; i < outL.size(); ++i)
            samplePeak = std::max(samplePeak, std::max(std::fabs(outL[i]), std::fabs(outR[i])));
        // Float output: allow the last bit of rounding.
        EXPECT_LE(samplePeak, ceiling * (1.0 + 1e-7)) << ceilingDb;
        EXPECT_GT(samplePeak, 0.5 * ceiling) << ceilingDb;
        EXPECT_LT(h.engine.chain.limiterGain(), 0.9) << "the limiter should be working";
        const double tp = std::max(truePeak16(outL), truePeak16(outR));
        EXPECT_LE(20.0 * std::log10(tp / ceiling), 0.5) << ceilingDb;
    }
}
