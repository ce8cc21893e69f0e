#pragma once

#include "engine/dsp/SinePoly.h"

#include <cstdint>

namespace qvp
{

// The 32-bit xorshift step (13, 17, 5) shared by the LFO's random shape, the
// noise source and the processor's host-locked LFO clock.
inline uint32_t xorshift32(uint32_t& state) noexcept
{
    uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// A xorshift value as a signed number in [-1, 1).
inline double xorshiftBipolar(uint32_t& state) noexcept
{
    return static_cast<double>(static_cast<int32_t>(xorshift32(state))) * (1.0 / 2147483648.0);
}

// Index of the LFO shape choice.
struct LfoShape
{
    enum : int
    {
        sine = 0,
        triangle = 1,
        sawDown = 2,
        sawUp = 3,
        square = 4,
        random = 5
    };
};

// LFO waveform at a phase in [0, 1); the random shape holds the value drawn
// at the start of the cycle.
inline double lfoShapeValue(int shape, double phase, double randomValue) noexcept
{
    switch (shape)
    {
        case LfoShape::triangle:
        {
            double p = phase + 0.25;
            if (p >= 1.0)
                p -= 1.0;
            const double d = p - 0.5;
            return 1.0 - 4.0 * (d < 0.0 ? -d : d);
        }
        case LfoShape::sawDown:
            return 1.0 - 2.0 * phase;
        case LfoShape::sawUp:
            return 2.0 * phase - 1.0;
        case LfoShape::square:
            return phase < 0.5 ? 1.0 : -1.0;
        case LfoShape::random:
            return randomValue;
        default:
            return sinTwoPi(phase);
    }
}

} // namespace qvp
