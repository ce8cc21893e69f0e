#pragma once

namespace qvp
{

// sin(2 pi phase) for a phase in 0..1: the argument is folded into
// [-1/4, 1/4] of a period around the half period, then an odd Taylor
// polynomial up to x^15 gives the sine within about 1e-11, without a
// library call.
inline double sinTwoPi(double phase) noexcept
{
    const double e = phase - 0.5;
    double y = e;
    if (e > 0.25)
        y = 0.5 - e;
    else if (e < -0.25)
        y = -0.5 - e;
    const double x = -6.283185307179586476925 * y;
    const double x2 = x * x;
    return x * (1.0 +
                x2 * (-1.0 / 6.0 +
                      x2 * (1.0 / 120.0 +
                            x2 * (-1.0 / 5040.0 +
                                  x2 * (1.0 / 362880.0 +
                                        x2 * (-1.0 / 39916800.0 +
                                              x2 * (1.0 / 6227020800.0 + x2 * (-7.647163731819816e-13))))))));
}

} // namespace qvp
