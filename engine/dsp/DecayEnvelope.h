#pragma once

#include <algorithm>
#include <cmath>

namespace qvp
{

// One-shot exponential fall from 1 that reaches one tenth after its time:
// the pitch punch and the FM amount envelope.
struct DecayEnvelope
{
    double value = 0.0;
    double coef = 0.0;
    double rate = 48000.0;
    double lastTime = -1.0;

    void setRate(double r) noexcept
    {
        rate = r;
        lastTime = -1.0;
    }

    void setTime(double t) noexcept
    {
        if (t == lastTime)
            return;
        lastTime = t;
        coef = std::exp(-std::log(10.0) / (std::max(t, 0.0001) * rate));
    }

    void trigger() noexcept { value = 1.0; }

    // Returns the value before the step.
    double step() noexcept
    {
        const double v = value;
        value *= coef;
        if (value < 1e-9)
            value = 0.0;
        return v;
    }
};

} // namespace qvp
