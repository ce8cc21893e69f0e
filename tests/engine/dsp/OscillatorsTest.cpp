#include "engine/dsp/Oscillators.h"

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
const double qnan = std::numeric_limits<double>::quiet_NaN();

// Power at DFT bin k of x (plain DFT; only a few hundred bins are needed).
double binPower(const std::vector<double>& x, int k)
{
    double re = 0.0, im = 0.0;
    const double w = 2.0 * pi * k / static_cast<double>(x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        re += x[n] * std::cos(w * static_cast<double>(n));
        im -= x[n] * std::sin(w * static_cast<double>(n));
    }
    return re * re + im * im;
}

struct Spectrum
{
    double fundamental = 0.0;
    double aliases = 0.0; // power in the lower band outside the harmonics
};

// One waveform rendered for exactly `cycles` periods over n samples, so every
// true harmonic sits on a bin and everything else in the band is aliasing.
Spectrum lowBandSpectrum(const std::function<double(double, double)>& osc, int n, int cycles, int bandBins)
{
    std::vector<double> x(static_cast<size_t>(n));
    const double dt = static_cast<double>(cycles) / n;
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = osc(static_cast<double>((static_cast<long>(i) * cycles) % n) / n, dt);
    Spectrum s;
    for (int k = 1; k < bandBins; ++k)
    {
        const double p = binPower(x, k);
        if (k == cycles)
            s.fundamental = p;
        else if (k % cycles != 0)
            s.aliases += p;
    }
    return s;
}
} // namespace

