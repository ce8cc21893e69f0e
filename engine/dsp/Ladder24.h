#pragma once

#include "engine/simd/Vector.h"
#include "engine/dsp/DspMath.h"
#include "engine/simd/SimdPath.h"


namespace qvp
{

// Four-stage transistor-style ladder low-pass with tanh stages, solved
// implicitly (trapezoidal integration). Each iteration replaces every tanh by
// its tangent at the current estimate, which turns the loop into a linear
// system that is solved exactly, feedback included.
//
// Each path has its own hand-written solve, for one channel (process(),
// stepWide()) and for two (processPair() on each path's tag): both share
// the stage terms (stageTerms()) and solve the same chain, the plain one
// with stage outputs formed stage by stage (solveChain()), the avx2 one
// with the chain's constants and slopes gathered into quads so the outputs
// of four stages come from one multiply-add. A single solve written over
// the vector type for both paths was tried and measured: the one-channel
// form cost the Studio bass about a twentieth of its speed on the avx2
// path, the two-channel form about 9 % more instructions.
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

    // The terms of the stages in the lanes of V that do not depend on the
    // previous stage: stage i's output is c_i + d_i u in the loop input u,
    // from y_i (1 + g b_i) = s_i + g (T(prev) - a_i) with T(prev) = inConst +
    // inSlope u, so c_i = p_i + d_i inConst, and the next stage's inConst is
    // q_i + r_i inConst. e: the stages' estimates, s: their states.
    template <class V>
    QVP_KERNEL static void stageTerms(V e, V s, double g, V& p, V& d, V& r, V& q) noexcept
    {
        const V t = padeTanh(e);
        const V tb = 1.0 - t * t;
        const V ta = t - tb * e;
        const V den = 1.0 / (1.0 + g * tb);
        const V gDen = g * den;
        p = (s - g * ta) * den;
        d = gDen;
        r = tb * gDen;
        q = ta + tb * p;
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
            // The terms that do not depend on the previous stage are formed
            // first, two stages to a register, so the stage-to-stage chain
            // is one multiply-add per stage.
            double d[4], p[4], r[4], q[4];
            for (int i = 0; i < 4; i += 2)
            {
                DoublePair pv, dv, rv, qv;
                stageTerms(DoublePair{e[i], e[i + 1]}, DoublePair{s[i], s[i + 1]}, g, pv, dv, rv, qv);
                p[i] = pv[0], p[i + 1] = pv[1];
                d[i] = dv[0], d[i + 1] = dv[1]; // times inSlope, below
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
    static void processPair(PlainPath, Ladder24& a, Ladder24& b, double xa, double xb, double g, double k, int n,
                            double& outA, double& outB) noexcept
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
            const DoublePair tu = padeTanh(u);
            const DoublePair bu = 1.0 - tu * tu;
            const DoublePair au = tu - bu * u;
            DoublePair d[4], p[4], r[4], q[4];
            for (int i = 0; i < 4; ++i)
                stageTerms(e[i], DoublePair{a.s[i], b.s[i]}, g, p[i], d[i], r[i], q[i]);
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
#if QVP_HAS_AVX2_PATH
    // The avx2 builds of process() and processPair(): the per-stage terms of
    // four stages in one register, lane for lane the same operations.
    using Quad = DoubleQuad;

    // The state of one ladder held in registers, so a run of frames keeps it
    // there from one frame to the next.
    struct WideState
    {
        Quad y, y1, y2, s;
    };
    QVP_KERNEL WideState loadWide() const noexcept
    {
        return {simd::load<Quad>(y), simd::load<Quad>(y1), simd::load<Quad>(y2), simd::load<Quad>(s)};
    }
    QVP_KERNEL void storeWide(const WideState& w) noexcept
    {
        simd::store(y, w.y);
        simd::store(y1, w.y1);
        simd::store(y2, w.y2);
        simd::store(s, w.s);
    }

    // The estimate stays in registers from one iteration to the next and
    // from the solve to the state update: the stage outputs are formed four
    // at a time from the chain's c_i and d_i, the same c_i + d_i u per lane.
    QVP_KERNEL static double stepWide(WideState& st, double x, double g, double k, int n) noexcept
    {
        const Quad yv = st.y;
        Quad e = g >= 0.3093 ? yv : 3.0 * yv - 3.0 * st.y1 + st.y2;
        double u = x - k * e[3];
        double out = e[3];
        const int iterations = g < 0.1003 ? n : 2;
        const Quad sv = st.s;
        for (int it = 0; it < iterations; ++it)
        {
            const double tu = padeTanh(u);
            const double bu = 1.0 - tu * tu;
            const double au = tu - bu * u;
            Quad p, d, r, q;
            stageTerms(e, sv, g, p, d, r, q);
            // Only the chain of inConst and inSlope runs stage by stage; c_i
            // and d_i come four at a time from the values they see.
            const double inConst1 = q[0] + r[0] * au;
            const double inConst2 = q[1] + r[1] * inConst1;
            const double inConst3 = q[2] + r[2] * inConst2;
            const double inSlope1 = bu * r[0];
            const double inSlope2 = inSlope1 * r[1];
            const double inSlope3 = inSlope2 * r[2];
            const Quad c = p + d * Quad{au, inConst1, inConst2, inConst3};
            const Quad dSlope = d * Quad{bu, inSlope1, inSlope2, inSlope3};
            const double c3 = p[3] + d[3] * inConst3;
            const double d3 = d[3] * inSlope3;
            u = (x - k * c3) / (1.0 + k * d3);
            e = c + dSlope * u;
            out = c3 + d3 * u;
        }
        st.y2 = st.y1;
        st.y1 = yv;
        st.y = e;
        st.s = 2.0 * e - sv;
        return out;
    }

    QVP_AVX2_FUNCTION __attribute__((always_inline)) double processWide(double x, double g, double k,
                                                                        int n) noexcept
    {
        WideState st = loadWide();
        const double out = stepWide(st, x, g, k, n);
        storeWide(st);
        return out;
    }

    // The states of two ladders (the two channels of a stereo voice) held
    // in registers from one solve to the next, stage i of the two channels
    // at lanes 2i and 2i + 1 (stages 0 and 1 in one register, 2 and 3 in
    // another). step() is processPairWide() without the loads and stores.
    struct PairWide
    {
        Quad y01, y23, y101, y123, y201, y223, s01, s23;

        QVP_KERNEL void load(const Ladder24& a, const Ladder24& b) noexcept
        {
            zipLanes(simd::load<Quad>(a.y), simd::load<Quad>(b.y), y01, y23);
            zipLanes(simd::load<Quad>(a.y1), simd::load<Quad>(b.y1), y101, y123);
            zipLanes(simd::load<Quad>(a.y2), simd::load<Quad>(b.y2), y201, y223);
            zipLanes(simd::load<Quad>(a.s), simd::load<Quad>(b.s), s01, s23);
        }
        QVP_KERNEL static void unzip(Quad lo, Quad hi, double* va, double* vb) noexcept
        {
            Quad a, b;
            unzipLanes(lo, hi, a, b);
            simd::store(va, a);
            simd::store(vb, b);
        }
        QVP_KERNEL void store(Ladder24& a, Ladder24& b) const noexcept
        {
            unzip(y01, y23, a.y, b.y);
            unzip(y101, y123, a.y1, b.y1);
            unzip(y201, y223, a.y2, b.y2);
            unzip(s01, s23, a.s, b.s);
        }

        // between() runs once, after the first iteration: work that does
        // not depend on the solve fills its wait there.
        template <class Between>
        QVP_KERNEL void step(DoublePair x, double g, double k, int n, DoublePair& out,
                             Between&& between) noexcept
        {
            Quad e01 = y01, e23 = y23;
            if (g < 0.3093)
            {
                e01 = 3.0 * y01 - 3.0 * y101 + y201;
                e23 = 3.0 * y23 - 3.0 * y123 + y223;
            }
            DoublePair e3 = {e23[2], e23[3]};
            DoublePair u = x - k * e3;
            const int iterations = g < 0.1003 ? n : 2;

            for (int it = 0; it < iterations; ++it)
            {
                const DoublePair tu = padeTanhMasked(u);
                const DoublePair bu = 1.0 - tu * tu;
                const DoublePair au = tu - bu * u;
                Quad p01, d01, r01, q01, p23, d23, r23, q23;
                stageTerms(e01, s01, g, p01, d01, r01, q01);
                stageTerms(e23, s23, g, p23, d23, r23, q23);
                // Only the chain of inConst and inSlope runs stage by stage;
                // c_i and d_i come two stages at a time from the values they see.
                const DoublePair inConst1 = lowPair(q01) + lowPair(r01) * au;
                const DoublePair inConst2 = highPair(q01) + highPair(r01) * inConst1;
                const DoublePair inConst3 = lowPair(q23) + lowPair(r23) * inConst2;
                const DoublePair inSlope1 = bu * lowPair(r01);
                const DoublePair inSlope2 = inSlope1 * highPair(r01);
                const DoublePair inSlope3 = inSlope2 * lowPair(r23);
                const Quad c01 = p01 + d01 * joinPairs(au, inConst1);
                const Quad c23 = p23 + d23 * joinPairs(inConst2, inConst3);
                const Quad dSlope01 = d01 * joinPairs(bu, inSlope1);
                const Quad dSlope23 = d23 * joinPairs(inSlope2, inSlope3);
                const DoublePair c3 = highPair(p23) + highPair(d23) * inConst3;
                const DoublePair d3 = highPair(d23) * inSlope3;
                u = (x - k * c3) / (1.0 + k * d3);
                const Quad uq = joinPairs(u, u);
                e01 = c01 + dSlope01 * uq;
                e23 = c23 + dSlope23 * uq;
                e3 = c3 + d3 * u;
                if (it == 0)
                    between();
            }
            if (iterations < 1)
                between();

            y201 = y101;
            y223 = y123;
            y101 = y01;
            y123 = y23;
            y01 = e01;
            y23 = e23;
            s01 = 2.0 * e01 - s01;
            s23 = 2.0 * e23 - s23;
            out = e3;
        }
    };

    QVP_AVX2_FUNCTION static void processPair(Avx2Path, Ladder24& a, Ladder24& b, double xa, double xb, double g,
                                              double k, int n, double& outA, double& outB) noexcept
    {
        PairWide pair;
        pair.load(a, b);
        DoublePair out;
        pair.step(DoublePair{xa, xb}, g, k, n, out, [] {});
        pair.store(a, b);
        outA = out[0];
        outB = out[1];
    }
#endif
};

} // namespace qvp
