#pragma once

namespace qvp
{

// Trapezoidal state-variable filter whose damping grows with the band-pass
// level (kappa term), which keeps self-oscillation bounded. The band-pass
// output is the unknown of one cubic-like equation, solved by Newton steps.
struct SaturatingSvf
{
    enum Mode
    {
        low = 0,
        band = 1,
        high = 2,
        notch = 3
    };

    double rate = 48000.0;
    double piOverRate = 3.14159265358979323846 / 48000.0;
    double s1 = 0.0, s2 = 0.0; // integrator states
    double b = 0.0, b1 = 0.0, b2 = 0.0; // band-pass output of the last three samples

    void setRate(double r) noexcept
    {
        rate = r;
        piOverRate = 3.14159265358979323846 / r;
        clear();
    }

    void clear() noexcept { s1 = s2 = b = b1 = b2 = 0.0; }

    double stateSum() const noexcept { return s1 + s2; }

    static double kappa(double v) noexcept { return 0.35 * v * v / (1.0 + 0.25 * v * v); }
    static double kappaSlope(double v) noexcept
    {
        const double den = 1.0 + 0.25 * v * v;
        return 0.7 * v / (den * den);
    }

    // g: prewarped coefficient, k: damping (sqrt 2 is Butterworth), n:
    // iterations wanted for low coefficients. Returns the mode's raw output.
    double process(double x, double g, double k, int n, int mode) noexcept
    {
        double est = g >= 0.3093 ? b : 3.0 * b - 3.0 * b1 + b2;
        const int iterations = g < 0.1003 ? n : 2;
        const double rhs = g * (x - s2) + s1;
        const double lin = 1.0 + g * (g + k);
        double before = est;
        for (int it = 0; it < iterations; ++it)
        {
            const double v2 = est * est;
            const double den = 1.0 + 0.25 * v2;
            const double f = est * (lin + g * kappa(est)) - rhs;
            const double df = lin + g * 0.35 * (3.0 * v2 + 0.25 * v2 * v2) / (den * den);
            before = est;
            est -= f / df;
        }

        const double bp = est;
        const double lp = g * bp + s2;
        s1 = 2.0 * bp - s1;
        s2 = 2.0 * lp - s2;
        b2 = b1;
        b1 = b;
        b = bp;

        switch (mode)
        {
            case low:
                return lp;
            case band:
                return bp;
            default:
            {
                // Damping seen by the high-pass: first-order estimate at the
                // solved value from the last Newton step's starting point.
                const double kHat = kappa(before) + kappaSlope(before) * (bp - before);
                const double hp = x - (k + kHat) * bp - lp;
                return mode == high ? hp : hp + lp;
            }
        }
    }
};

} // namespace qvp
