/*
 * Checks fastExp2 against std::exp2 and its clamping of huge, infinite and NaN inputs. It also
 * checks padeTanh against std::tanh and its saturation to ±1, and that Smoother reaches its target
 * exactly.
 */
#include "engine/dsp/DspMath.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

TEST(DspMath, FastExp2MatchesExp2AndHandlesNonFinite)
{
    for (double x = -30.0; x <= 30.0; x += 0.173)
        EXPECT_NEAR(qvp::fastExp2(x) / std::exp2(x), 1.0, 1e-9) << x;
    EXPECT_TRUE(std::isnan(qvp::fastExp2(std::numeric_limits<double>::quiet_NaN())));
    // 1e300 and -infinity come out as exp2 of 100 and -100.
    EXPECT_EQ(qvp::fastExp2(1e300), std::exp2(100.0));
    EXPECT_EQ(qvp::fastExp2(-std::numeric_limits<double>::infinity()), std::exp2(-100.0));
}

TEST(DspMath, PadeTanhIsCloseAndSaturates)
{
    for (double x = -5.0; x <= 5.0; x += 0.01)
        EXPECT_NEAR(qvp::padeTanh(x), std::tanh(x), 2e-4) << x;
    EXPECT_EQ(qvp::padeTanh(6.0), 1.0);
    EXPECT_EQ(qvp::padeTanh(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(qvp::padeTanh(-std::numeric_limits<double>::infinity()), -1.0);
}

TEST(DspMath, SmootherSnapsWhenClose)
{
    qvp::Smoother s{0.0, 1.0, 0.5};
    int steps = 0;
    // The 100-step cap makes a smoother that never settles fail instead of looping forever.
    while (!s.settled() && steps < 100)
    {
        s.step();
        ++steps;
    }
    EXPECT_TRUE(s.settled());
    EXPECT_EQ(s.current, 1.0);
    EXPECT_LT(steps, 40);
}
