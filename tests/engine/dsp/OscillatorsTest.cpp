#include "engine/dsp/Oscillators.h"

#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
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

namespace
{
// morphOscLanes() over every vector lane against morphOsc(), bit for bit:
// lanes of one vector carry different increments, and the phases crowd the
// saw's drop and both pulse edges, where a lane must take the smoothed
// scalar value, as well as the stretches between, where the vector's own
// arithmetic must give the same bits.
template <class V>
QVP_KERNEL void morphOscOverLanes(const double* phase, const double* dt, int n, double shape, double width,
                                  double* out) noexcept
{
    qvp::withSegment(qvp::morphSegment(shape), [&](auto segment) __attribute__((always_inline)) {
        for (int i = 0; i < n; i += qvp::laneCount<V>)
            qvp::simd::store(out + i, qvp::morphOscLanes<segment>(qvp::simd::load<V>(phase + i),
                                                                  qvp::simd::load<V>(dt + i), shape, width));
    });
}
#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION void morphOscOverQuads(const double* phase, const double* dt, int n, double shape,
                                         double width, double* out) noexcept
{
    morphOscOverLanes<qvp::DoubleQuad>(phase, dt, n, shape, width, out);
}
#endif

template <class V> class MorphOscLanes : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (qvp::laneCount<V> == 4 && !qvp::cpuRunsAvx2())
            GTEST_SKIP() << "this CPU has no avx2";
    }
};
#if QVP_HAS_AVX2_PATH
using OscVectorTypes = ::testing::Types<qvp::DoublePair, qvp::DoubleQuad>;
#else
using OscVectorTypes = ::testing::Types<qvp::DoublePair>;
#endif
TYPED_TEST_SUITE(MorphOscLanes, OscVectorTypes);

TYPED_TEST(MorphOscLanes, EveryLaneGivesTheScalarOscillatorsBits)
{
    const double dts[] = {0.0007, 0.013, 0.09, 0.2, 0.2499};
    // Widths beyond 0..1 too: an edge then lies across the wrap of the phase.
    for (double width : {0.5, 0.23, 1.3, -0.2})
    {
        std::vector<double> phase;
        for (int i = 0; i < 2000; ++i)
            phase.push_back(i / 2000.0);
        for (double edge : {0.0, 0.5, width - 1.0, width, width + 1.0, 1.0})
            for (double k = -7.0; k <= 7.0; k += 1.0)
                for (double dt : dts)
                    if (edge + k * dt / 3.0 >= 0.0 && edge + k * dt / 3.0 < 1.0)
                        phase.push_back(edge + k * dt / 3.0);
        phase.push_back(std::nextafter(1.0, 0.0));
        phase.push_back(std::nextafter(width, 0.0));
        while (phase.size() % 4 != 0)
            phase.push_back(0.0);
        std::vector<double> dt(phase.size());
        for (size_t i = 0; i < dt.size(); ++i)
            dt[i] = dts[(i * 3 + i / 5) % 5];
        const int n = static_cast<int>(phase.size());
        for (double shape : {0.0, 0.3, 1.0, 1.6, 2.0, 2.4, 3.0})
        {
            std::vector<double> out(phase.size());
#if QVP_HAS_AVX2_PATH
            if constexpr (qvp::laneCount<TypeParam> == 4)
                morphOscOverQuads(phase.data(), dt.data(), n, shape, width, out.data());
            else
#endif
                morphOscOverLanes<TypeParam>(phase.data(), dt.data(), n, shape, width, out.data());
            for (size_t i = 0; i < phase.size(); ++i)
            {
                const double want = qvp::morphOsc(phase[i], dt[i], shape, width);
                ASSERT_EQ(std::memcmp(&out[i], &want, sizeof want), 0)
                    << "shape " << shape << " width " << width << " phase " << phase[i] << " dt " << dt[i]
                    << ": " << out[i] << " against " << want;
            }
        }
    }
}
} // namespace
