#pragma once

namespace qvp
{

// Linear trapezoidal state-variable filter: coefficients from the prewarped
// frequency g = tan(pi fc / rate) and the damping k = 1 / Q.
struct LinearSvf
{
    double k = 1.0;
    double g = 0.0, a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0; // integrator states

    explicit LinearSvf(double damping = 1.0) noexcept : k(damping) {}

    void setG(double newG) noexcept
    {
        g = newG;
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void clear() noexcept { ic1 = ic2 = 0.0; }

    // At rest on x: the next low-pass output of x is x itself, so a filter
    // that starts mid-signal takes over without a step.
    void restAt(double x) noexcept
    {
        ic1 = 0.0;
        ic2 = x;
    }

    double lowpass(double x) noexcept
    {
        double band, low;
        tick(x, band, low);
        return low;
    }

    double highpass(double x) noexcept
    {
        double band, low;
        tick(x, band, low);
        return x - k * band - low;
    }

private:
    void tick(double x, double& band, double& low) noexcept
    {
        const double d = x - ic2;
        band = a1 * ic1 + a2 * d;
        low = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
    }
};

} // namespace qvp
