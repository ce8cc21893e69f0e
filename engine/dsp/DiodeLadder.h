#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/simd/SimdPath.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

// Four-stage diode ladder low-pass with its resonance fed back through a
// one-pole high-pass. Trapezoidal integration; the nonlinear system is
// solved by Newton-like steps that linearise each tanh at the current
// estimate and solve the resulting linear system exactly.
struct DiodeLadder
{
    double rate = 48000.0;
    double piOverRate = 3.14159265358979323846 / 48000.0;
    double hpFreq = 130.0;
    double hpA = 1.0;
    double hpB = 0.0;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
    double hpState = 0.0;
    double y[4] = {};
    double y1[4] = {}; // one sample older
    double y2[4] = {}; // two samples older

    void setRate(double newRate, double highpassHz) noexcept
    {
        rate = newRate;
        piOverRate = 3.14159265358979323846 / rate;
        hpFreq = highpassHz;
        const double g = std::tan(piOverRate * std::min(0.45 * rate, hpFreq));
        hpA = 1.0 / (1.0 + g);
        hpB = g / (1.0 + g);
        clear();
    }

    void clear() noexcept
    {
        s1 = s2 = s3 = s4 = hpState = 0.0;
        for (int i = 0; i < 4; ++i)
            y[i] = y1[i] = y2[i] = 0.0;
    }

    bool stateFinite() const noexcept { return std::isfinite(s1 + s2 + s3 + s4 + hpState); }

    // One sample: input u0, integrator gain g, feedback k; returns the
    // fourth stage's output. Out of line: inlined into a voice's frame loop
    // it needs more instructions than the call costs.
    __attribute__((noinline)) double process(double u0, double g, double k, int iterations) noexcept
    {
        return solve<false>(u0, g, k, iterations);
    }
#if QVP_HAS_AVX2_PATH
    // process() built for the avx2 path: the same operations (no FMA), in
    // three-operand encodings that need no register copies, and the tanh of
    // the input and of the first stage difference by mask instead of a
    // branch (with the filter drive up, the input crosses |x| = 5 on every
    // cycle of the wave). That measured faster on the acid line even where
    // nothing crosses; the other terms by mask measured slower.
    QVP_AVX2_FUNCTION __attribute__((noinline)) double processWide(double u0, double g, double k,
                                                                   int iterations) noexcept
    {
        return solve<true>(u0, g, k, iterations);
    }
#endif

    template <bool Wide>
    __attribute__((always_inline)) inline double solve(double u0, double g, double k, int iterations) noexcept
    {
        double e1, e2, e3, e4;
        if (g < 0.4375)
        {
            e1 = 3.0 * y[0] - 3.0 * y1[0] + y2[0];
            e2 = 3.0 * y[1] - 3.0 * y1[1] + y2[1];
            e3 = 3.0 * y[2] - 3.0 * y1[2] + y2[2];
            e4 = 3.0 * y[3] - 3.0 * y1[3] + y2[3];
        }
        else
        {
            e1 = y[0];
            e2 = y[1];
            e3 = y[2];
            e4 = y[3];
        }
        const int n = g < 0.1419 ? iterations : 2;
        const double v = 0.5 * g;
        const double kh = k * hpA;
        double u = u0 - kh * (e4 - hpState);

        for (int it = 0; it < n; ++it)
        {
            // Tangents T(p) ~ a + b p at the current estimates.
            const double p12 = e1 - e2, p23 = e2 - e3, p34 = e3 - e4;
            double t0, t1, t2, t3, t4;
#if QVP_HAS_AVX2_PATH
            if constexpr (Wide)
            {
                const DoublePair t01 = padeTanhMasked(DoublePair{u, p12});
                t0 = t01[0];
                t1 = t01[1];
            }
            else
#endif
            {
                const DoublePair t01 = padeTanh(DoublePair{u, p12});
                t0 = t01[0];
                t1 = t01[1];
            }
            const DoublePair t23 = padeTanh(DoublePair{p23, p34});
            t2 = t23[0];
            t3 = t23[1];
            t4 = padeTanh(e4);

            // Eliminate from the last stage back, carrying each stage's
            // denominator instead of dividing (yi = (ci + di y(i-1)) / qi),
            // so the chain is multiplications and the solve needs two
            // independent divisions. Each stage's slope and offset are
            // formed where the elimination takes them: formed all at once
            // they kept more values alive than the avx2 build has registers,
            // and one spilled in the middle of the chain.
            const double b3 = 1.0 - t3 * t3, b4 = 1.0 - t4 * t4;
            const double a3 = t3 - b3 * p34, a4 = t4 - b4 * e4;
            const double q4 = 1.0 + v * (b3 + b4);
            const double c4 = s4 + v * (a3 - a4);
            const double d4 = v * b3;
            const double b2 = 1.0 - t2 * t2;
            const double a2 = t2 - b2 * p23;
            const double q3 = q4 * (1.0 + v * (b2 + b3)) - v * b3 * d4;
            const double c3 = q4 * (s3 + v * (a2 - a3)) + v * b3 * c4;
            const double d3 = q4 * v * b2;
            const double b1 = 1.0 - t1 * t1;
            const double a1 = t1 - b1 * p12;
            const double q2 = q3 * (1.0 + v * (b1 + b2)) - v * b2 * d3;
            const double c2 = q3 * (s2 + v * (a1 - a2)) + v * b2 * c3;
            const double d2 = q3 * v * b1;
            const double b0 = 1.0 - t0 * t0;
            const double a0 = t0 - b0 * u;
            const double q1 = q2 * (1.0 + g * b1) - g * b1 * d2;
            const double c1 = q2 * (s1 + g * (a0 - a1)) + g * b1 * c2;
            const double f1 = q2 * g * b0; // y1 = (c1 + f1 u) / q1

            // Stage outputs over running denominators, as linear functions of u.
            const double q12 = q1 * q2, q123 = q12 * q3, q = q123 * q4;
            const double y2c = c2 * q1 + d2 * c1, y2u = d2 * f1;
            const double y3c = c3 * q12 + d3 * y2c, y3u = d3 * y2u;
            const double y4c = c4 * q123 + d4 * y3c, y4u = d4 * y3u;

            // Feedback: u = u0 - kh (y4 - hpState).
            u = (q * (u0 + kh * hpState) - kh * y4c) / (q + kh * y4u);
            const double invQ = 1.0 / q;
            e4 = (y4c + y4u * u) * invQ;
            const double invQ123 = q4 * invQ;
            e3 = (y3c + y3u * u) * invQ123;
            const double invQ12 = q3 * invQ123;
            e2 = (y2c + y2u * u) * invQ12;
            e1 = (c1 + f1 * u) * (q2 * invQ12);
        }

        for (int i = 0; i < 4; ++i)
        {
            y2[i] = y1[i];
            y1[i] = y[i];
        }
        y[0] = e1;
        y[1] = e2;
        y[2] = e3;
        y[3] = e4;
        s1 = 2.0 * e1 - s1;
        s2 = 2.0 * e2 - s2;
        s3 = 2.0 * e3 - s3;
        s4 = 2.0 * e4 - s4;
        hpState += 2.0 * hpB * (e4 - hpState);
        return e4;
    }
};

} // namespace qvp
