#include "engine/dsp/Drive.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/FlushDenormals.h"
#include "tests/engine/SignalMeasures.h"

namespace
{
using qvp::test::rms;
constexpr double pi = 3.14159265358979323846;
constexpr double innerRate = 48000.0 * 4.0;
const char* typeName[] = {"Warm", "Crunch", "Fuzz", "Fold"};

qvp::Drive makeDrive(int type, double amount, double tone, double mix)
{
    qvp::Drive d;
    d.setRate(innerRate);
    d.set(type, amount, tone, mix);
    return d;
}

// The shaper stage written plainly: both antiderivatives evaluated every
// sample, std::sin and std::cos for the fold, no DC blocker or tone filter
// (dcCoef 0 keeps the reference at its primed start value, tone 1 is open).
struct ReferenceShaper
{
    int type = 0;
    double preGain = 1, bias = 0, amount = 0, prevIn = 0, prevHalf = 0, z = 0;
    bool primed = false;

    static double F(int t, double v)
    {
        switch (t)
        {
            case 1: case 2:
                if (t == 2 && v < 0.0)
                    return 0.3844 * (std::sqrt(std::pow(1.6129032258064517 * v, 2) + 1.0) - 1.0);
                else
                {
                    const double w = 2.0 * std::fabs(v) / 3.0;
                    return w >= 1.0 ? 1.5 * (w - 0.375) : 1.5 * (0.75 * w * w - 0.125 * std::pow(w, 4));
                }
            case 3: return -(2.0 / pi) * std::cos(pi * v / 2.0);
            default: return std::sqrt(v * v + 1.0);
        }
    }
    static double f(int t, double v)
    {
        switch (t)
        {
            case 1: return qvp::Drive::crunchCurve(v);
            case 2: return qvp::Drive::fuzzCurve(v);
            case 3: return std::sin(pi * v / 2.0);
            default: return v / std::sqrt(v * v + 1.0);
        }
    }
    static double G(double y) { return (y < 0 ? -1.0 : 1.0) * (std::sqrt(y * y + 1.0) - 1.0); }

    double process(double x)
    {
        const double e = preGain * x + bias; // Warm, Fuzz and Fold: Crunch adds band filters
        const double q = 0.5 * preGain * x;
        const double p = primed ? prevIn : e;
        if (!primed)
            prevHalf = q;
        const double d = e - p;
        double r = std::fabs(d) >= 1e-5 ? (F(type, e) - F(type, p)) / d : f(type, 0.5 * (e + p));
        if (type == 2)
        {
            const double dq = q - prevHalf;
            r += 0.3 * amount * (std::fabs(dq) >= 1e-5 ? (G(q) - G(prevHalf)) / dq
                                                      : qvp::Drive::rectifierCurve(0.5 * (q + prevHalf)));
        }
        prevIn = e;
        prevHalf = q;
        if (!primed)
        {
            z = type == 2 ? qvp::Drive::crunchCurve(0.18) : f(type, bias);
            primed = true;
        }
        return r - z;
    }
};

class DriveTest : public ::testing::Test
{
    qvp::test::FlushDenormals ftz;
};
} // namespace

TEST_F(DriveTest, OffSettingsPassTheInputUnchanged)
{
    for (int type = 0; type < 4; ++type)
        for (auto [amount, mix] : {std::pair{0.0, 1.0}, std::pair{0.7, 0.0}, std::pair{-0.2, 1.0}})
        {
            qvp::Drive d = makeDrive(type, amount, 0.3, mix);
            EXPECT_EQ(d.wet, 0.0);
            for (int i = 0; i < 500; ++i)
            {
                const double x = 0.8 * std::sin(i * 0.05) + 0.1;
                ASSERT_EQ(d.process(x), x) << typeName[type];
            }
        }
}

