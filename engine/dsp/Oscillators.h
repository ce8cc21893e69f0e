#pragma once

#include "engine/simd/SimdPath.h"
#include "engine/dsp/SinePoly.h"
#include "engine/simd/Vector.h"

#include <type_traits>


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

// The morph oscillator's arithmetic, one source for a double and for
// vectors of oscillators with one shape segment. The waveforms between their
// edges are the same operations on every type; Edges says what happens near
// an edge: ExactEdges adds the smoothing residuals (a scalar oscillator),
// NearEdges leaves them out and marks the lanes whose residuals may be
// nonzero. Away from every edge the residuals are zero, and adding or
// subtracting a zero leaves a waveform value as it is: an unmarked lane
// holds the exact result bit for bit.
namespace morph
{
struct ExactEdges
{
    QVP_KERNEL double saw(double p, double dt, double naive) noexcept
    {
        return naive - 2.0 * blepResidual(p, dt);
    }
    QVP_KERNEL double pulse(double phase, double width, double dt, double naive) noexcept
    {
        return naive + 2.0 * blepResidual(phase, dt) - 2.0 * blepResidual(phase - width, dt);
    }
};

// Increments must lie in 0 < dt < 0.25 (the caller checks once).
template <class V> struct NearEdges
{
    V w;          // two increments: how close to an edge a residual reaches
    Mask<V> near; // the lanes left to ExactEdges

    static_assert(laneCount<V> > 1, "a double takes ExactEdges");

    QVP_KERNEL explicit NearEdges(V dt) noexcept : w(2.0 * dt), near(V{} != V{}) {}

    // Lanes where blepResidual(d, w / 2) may be nonzero (its wrap, then
    // |d| < w; a NaN never counts as near, as there).
    QVP_KERNEL Mask<V> nearAny(V d) const noexcept
    {
        const V zero{}, one = simd::broadcast<V>(1.0);
        const V up = simd::select<V>(d < -0.5, one, zero);
        const V down = simd::select<V>(d >= 0.5, one, zero);
        return simd::abs(d + up - down) < w;
    }
    // The same for a d that should lie in [0, 1), in fewer steps: there the
    // wrapped distance is d or the exact 1 - d, so "far" is d >= w and
    // 1 - d >= w. Any other d (negative, 1 or more, NaN) counts as near,
    // which only sends the lane to ExactEdges.
    QVP_KERNEL Mask<V> nearInUnit(V d) const noexcept { return ~((d >= w) & ((1.0 - d) >= w)); }

    QVP_KERNEL V saw(V p, V, V naive) noexcept
    {
        near |= nearInUnit(p);
        return naive;
    }
    QVP_KERNEL V pulse(V phase, double width, V, V naive) noexcept
    {
        near |= nearInUnit(phase) | nearAny(phase - width);
        return naive;
    }
};

template <class V> QVP_KERNEL V triangle(V phase) noexcept
{
    V p = phase + 0.25;
    p = simd::select<V>(p >= 1.0, p - 1.0, p);
    return 1.15 * (1.0 - 4.0 * simd::abs(p - 0.5));
}
template <class V, class Edges> QVP_KERNEL V saw(V phase, V dt, Edges& edges) noexcept
{
    V p = phase + 0.5;
    p = simd::select<V>(p >= 1.0, p - 1.0, p);
    return edges.saw(p, dt, 2.0 * p - 1.0);
}
// As pulseBlep(), 0.72 of it.
template <class V, class Edges> QVP_KERNEL V pulse(V phase, V dt, double width, Edges& edges) noexcept
{
    const V one = simd::broadcast<V>(1.0);
    const V naive = simd::select<V>(phase < width, one, -one);
    return 0.72 * (edges.pulse(phase, width, dt, naive) - (2.0 * width - 1.0));
}

template <int Segment, class V, class Edges>
QVP_KERNEL V oscillator(V phase, V dt, double shape, double width, Edges& edges) noexcept
{
    if constexpr (Segment == 0)
        return sinTwoPi(phase);
    else if constexpr (Segment == 1)
    {
        const V s = sinTwoPi(phase);
        return s + (triangle(phase) - s) * shape;
    }
    else if constexpr (Segment == 2)
        return triangle(phase);
    else if constexpr (Segment == 3)
    {
        const V t = triangle(phase);
        return t + (saw(phase, dt, edges) - t) * (shape - 1.0);
    }
    else if constexpr (Segment == 4)
        return saw(phase, dt, edges);
    else if constexpr (Segment == 5)
    {
        const V w = saw(phase, dt, edges);
        return w + (pulse(phase, dt, width, edges) - w) * (shape - 2.0);
    }
    else
        return pulse(phase, dt, width, edges);
}
} // namespace morph

