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

    // The linear system of one iteration, for one channel (double) or two
    // (DoublePair). Stage i's output is c_i + d_i u in the loop input u, with
    // c_i = p_i + d_i inConst; the input to the next stage is q_i + r_i
    // inConst. Chains the stages from the input's tangent (au + bu u),
    // solves the feedback for u and leaves the stage outputs in e.
    template <class V>
    static void solveChain(const V (&p)[4], V (&d)[4], const V (&r)[4], const V (&q)[4], V inConst, V inSlope,
                           V x, double k, V& u, V (&e)[4]) noexcept
    {
        V c[4];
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
            // Each stage output as c + d u from y_i (1 + g b_i) = s_i + g (T(prev) - a_i),
            // with T(prev) = inConst + inSlope u. The terms that do not depend
            // on the previous stage are formed first, two stages to a
            // register, so the stage-to-stage chain is one multiply-add per stage.
            double d[4], p[4], r[4], q[4];
            for (int i = 0; i < 4; i += 2)
            {
                const DoublePair ev = {e[i], e[i + 1]};
                const DoublePair t = padeTanhPair(ev);
                const DoublePair tb = 1.0 - t * t;
                const DoublePair ta = t - tb * ev;
                const DoublePair den = 1.0 / (1.0 + g * tb);
                const DoublePair gDen = g * den;
                const DoublePair sv = {s[i], s[i + 1]};
                const DoublePair pv = (sv - g * ta) * den; // c_i = p_i + gDen inConst
                const DoublePair rv = tb * gDen;          // next inConst = q_i + r_i inConst
                const DoublePair qv = ta + tb * pv;
                p[i] = pv[0], p[i + 1] = pv[1];
                d[i] = gDen[0], d[i + 1] = gDen[1]; // times inSlope, below
                r[i] = rv[0], r[i + 1] = rv[1];
                q[i] = qv[0], q[i + 1] = qv[1];
            }
            solveChain(p, d, r, q, au, bu, x, k, u, e);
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

    // Two ladders with the same coefficient and feedback (the two channels of
    // a stereo voice) in one pass, one channel per register lane: the same
    // operations as process() for each.
    static void processPair(Ladder24& a, Ladder24& b, double xa, double xb, double g, double k, int n, double& outA,
                            double& outB) noexcept
    {
        DoublePair e[4];
        if (g >= 0.3093)
        {
            for (int i = 0; i < 4; ++i)
                e[i] = DoublePair{a.y[i], b.y[i]};
        }
        else
        {
            for (int i = 0; i < 4; ++i)
                e[i] = 3.0 * DoublePair{a.y[i], b.y[i]} - 3.0 * DoublePair{a.y1[i], b.y1[i]} +
                       DoublePair{a.y2[i], b.y2[i]};
        }
        const DoublePair x = {xa, xb};
        DoublePair u = x - k * e[3];
        const int iterations = g < 0.1003 ? n : 2;

        for (int it = 0; it < iterations; ++it)
        {
            const DoublePair tu = padeTanhPair(u);
            const DoublePair bu = 1.0 - tu * tu;
            const DoublePair au = tu - bu * u;
            DoublePair d[4], p[4], r[4], q[4];
            for (int i = 0; i < 4; ++i)
            {
                const DoublePair t = padeTanhPair(e[i]);
                const DoublePair tb = 1.0 - t * t;
                const DoublePair ta = t - tb * e[i];
                const DoublePair den = 1.0 / (1.0 + g * tb);
                const DoublePair gDen = g * den;
                p[i] = (DoublePair{a.s[i], b.s[i]} - g * ta) * den;
                d[i] = gDen;
                r[i] = tb * gDen;
                q[i] = ta + tb * p[i];
            }
            solveChain(p, d, r, q, au, bu, x, k, u, e);
        }

        for (int i = 0; i < 4; ++i)
        {
            a.y2[i] = a.y1[i];
            b.y2[i] = b.y1[i];
            a.y1[i] = a.y[i];
            b.y1[i] = b.y[i];
            a.y[i] = e[i][0];
            b.y[i] = e[i][1];
            const DoublePair sNew = 2.0 * e[i] - DoublePair{a.s[i], b.s[i]};
            a.s[i] = sNew[0];
            b.s[i] = sNew[1];
        }
        outA = e[3][0];
        outB = e[3][1];
    }
};

} // namespace qvp