TEST_F(DriveTest, EveryTypeStaysFiniteAndBoundedOnHardInput)
{
    struct Signal
    {
        const char* name;
        double (*at)(int);
    };
    const Signal signals[] = {
        {"55 Hz sine", [](int i) { return std::sin(2.0 * pi * 55.0 * i / innerRate); }},
        {"square near nyquist", [](int i) { return (i / 3) % 2 ? 1.0 : -1.0; }},
        {"hot saw", [](int i) { return 4.0 * (std::fmod(i * 110.0 / innerRate, 1.0) - 0.5); }},
        {"constant", [](int) { return 0.9; }},
        {"impulses", [](int i) { return i % 997 == 0 ? 8.0 : 0.0; }},
    };
    for (int type = 0; type < 4; ++type)
        for (double amount : {0.02, 0.3, 1.0})
            for (double tone : {0.0, 0.6, 1.0})
                for (const auto& s : signals)
                {
                    qvp::Drive d = makeDrive(type, amount, tone, 1.0);
                    double peakIn = 0.0, peakOut = 0.0;
                    for (int i = 0; i < 20000; ++i)
                    {
                        const double x = s.at(i);
                        const double y = d.process(x);
                        ASSERT_TRUE(std::isfinite(y)) << typeName[type] << " " << s.name;
                        peakIn = std::max(peakIn, std::fabs(x));
                        peakOut = std::max(peakOut, std::fabs(y));
                    }
                    EXPECT_LT(peakOut, 4.0 + peakIn)
                        << typeName[type] << " amount " << amount << " tone " << tone << " " << s.name;
                }
}

TEST_F(DriveTest, ConstantInputSettlesToTheDryPart)
{
    for (int type = 0; type < 4; ++type)
    {
        qvp::Drive d = makeDrive(type, 0.6, 0.5, 0.7);
        double y = 0.0;
        for (int i = 0; i < static_cast<int>(innerRate); ++i)
            y = d.process(0.4);
        EXPECT_NEAR(y, 0.4 * (1.0 - d.wet), 1e-6) << typeName[type];
    }
}

TEST_F(DriveTest, MakeupKeepsTheLoudnessOverTheAmount)
{
    // A 0.45 sine at 110 Hz through the fully wet stage stays within a few
    // dB of the input over the whole amount range, for every type.
    for (int type = 0; type < 4; ++type)
        for (double amount : {0.05, 0.25, 0.5, 0.75, 1.0})
        {
            qvp::Drive d = makeDrive(type, amount, 1.0, 1.0);
            std::vector<double> y(static_cast<size_t>(innerRate / 2));
            for (size_t i = 0; i < y.size(); ++i)
                y[i] = d.process(0.45 * std::sin(2.0 * pi * 110.0 * static_cast<double>(i) / innerRate));
            const double db = 20.0 * std::log10(rms(y, y.size() / 2) / (0.45 / std::sqrt(2.0)));
            EXPECT_NEAR(db, 0.0, 3.0) << typeName[type] << " amount " << amount;
        }
    EXPECT_EQ(makeDrive(qvp::Drive::fuzz, 1.0, 1.0, 1.0).makeup, qvp::Drive::levelTable()[2][64]);
    EXPECT_EQ(makeDrive(qvp::Drive::fold, 1.7, 1.0, 1.0).makeup, qvp::Drive::levelTable()[3][64]);
}

TEST_F(DriveTest, FuzzNegativeSideIsTheSofterBranch)
{
    EXPECT_NEAR(qvp::Drive::fuzzCurve(-1e6), -0.62, 1e-6);
    EXPECT_EQ(qvp::Drive::fuzzCurve(1e6), 1.0);
    EXPECT_EQ(qvp::Drive::crunchCurve(-1e6), -1.0);
}

