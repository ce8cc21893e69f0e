#pragma once

#include "engine/DspMath.h"

namespace qvp
{

// Four-stage transistor-style ladder low-pass with tanh stages, solved
// implicitly (trapezoidal integration). Each iteration replaces every tanh by
// its tangent at the current estimate, which turns the loop into a linear
// system that is solved exactly, feedback included.
struct Ladder24
{
    double rate = 48000.0;
    double piOverRate = 3.14159265358979323846 / 48000.0;
    double s[4] = {};
    double y[4] = {};  // last outputs
    double y1[4] = {}; // one sample older
    double y2[4] = {}; // two samples older

    void setRate(double r) noexcept
    {
        rate = r;
        piOverRate = 3.14159265358979323846 / r;
        clear();
    }

    void clear() noexcept
    {
        for (int i = 0; i < 4; ++i)
            s[i] = y[i] = y1[i] = y2[i] = 0.0;
    }

    double stateSum() const noexcept { return s[0] + s[1] + s[2] + s[3]; }

    // g: prewarped coefficient, k: feedback (4 self-oscillates), n: iterations
    // wanted for low coefficients; high coefficients always get two.
    double process(double x, double g, double k, int n) noexcept
    {
        double e[4];
        if (g >= 0.3093)
        {
            for (int i = 0; i < 4; ++i)
                e[i] = y[i];
        }
        else
        {
            for (int i = 0; i < 4; ++i)
                e[i] = 3.0 * y[i] - 3.0 * y1[i] + y2[i];
        }
        double u = x - k * e[3];
        const int iterations = g < 0.1003 ? n : 2;

        for (int it = 0; it < iterations; ++it)
        {
            // Tangent of tanh at the input estimate: T(p) ~ a + b p.
            const double tu = padeTanh(u);
            const double bu = 1.0 - tu * tu;
            const double au = tu - bu * u;
            double ta[4], tb[4], t4[4];
            padeTanhPair(e[0], e[1], t4[0], t4[1]);
            padeTanhPair(e[2], e[3], t4[2], t4[3]);
            for (int i = 0; i < 4; ++i)
            {
                const double t = t4[i];
                tb[i] = 1.0 - t * t;
                ta[i] = t - tb[i] * e[i];
            }
            // Each stage output as c + d u from y_i (1 + g b_i) = s_i + g (T(prev) - a_i),
            // with T(prev) = inConst + inSlope u. The terms that do not depend
            // on the previous stage are formed first, so the stage-to-stage
            // chain is one multiply-add per stage.
            double c[4], d[4], p[4], r[4], q[4];
            for (int i = 0; i < 4; ++i)
            {
                const double den = 1.0 / (1.0 + g * tb[i]);
                const double gDen = g * den;
                p[i] = (s[i] - g * ta[i]) * den; // c_i = p_i + gDen inConst
                d[i] = gDen;                     // times inSlope, below
                r[i] = tb[i] * gDen;             // next inConst = q_i + r_i inConst
                q[i] = ta[i] + tb[i] * p[i];
            }
            double inConst = au;
            double inSlope = bu;
            for (int i = 0; i < 4; ++i)
            {
                c[i] = p[i] + d[i] * inConst;
                d[i] *= inSlope;
                inConst = q[i] + r[i] * inConst;
                inSlope *= r[i];
            }
            u = (x - k * c[3]) / (1.0 + k * d[3]);
            for (int i = 0; i < 4; ++i)
                e[i] = c[i] + d[i] * u;
        }

        for (int i = 0; i < 4; ++i)
        {
            y2[i] = y1[i];
            y1[i] = y[i];
            y[i] = e[i];
            s[i] = 2.0 * e[i] - s[i];
        }
        return e[3];
    }
};

} // namespace qvp
