#pragma once

#include "engine/SinePoly.h"

namespace qvp
{

// Correction for a unit step from a cubic B-spline smoothed over four
// samples. d is the signed phase distance to the step, dt the phase
// increment per sample. The result runs from 0 two samples before the step
// to +0.5 just before it, jumps to −0.5 at the step and returns to 0 two
// samples after it. Anything that is not a usable distance (dt not above 0,
// NaN) gives 0, so a stalled or broken oscillator is left uncorrected rather
// than poisoned.
inline double blepResidual(double d, double dt) noexcept
{
    if (!(dt > 0.0))
        return 0.0;
    if (d < -0.5)
        d += 1.0;
    else if (d >= 0.5)
        d -= 1.0;
    const double w = 2.0 * dt;
    if (d >= w || d <= -w)
        return 0.0;
    const double t = d / dt;
    if (t > -2.0 && t < -1.0)
    {
        const double u = t + 2.0;
        const double u2 = u * u;
        return u2 * u2 / 24.0;
    }
    const double t2 = t * t;
    if (t >= -1.0 && t < 0.0)
        return (4.0 * t - 2.0 * t2 * t - 0.75 * t2 * t2) / 6.0 + 0.5;
    if (t >= 0.0 && t < 1.0)
        return (4.0 * t - 2.0 * t2 * t + 0.75 * t2 * t2) / 6.0 - 0.5;
    if (t >= 1.0 && t < 2.0)
    {
        const double u = 2.0 - t;
        const double u2 = u * u;
        return -u2 * u2 / 24.0;
    }
    return 0.0;
}

// Rising saw from −1 to +1 with its drop at phase 0 smoothed.
inline double sawBlep(double phase, double dt) noexcept
{
    return 2.0 * phase - 1.0 - 2.0 * blepResidual(phase, dt);
}

// Pulse that is high for phase < width, with both edges smoothed and its
// mean removed so that no width carries DC.
inline double pulseBlep(double phase, double width, double dt) noexcept
{
    const double naive = phase < width ? 1.0 : -1.0;
    const double rise = blepResidual(phase, dt);
    const double fall = blepResidual(phase - width, dt);
    return naive + 2.0 * rise - 2.0 * fall - (2.0 * width - 1.0);
}

// Sine → triangle → saw → pulse as shape runs 0..3. Every waveform has its
// upward zero crossing (or rising edge) at phase 0, so morphing between
// neighbours never shifts the wave in time; the triangle is raised and the
// pulse lowered to keep the segments at a similar loudness. Only the two
// waveforms of the current segment are evaluated.
//
// The segment a shape selects: 0 sine, 1 sine-triangle, 2 triangle,
// 3 triangle-saw, 4 saw, 5 saw-pulse, 6 pulse (also NaN). A caller that runs
// many oscillators with one shape picks it once and calls morphOscIn.
inline int morphSegment(double shape) noexcept
{
    if (shape <= 0.0)
        return 0;
    if (shape < 1.0)
        return 1;
    if (shape == 1.0)
        return 2;
    if (shape < 2.0)
        return 3;
    if (shape == 2.0)
        return 4;
    if (shape < 3.0)
        return 5;
    return 6;
}

template <int Segment>
inline double morphOscIn(double phase, double dt, double shape, double width) noexcept
{
    auto sine = [&] { return sinTwoPi(phase); };
    auto triangle = [&] {
        double p = phase + 0.25;
        if (p >= 1.0)
            p -= 1.0;
        const double a = p - 0.5;
        return 1.15 * (1.0 - 4.0 * (a < 0.0 ? -a : a));
    };
    auto saw = [&] {
        double p = phase + 0.5;
        if (p >= 1.0)
            p -= 1.0;
        return sawBlep(p, dt);
    };
    auto pulse = [&] { return 0.72 * pulseBlep(phase, width, dt); };

    if constexpr (Segment == 0)
        return sine();
    else if constexpr (Segment == 1)
    {
        const double s = sine();
        return s + (triangle() - s) * shape;
    }
    else if constexpr (Segment == 2)
        return triangle();
    else if constexpr (Segment == 3)
    {
        const double t = triangle();
        return t + (saw() - t) * (shape - 1.0);
    }
    else if constexpr (Segment == 4)
        return saw();
    else if constexpr (Segment == 5)
    {
        const double w = saw();
        return w + (pulse() - w) * (shape - 2.0);
    }
    else
        return pulse();
}

inline double morphOsc(double phase, double dt, double shape, double width) noexcept
{
    switch (morphSegment(shape))
    {
        case 0: return morphOscIn<0>(phase, dt, shape, width);
        case 1: return morphOscIn<1>(phase, dt, shape, width);
        case 2: return morphOscIn<2>(phase, dt, shape, width);
        case 3: return morphOscIn<3>(phase, dt, shape, width);
        case 4: return morphOscIn<4>(phase, dt, shape, width);
        case 5: return morphOscIn<5>(phase, dt, shape, width);
        default: return morphOscIn<6>(phase, dt, shape, width);
    }
}

} // namespace qvp