TEST_F(DriveTest, ShaperMatchesAPlainReference)
{
    // Includes a type change mid-stream, which must restart the shaper's
    // history rather than divide across two curves.
    for (int type : {0, 2, 3})
    {
        qvp::Drive d = makeDrive(type, 0.7, 1.0, 1.0);
        d.dcCoef = 0.0;
        ReferenceShaper ref;
        ref.type = type;
        ref.amount = 0.7;
        qvp::Drive::shaperGains(type, 0.7, ref.preGain, ref.bias);
        const int other = type == 0 ? 3 : 0;
        for (int i = 0; i < 4000; ++i)
        {
            if (i == 2000)
            {
                d.set(other, 0.7, 1.0, 1.0);
                d.dcCoef = 0.0;
                ref = ReferenceShaper{};
                ref.type = other;
                ref.amount = 0.7;
                qvp::Drive::shaperGains(other, 0.7, ref.preGain, ref.bias);
            }
            // A slow sine with held stretches, so both the quotient and the
            // midpoint branch run.
            const double x = (i / 50) % 4 == 3 ? 0.2 : 0.9 * std::sin(i * 0.013);
            const double got = d.process(x) / d.makeup;
            ASSERT_NEAR(got, ref.process(x), 1e-9) << typeName[type] << " sample " << i;
        }
    }
}

TEST_F(DriveTest, NearlyEqualInputsUseTheCurveNotATinyQuotient)
{
    // A settled constant input followed by steps of 1e-13: the quotient of
    // antiderivative differences would be dominated by rounding here.
    for (int type = 0; type < 4; ++type)
    {
        qvp::Drive d = makeDrive(type, 0.5, 1.0, 1.0);
        double prev = 0.0;
        for (int i = 0; i < static_cast<int>(innerRate); ++i)
            prev = d.process(0.3);
        for (int i = 1; i < 50; ++i)
        {
            const double y = d.process(0.3 + i * 1e-13);
            ASSERT_NEAR(y, prev, 1e-9) << typeName[type];
            prev = y;
        }
    }
}

TEST_F(DriveTest, FreshStageStartsWithoutAStep)
{
    // A stage that was cleared (type change, parking, wet back from 0)
    // starts its DC blocker at the bias response: silence stays silence.
    for (int from = 0; from < 4; ++from)
        for (int to = 0; to < 4; ++to)
        {
            qvp::Drive d = makeDrive(from, 0.8, 0.4, 1.0);
            for (int i = 0; i < 1000; ++i)
                d.process(0.5 * std::sin(i * 0.01));
            d.clearStates();
            d.set(to, 0.8, 0.4, 1.0);
            EXPECT_FALSE(d.primed);
            double peak = 0.0;
            for (int i = 0; i < 1000; ++i)
                peak = std::max(peak, std::fabs(d.process(0.0)));
            EXPECT_LT(peak, 1e-12) << typeName[from] << " -> " << typeName[to];
        }
}

TEST_F(DriveTest, TypeSwitchThroughTheVoiceFadeIsClickFree)
{
    // The voices switch types by fading out over 3 ms, waiting 6 ms with the
    // fast DC blocker while the stage keeps running on the new type, and
    // fading back in. Across the switch no sample step exceeds what either
    // type produces in steady running.
    const double hostRate = 48000.0;
    const int os = 4, fade = 144, wait = 288;
    for (auto [from, to] : {std::pair{0, 2}, std::pair{2, 3}, std::pair{3, 1}, std::pair{1, 0}})
    {
        qvp::Drive d = makeDrive(from, 1.0, 0.5, 1.0);
        std::vector<double> out;
        int n = 0;
        auto run = [&](int hostSamples, double gainFrom, double gainTo, int type, bool fast) {
            for (int k = 0; k < hostSamples; ++k)
            {
                d.useFastDcBlocker(fast);
                d.set(type, 1.0, 0.5, 1.0);
                const double g = gainFrom + (gainTo - gainFrom) * (k + 1) / hostSamples;
                const double eased = (3.0 - 2.0 * g) * g * g;
                for (int j = 0; j < os; ++j, ++n)
                    out.push_back(eased * d.process(0.6 * std::sin(2.0 * pi * 110.0 * n / (hostRate * os))));
            }
        };
        auto maxStep = [&](size_t a, size_t b) {
            double m = 0.0;
            for (size_t i = a + 1; i < b; ++i)
                m = std::max(m, std::fabs(out[i] - out[i - 1]));
            return m;
        };
        run(static_cast<int>(hostRate / 2), 1.0, 1.0, from, false);
        const size_t switchAt = out.size();
        const double steadyFrom = maxStep(switchAt / 2, switchAt);
        run(fade, 1.0, 0.0, from, false);
        run(wait, 0.0, 0.0, to, true);
        run(fade, 0.0, 1.0, to, false);
        const size_t fadedIn = out.size();
        run(static_cast<int>(hostRate / 2), 1.0, 1.0, to, false);
        const double steadyTo = maxStep(out.size() - out.size() / 4, out.size());
        EXPECT_LE(maxStep(switchAt - 1, fadedIn + 2000), 1.05 * std::max(steadyFrom, steadyTo))
            << typeName[from] << " -> " << typeName[to];
    }
}