TEST(BlepResidual, ValuesAtTheEdges)
{
    struct Case
    {
        double d, dt, expected;
    };
    const Case cases[] = {
        {0.0, 0.01, -0.5},            // at the step
        {-0.01, 0.01, 1.0 / 24.0},    // one sample before: the two outer pieces meet
        {0.01, 0.01, -1.0 / 24.0},    // one sample after
        {-0.02, 0.01, 0.0},           // two samples away: outside the window
        {0.02, 0.01, 0.0},
        {0.99, 0.01, 1.0 / 24.0},     // wraps to -0.01
        {-0.99, 0.01, -1.0 / 24.0},   // wraps to +0.01
        {0.3, 0.01, 0.0},
        {0.0, 0.0, 0.0},              // stalled oscillator
        {0.0, -0.01, 0.0},
        {0.0, qnan, 0.0},
        {qnan, 0.01, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(qvp::blepResidual(c.d, c.dt), c.expected, 1e-12) << "d " << c.d << " dt " << c.dt;
}

TEST(BlepResidual, ContinuousExceptTheUnitJumpAndOdd)
{
    const double dt = 0.01;
    double prev = qvp::blepResidual(-2.5 * dt, dt);
    for (int i = 1; i <= 50000; ++i)
    {
        const double d = (-2.5 + 5.0 * i / 50000.0) * dt;
        const double r = qvp::blepResidual(d, dt);
        const double jump = r - prev;
        if (d >= 0.0 && d - 1e-4 * dt < 0.0)
            EXPECT_NEAR(jump, -1.0, 1e-3);
        else
            EXPECT_LT(std::fabs(jump), 1e-3) << d / dt;
        if (d != 0.0)
        {
            EXPECT_NEAR(qvp::blepResidual(-d, dt), -r, 1e-15);
        }
        prev = r;
    }
    EXPECT_NEAR(qvp::blepResidual(-1e-12, dt), 0.5, 1e-9);
}

TEST(BandLimitedWaves, ExactValuesAwayFromEdges)
{
    EXPECT_EQ(qvp::sawBlep(0.5, 0.01), 0.0);
    for (double p = 0.02; p < 0.98; p += 0.013)
        EXPECT_EQ(qvp::sawBlep(p, 0.01), 2.0 * p - 1.0) << p;
    // The corrected drop is continuous: both sides of phase 0 approach 0.
    EXPECT_NEAR(qvp::sawBlep(1.0 - 1e-9, 0.01), 0.0, 1e-6);
    EXPECT_NEAR(qvp::sawBlep(1e-9, 0.01), 0.0, 1e-6);

    EXPECT_EQ(qvp::pulseBlep(0.25, 0.5, 0.01), 1.0);
    EXPECT_EQ(qvp::pulseBlep(0.75, 0.5, 0.01), -1.0);
    EXPECT_EQ(qvp::pulseBlep(0.1, 0.25, 0.01), 1.5);
    EXPECT_EQ(qvp::pulseBlep(0.6, 0.25, 0.01), -0.5);
    // Both edges continuous.
    EXPECT_NEAR(qvp::pulseBlep(0.3 - 1e-9, 0.3, 0.01), qvp::pulseBlep(0.3 + 1e-9, 0.3, 0.01), 1e-6);
    EXPECT_NEAR(qvp::pulseBlep(1.0 - 1e-9, 0.3, 0.01), qvp::pulseBlep(1e-9, 0.3, 0.01), 1e-6);
}

TEST(BandLimitedWaves, PulseHasNoDcForAnyWidth)
{
    for (double width : {0.05, 0.25, 0.5, 0.9})
        for (int period : {1000, 50, 3}) // dt 0.001, 0.02 and 0.33 (edge windows overlap)
        {
            double sum = 0.0;
            const double dt = 1.0 / period;
            for (int i = 0; i < period; ++i)
                sum += qvp::pulseBlep((i + 0.37) * dt, width, dt);
            // From dt = 0.25 on, the correction windows reach past the phase
            // wrap and are cut there, which leaves a trace of DC.
            EXPECT_NEAR(sum / period, 0.0, dt < 0.25 ? 1e-12 : 2e-3) << "width " << width << " period " << period;
        }
}

TEST(BandLimitedWaves, FarLessAliasingThanNaiveWithTheSameLevel)
{
    struct Case
    {
        const char* name;
        std::function<double(double, double)> corrected, naive;
    };
    const Case cases[] = {
        {"saw", [](double p, double dt) { return qvp::sawBlep(p, dt); },
         [](double p, double) { return 2.0 * p - 1.0; }},
        {"pulse 0.5", [](double p, double dt) { return qvp::pulseBlep(p, 0.5, dt); },
         [](double p, double) { return p < 0.5 ? 1.0 : -1.0; }},
        {"pulse 0.3", [](double p, double dt) { return qvp::pulseBlep(p, 0.3, dt); },
         [](double p, double) { return (p < 0.3 ? 1.0 : -1.0) + 0.4; }},
    };
    // 97 cycles in 4096 samples: dt ≈ 0.024, 1.1 kHz at 48 kHz or a high
    // note at an oversampled rate; the band below a quarter of the rate is
    // what survives the decimators.
    for (const auto& c : cases)
    {
        const Spectrum blep = lowBandSpectrum(c.corrected, 4096, 97, 1024);
        const Spectrum raw = lowBandSpectrum(c.naive, 4096, 97, 1024);
        const double blepDb = 10.0 * std::log10(blep.aliases / blep.fundamental);
        const double rawDb = 10.0 * std::log10(raw.aliases / raw.fundamental);
        EXPECT_LT(blepDb, rawDb - 20.0) << c.name << " corrected " << blepDb << " dB, naive " << rawDb << " dB";
        EXPECT_NEAR(blep.fundamental / raw.fundamental, 1.0, 0.01) << c.name;
    }
}

TEST(MorphOsc, SegmentsAreThePureWaveformsAndBlendLinearly)
{
    const double dt = 0.013, width = 0.35;
    for (int i = 0; i < 200; ++i)
    {
        const double p = i / 200.0 + 0.0011;
        const double sine = std::sin(2.0 * pi * p);
        const double tri = 1.15 * (1.0 - 4.0 * std::fabs(std::fmod(p + 0.25, 1.0) - 0.5));
        const double saw = qvp::sawBlep(std::fmod(p + 0.5, 1.0), dt);
        const double pulse = 0.72 * qvp::pulseBlep(p, width, dt);
        EXPECT_NEAR(qvp::morphOsc(p, dt, 0.0, width), sine, 1e-11) << p;
        EXPECT_NEAR(qvp::morphOsc(p, dt, -1.0, width), sine, 1e-11) << p;
        EXPECT_NEAR(qvp::morphOsc(p, dt, 1.0, width), tri, 1e-11) << p;
        EXPECT_EQ(qvp::morphOsc(p, dt, 2.0, width), saw) << p;
        EXPECT_EQ(qvp::morphOsc(p, dt, 3.0, width), pulse) << p;
        EXPECT_EQ(qvp::morphOsc(p, dt, 4.0, width), pulse) << p;
        EXPECT_NEAR(qvp::morphOsc(p, dt, 2.5, width), 0.5 * (saw + pulse), 1e-11) << p;
        EXPECT_NEAR(qvp::morphOsc(p, dt, 0.25, width), 0.75 * sine + 0.25 * tri, 1e-11) << p;
        EXPECT_NEAR(qvp::morphOsc(p, dt, 1.5, width), 0.5 * (tri + saw), 1e-11) << p;
        // No jump where one segment hands over to the next.
        for (double s : {1.0, 2.0})
            EXPECT_NEAR(qvp::morphOsc(p, dt, s - 1e-12, width), qvp::morphOsc(p, dt, s, width), 1e-9) << p << " " << s;
    }
}
