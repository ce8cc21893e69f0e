#pragma once

#include "engine/simd/Vector.h"

namespace qvp
{

// sin(2 pi phase) for a phase in 0..1, lane by lane: the argument is folded
// into [-1/4, 1/4] of a period around the half period, then an odd Taylor
// polynomial up to x^15 gives the sine within about 1e-11, without a
// library call.
template <class V>
QVP_KERNEL V sinTwoPi(V phase) noexcept
{
    const V e = phase - 0.5;
    const V y = simd::select<V>(e > 0.25, 0.5 - e, simd::select<V>(e < -0.25, -0.5 - e, e));
    const V x = -6.283185307179586476925 * y;
    const V x2 = x * x;
    return x * (1.0 +
                x2 * (-1.0 / 6.0 +
                      x2 * (1.0 / 120.0 +
                            x2 * (-1.0 / 5040.0 +
                                  x2 * (1.0 / 362880.0 +
                                        x2 * (-1.0 / 39916800.0 +
                                              x2 * (1.0 / 6227020800.0 + x2 * (-7.647163731819816e-13))))))));
}

} // namespace qvp