// A stereo voice steps its two drives together; each channel must come out
// exactly as its own drive alone would give it, through every type, the tone
// open and closed, a dry/wet mix, a restart of the priming, settings that
// change between host samples and channels whose settings differ.
TEST(DriveStereo, GivesEachChannelExactlyWhatItsOwnDriveGives)
{
    qvp::test::FlushDenormals ftz;
    struct Setting
    {
        double amount, tone, mix;
    };
    const Setting settings[] = {{0.3, 1.0, 1.0}, {0.8, 0.4, 1.0}, {0.6, 0.7, 0.5}, {0.0, 1.0, 1.0}, {0.9, 0.2, 0.0}};
    constexpr int frames = 4;
    for (int type = 0; type < qvp::Drive::numTypes; ++type)
        for (int otherType : {type, (type + 1) % qvp::Drive::numTypes})
        {
            SCOPED_TRACE(std::string(typeName[type]) + " beside " + typeName[otherType]);
            qvp::Drive left, right;
            left.setRate(innerRate);
            right.setRate(innerRate);
            qvp::Drive soloLeft = left, soloRight = right;
            double phase = 0.0;
            for (int hostSample = 0; hostSample < 3000; ++hostSample)
            {
                const Setting& s = settings[(hostSample / 400) % 5];
                // The right channel's amount differs a little from the left's;
                // for a while its tone is open while the left's is not.
                const double rightTone = hostSample / 400 == 2 ? 1.0 : s.tone;
                left.set(type, s.amount, s.tone, s.mix);
                right.set(otherType, s.amount * 0.9, rightTone, s.mix);
                soloLeft.set(type, s.amount, s.tone, s.mix);
                soloRight.set(otherType, s.amount * 0.9, rightTone, s.mix);
                if (hostSample == 1700)
                {
                    left.clearStates();
                    right.clearStates();
                    soloLeft.clearStates();
                    soloRight.clearStates();
                }
                qvp::DoublePair v[frames];
                double expectLeft[frames], expectRight[frames];
                for (int j = 0; j < frames; ++j)
                {
                    phase += 55.0 / innerRate;
                    // Loud and quiet stretches, and held values where the
                    // antiderivative difference takes its near-equal branch.
                    const double level = (hostSample / 250) % 2 == 0 ? 2.5 : 0.05;
                    const double held = (hostSample % 97) < 5 ? 0.0 : 1.0;
                    const double x = level * std::sin(2.0 * pi * phase) * held + (1.0 - held) * 0.3;
                    v[j] = qvp::DoublePair{x, -0.7 * x};
                    expectLeft[j] = soloLeft.process(x);
                    expectRight[j] = soloRight.process(-0.7 * x);
                }
                qvp::Drive::processStereo(left, right, v, frames);
                for (int j = 0; j < frames; ++j)
                {
                    // Lanes copied out first: a vector's element has no address.
                    const double gotLeft = v[j][0], gotRight = v[j][1];
                    ASSERT_EQ(std::memcmp(&gotLeft, &expectLeft[j], sizeof(double)), 0)
                        << "left, host sample " << hostSample << " frame " << j;
                    ASSERT_EQ(std::memcmp(&gotRight, &expectRight[j], sizeof(double)), 0)
                        << "right, host sample " << hostSample << " frame " << j;
                }
            }
        }
}