// Rising saw from −1 to +1 with its drop at phase 0 smoothed.
inline double sawBlep(double phase, double dt) noexcept
{
    return morph::ExactEdges{}.saw(phase, dt, 2.0 * phase - 1.0);
}

// Pulse that is high for phase < width, with both edges smoothed and its
// mean removed so that no width carries DC.
inline double pulseBlep(double phase, double width, double dt) noexcept
{
    const double naive = phase < width ? 1.0 : -1.0;
    return morph::ExactEdges{}.pulse(phase, width, dt, naive) - (2.0 * width - 1.0);
}

template <int Segment>
inline double morphOscIn(double phase, double dt, double shape, double width) noexcept
{
    morph::ExactEdges exact;
    return morph::oscillator<Segment>(phase, dt, shape, width, exact);
}

// Calls f(std::integral_constant<int, segment>{}): the one place where a
// segment chosen at run time becomes the template argument of a build
// for that segment (segments beyond 5 count as 6, as morphSegment gives).
template <class F>
__attribute__((always_inline)) inline decltype(auto) withSegment(int segment, F&& f)
{
    switch (segment)
    {
        case 0: return f(std::integral_constant<int, 0>{});
        case 1: return f(std::integral_constant<int, 1>{});
        case 2: return f(std::integral_constant<int, 2>{});
        case 3: return f(std::integral_constant<int, 3>{});
        case 4: return f(std::integral_constant<int, 4>{});
        case 5: return f(std::integral_constant<int, 5>{});
        default: return f(std::integral_constant<int, 6>{});
    }
}

inline double morphOsc(double phase, double dt, double shape, double width) noexcept
{
    return withSegment(morphSegment(shape), [&](auto segment) __attribute__((always_inline)) {
        return morphOscIn<segment>(phase, dt, shape, width);
    });
}

// A vector of oscillators of one shape segment, every lane morphOscIn's
// exact result: the lanes near an edge are done again by morphOscIn.
// Increments must lie in 0 < dt < 0.25 (the caller checks once); `lanes`
// of the vector's lanes are wanted, the others are left as they come.
template <int Segment, class V>
QVP_KERNEL V morphOscLanes(V phase, V dt, double shape, double width, int lanes = laneCount<V>) noexcept
{
    morph::NearEdges<V> edges(dt);
    V out = morph::oscillator<Segment>(phase, dt, shape, width, edges);
    int near = simd::laneBits(edges.near) & ((1 << lanes) - 1);
    if (near == 0)
        return out;
    double lane[laneCount<V>];
    simd::store(lane, out);
    for (int i = 0; near != 0; ++i, near >>= 1)
        if ((near & 1) != 0)
            lane[i] = morphOscIn<Segment>(phase[i], dt[i], shape, width);
    return simd::load<V>(lane);
}

// morphOsc() at n phases with one increment, a vector at a time where the
// increment allows (0 < dt < 0.25). phase is read up to n rounded up to a
// whole vector; out is written that far.
template <class V>
QVP_KERNEL void morphOscFrames(const double* phase, int n, double dt, double shape, double width,
                               double* out) noexcept
{
    if (!(dt > 0.0 && dt < 0.25))
    {
        for (int i = 0; i < n; ++i)
            out[i] = morphOsc(phase[i], dt, shape, width);
        return;
    }
    const V dtv = simd::broadcast<V>(dt);
    withSegment(morphSegment(shape), [&](auto segment) __attribute__((always_inline)) {
        for (int i = 0; i < n; i += laneCount<V>)
        {
            const int lanes = n - i < laneCount<V> ? n - i : laneCount<V>;
            simd::store(out + i, morphOscLanes<segment>(simd::load<V>(phase + i), dtv, shape, width, lanes));
        }
    });
}

} // namespace qvp
