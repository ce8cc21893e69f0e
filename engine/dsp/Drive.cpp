#include "engine/dsp/Drive.h"

#include "engine/simd/DoubleQuad.h"

#include "engine/dsp/RingRead.h"
#include "engine/simd/SimdPath.h"

#include <algorithm>

#if QVP_HAS_AVX2_PATH
#include <immintrin.h>
#endif

namespace qvp
{

const Drive::LevelTable& Drive::levelTable()
{
    static const LevelTable table = [] {
        constexpr double pi = 3.141592653589793;
        constexpr int n = 256;
        LevelTable t{};
        for (int type = 0; type < numTypes; ++type)
        {
            for (int j = 0; j <= levelSteps; ++j)
            {
                const double a = static_cast<double>(j) / levelSteps;
                double g = 1.0, b = 0.0;
                shaperGains(type, a, g, b);
                double out[n];
                double mean = 0.0;
                for (int k = 0; k < n; ++k)
                {
                    const double s = 0.45 * std::sin(2.0 * pi * (k + 0.5) / n);
                    double y;
                    switch (type)
                    {
                        case crunch: y = crunchCurve(1.25 * g * s); break;
                        case fuzz: y = fuzzCurve(g * s + 0.18) + 0.3 * a * rectifierCurve(0.5 * g * s); break;
                        case fold: y = std::sin(pi * (g * s + b) / 2.0); break;
                        default: {
                            const double v = g * s + b;
                            y = v / std::sqrt(v * v + 1.0);
                            break;
                        }
                    }
                    out[k] = y;
                    mean += y;
                }
                mean /= n;
                double sq = 0.0;
                for (double y : out)
                    sq += (y - mean) * (y - mean);
                const double rms = std::sqrt(sq / n);
                t[static_cast<size_t>(type)][static_cast<size_t>(j)] =
                    std::pow(0.31819805153394637 / std::max(0.001, rms), 0.9);
            }
        }
        return t;
    }();
    return table;
}

void Drive::setRate(double oversampledRate)
{
    rate = oversampledRate;
    dcNormal = dcCoef = onePoleCoef(9.0, rate);
    dcFast = onePoleCoef(160.0, rate);
    lp640Coef = onePoleCoef(640.0, rate);
    lp55Coef = onePoleCoef(55.0, rate);
    toneSet = amountSet = -1.0;
    dcState = lp640State = lp55State = toneFilter.ic1 = toneFilter.ic2 = 0.0;
    primed = false;
    (void)levelTable();
}

namespace
{
double curveAt(int type, double v) noexcept
{
    switch (type)
    {
        case Drive::crunch: return Drive::crunchCurve(v);
        case Drive::fuzz: return Drive::fuzzCurve(v);
        case Drive::fold: return sinTwoPi(v * 0.25 - floorFast(v * 0.25));
        default: return v / std::sqrt(v * v + 1.0);
    }
}
double foldIntegral(double v) noexcept
{
    const double u = v * 0.25 + 0.25;
    return -0.6366197723675814 * sinTwoPi(u - floorFast(u));
}
} // namespace

bool Drive::stepsAlongside(const Drive& other) const noexcept
{
    return type == other.type && primed && other.primed && !(wet <= 0.0) && !(other.wet <= 0.0) &&
           toneOpen == other.toneOpen && !toneFromInput && !other.toneFromInput;
}

// process() for two primed, wet drives of one type, lane for lane.
template <int Type>
void Drive::stepStereo(Drive& l, Drive& r, DoublePair* v, int n) noexcept
{
    const auto sqrtPair = [](DoublePair a) -> DoublePair { return _mm_sqrt_pd(a); };
    const auto absPair = [](DoublePair a) -> DoublePair { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); };
    // crunchIntegral() per lane: both of its branches, then the lane's own.
    const auto crunchIntegralPair = [&](DoublePair e) -> DoublePair {
        const DoublePair w = absPair(e) * (2.0 / 3.0);
        const DoublePair w2 = w * w;
        const DoublePair outer = 1.5 * (w - 0.375);
        const DoublePair inner = 1.5 * (0.75 * w2 - 0.125 * w2 * w2);
        return w >= 1.0 ? outer : inner;
    };

    const DoublePair preGain = {l.preGain, r.preGain};
    const DoublePair halfGain = 0.5 * preGain;
    const DoublePair bias = {l.bias, r.bias};
    const DoublePair makeup = {l.makeup, r.makeup};
    const DoublePair wet = {l.wet, r.wet};
    const DoublePair dcCoef = {l.dcCoef, r.dcCoef};
    const DoublePair lp55Coef = {l.lp55Coef, r.lp55Coef};
    const DoublePair lp640Coef = {l.lp640Coef, r.lp640Coef};
    const DoublePair rectifierLevel = {0.3 * l.amountSet, 0.3 * r.amountSet};
    const DoublePair a1 = {l.toneFilter.a1, r.toneFilter.a1};
    const DoublePair a2 = {l.toneFilter.a2, r.toneFilter.a2};
    const DoublePair a3 = {l.toneFilter.a3, r.toneFilter.a3};
    const bool toneOpen = l.toneOpen;
    DoublePair prevIn = {l.prevIn, r.prevIn};
    DoublePair prevHalf = {l.prevHalf, r.prevHalf};
    DoublePair prevIntegral = {l.prevIntegral, r.prevIntegral};
    DoublePair prevHalfIntegral = {l.prevHalfIntegral, r.prevHalfIntegral};
    DoublePair dcState = {l.dcState, r.dcState};
    DoublePair lp55State = {l.lp55State, r.lp55State};
    DoublePair lp640State = {l.lp640State, r.lp640State};
    DoublePair ic1 = {l.toneFilter.ic1, r.toneFilter.ic1};
    DoublePair ic2 = {l.toneFilter.ic2, r.toneFilter.ic2};

    for (int j = 0; j < n; ++j)
    {
        const DoublePair x = v[j];
        DoublePair e, t = {0.0, 0.0};
        if constexpr (Type == crunch)
        {
            const DoublePair d55 = (x - lp55State) * lp55Coef;
            const DoublePair y55 = lp55State + d55;
            lp55State = y55 + d55;
            const DoublePair d640 = (x - lp640State) * lp640Coef;
            const DoublePair y640 = lp640State + d640;
            lp640State = y640 + d640;
            e = preGain * (x - 0.55 * y55 + 1.6 * (x - y640));
            const DoublePair u = 2.0 * y55;
            t = 0.35 * u / sqrtPair(u * u + 1.0);
        }
        else
        {
            e = preGain * x + bias;
        }
        const DoublePair q = halfGain * x;
        const DoublePair p = prevIn;

        DoublePair integral;
        if constexpr (Type == crunch)
            integral = crunchIntegralPair(e);
        else if constexpr (Type == fuzz)
        {
            const DoublePair kv = 1.6129032258064517 * e;
            const DoublePair below = 0.3844 * (sqrtPair(kv * kv + 1.0) - 1.0);
            integral = e >= 0.0 ? crunchIntegralPair(e) : below;
        }
        else if constexpr (Type == fold)
            integral = DoublePair{foldIntegral(e[0]), foldIntegral(e[1])};
        else
            integral = sqrtPair(e * e + 1.0);
        const DoublePair d = e - p;
        DoublePair rv = (integral - prevIntegral) / d;
        const DoublePair absD = absPair(d);
        for (int c = 0; c < 2; ++c)
            if (!(absD[c] >= 1e-5))
                rv[c] = curveAt(Type, 0.5 * (e[c] + p[c]));
        prevIntegral = integral;

        if constexpr (Type == fuzz)
        {
            const DoublePair dq = q - prevHalf;
            const DoublePair s = sqrtPair(q * q + 1.0) - 1.0;
            const DoublePair halfIntegral = q < 0.0 ? -s : s;
            DoublePair h = (halfIntegral - prevHalfIntegral) / dq;
            const DoublePair absDq = absPair(dq);
            for (int c = 0; c < 2; ++c)
                if (absDq[c] < 1e-5)
                    h[c] = rectifierCurve(0.5 * (q[c] + prevHalf[c]));
            rv += rectifierLevel * h;
            prevHalfIntegral = halfIntegral;
        }
        prevIn = e;
        prevHalf = q;

        const DoublePair z = dcState;
        const DoublePair m = (t + rv - z) * dcCoef;
        dcState = m + (z + m);
        DoublePair w = t + rv - (z + m);
        if (!toneOpen)
        {
            const DoublePair dt = w - ic2;
            const DoublePair band = a1 * ic1 + a2 * dt;
            const DoublePair low = ic2 + a2 * ic1 + a3 * dt;
            ic1 = 2.0 * band - ic1;
            ic2 = 2.0 * low - ic2;
            w = low;
        }
        v[j] = x + (w * makeup - x) * wet;
    }

    l.prevIn = prevIn[0];
    r.prevIn = prevIn[1];
    l.prevHalf = prevHalf[0];
    r.prevHalf = prevHalf[1];
    l.prevIntegral = prevIntegral[0];
    r.prevIntegral = prevIntegral[1];
    l.prevHalfIntegral = prevHalfIntegral[0];
    r.prevHalfIntegral = prevHalfIntegral[1];
    l.dcState = dcState[0];
    r.dcState = dcState[1];
    l.lp55State = lp55State[0];
    r.lp55State = lp55State[1];
    l.lp640State = lp640State[0];
    r.lp640State = lp640State[1];
    l.toneFilter.ic1 = ic1[0];
    r.toneFilter.ic1 = ic1[1];
    l.toneFilter.ic2 = ic2[0];
    r.toneFilter.ic2 = ic2[1];
}

// process() for a primed, wet drive of one type with no tone restart pending.
template <int Type>
__attribute__((always_inline)) inline void Drive::stepBlock(double* v, int n) noexcept
{
    const double gain = preGain;
    const double offset = bias;
    const double level = makeup;
    const double mix = wet;
    const double dc = dcCoef;
    const double c55 = lp55Coef;
    const double c640 = lp640Coef;
    const double rectifierLevel = 0.3 * amountSet;
    const double a1 = toneFilter.a1, a2 = toneFilter.a2, a3 = toneFilter.a3;
    const bool open = toneOpen;
    double in = prevIn;
    double half = prevHalf;
    double integralBefore = prevIntegral;
    double halfIntegralBefore = prevHalfIntegral;
    double dcS = dcState;
    double s55 = lp55State;
    double s640 = lp640State;
    double ic1 = toneFilter.ic1;
    double ic2 = toneFilter.ic2;

    for (int j = 0; j < n; ++j)
    {
        const double x = v[j];
        double e, t = 0.0;
        if constexpr (Type == crunch)
        {
            const double y55 = onePoleLowpass(x, s55, c55);
            const double y640 = onePoleLowpass(x, s640, c640);
            e = gain * (x - 0.55 * y55 + 1.6 * (x - y640));
            const double u = 2.0 * y55;
            t = 0.35 * u / std::sqrt(u * u + 1.0);
        }
        else
        {
            e = gain * x + offset;
        }
        const double q = 0.5 * gain * x;
        const double p = in;

        double integral;
        if constexpr (Type == crunch)
            integral = crunchIntegral(e);
        else if constexpr (Type == fuzz)
            integral = fuzzIntegral(e);
        else if constexpr (Type == fold)
            integral = foldIntegral(e);
        else
            integral = std::sqrt(e * e + 1.0);
        const double d = e - p;
        double r;
        if (std::fabs(d) >= 1e-5)
            r = (integral - integralBefore) / d;
        else
        {
            const double mid = 0.5 * (e + p);
            if constexpr (Type == fold)
                r = sinTwoPi(fracOf(mid * 0.25));
            else
                r = curveAt(Type, mid);
        }
        integralBefore = integral;

        if constexpr (Type == fuzz)
        {
            const double dq = q - half;
            const double halfIntegral = rectifierIntegral(q);
            r += rectifierLevel *
                 (std::fabs(dq) < 1e-5 ? rectifierCurve(0.5 * (q + half)) : (halfIntegral - halfIntegralBefore) / dq);
            halfIntegralBefore = halfIntegral;
        }
        in = e;
        half = q;

        const double z = dcS;
        const double m = (t + r - z) * dc;
        dcS = m + (z + m);
        double w = t + r - (z + m);
        if (!open)
        {
            const double dt = w - ic2;
            const double band = a1 * ic1 + a2 * dt;
            const double low = ic2 + a2 * ic1 + a3 * dt;
            ic1 = 2.0 * band - ic1;
            ic2 = 2.0 * low - ic2;
            w = low;
        }
        v[j] = x + (w * level - x) * mix;
    }

    prevIn = in;
    prevHalf = half;
    prevIntegral = integralBefore;
    prevHalfIntegral = halfIntegralBefore;
    dcState = dcS;
    lp55State = s55;
    lp640State = s640;
    toneFilter.ic1 = ic1;
    toneFilter.ic2 = ic2;
}

__attribute__((always_inline)) inline void Drive::processBlockIn(double* v, int n) noexcept
{
    int j = 0;
    for (; j < n && !(primed && !(wet <= 0.0) && !toneFromInput); ++j)
        v[j] = process(v[j]);
    if (j == n)
        return;
    switch (type)
    {
        case crunch: stepBlock<crunch>(v + j, n - j); break;
        case fuzz: stepBlock<fuzz>(v + j, n - j); break;
        case fold: stepBlock<fold>(v + j, n - j); break;
        default: stepBlock<warm>(v + j, n - j); break;
    }
}

void Drive::processBlock(double* v, int n) noexcept
{
    processBlockIn(v, n);
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION void Drive::processBlockWide(double* v, int n) noexcept
{
    processBlockIn(v, n);
}
#else
void Drive::processBlockWide(double* v, int n) noexcept
{
    processBlockIn(v, n);
}
#endif

void Drive::processStereo(Drive& left, Drive& right, DoublePair* v, int n) noexcept
{
    int j = 0;
    for (; j < n && !left.stepsAlongside(right); ++j)
    {
        v[j][0] = left.process(v[j][0]);
        v[j][1] = right.process(v[j][1]);
    }
    if (j == n)
        return;
    switch (left.type)
    {
        case crunch: stepStereo<crunch>(left, right, v + j, n - j); break;
        case fuzz: stepStereo<fuzz>(left, right, v + j, n - j); break;
        case fold: stepStereo<fold>(left, right, v + j, n - j); break;
        default: stepStereo<warm>(left, right, v + j, n - j); break;
    }
}

#if QVP_HAS_AVX2_PATH
namespace
{
using Quad = DoubleQuad;
QVP_AVX2_FUNCTION inline Quad both(DoublePair a) noexcept { return joinPairs(a, a); }
QVP_AVX2_FUNCTION inline Quad sqrtQuad(Quad a) noexcept { return _mm256_sqrt_pd(a); }
QVP_AVX2_FUNCTION inline Quad absQuad(Quad a) noexcept { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
// crunchIntegral() per lane: both of its branches, then the lane's own.
QVP_AVX2_FUNCTION inline Quad crunchIntegralQuad(Quad e) noexcept
{
    const Quad w = absQuad(e) * (2.0 / 3.0);
    const Quad w2 = w * w;
    const Quad outer = 1.5 * (w - 0.375);
    const Quad inner = 1.5 * (0.75 * w2 - 0.125 * w2 * w2);
    return w >= 1.0 ? outer : inner;
}
} // namespace

// stepStereo() for the types whose shaper input depends on the current
// input alone (not crunch): inner samples j and j + 1 of both drives in one
// register, lanes {left j, right j, left j+1, right j+1}. The shaper, its
// antiderivatives and their differences take two samples at a time (the
// previous sample's values come from the register's other half); the DC
// blocker and the tone filter, which carry state from sample to sample, step
// one sample at a time. Every lane does the operations stepStereo() does.
template <int Type>
QVP_AVX2_FUNCTION void Drive::stepStereoWide(Drive& l, Drive& r, DoublePair* v, int n) noexcept
{
    const Quad preGain = both(DoublePair{l.preGain, r.preGain});
    const Quad halfGain = 0.5 * preGain;
    const Quad bias = both(DoublePair{l.bias, r.bias});
    const Quad makeup = both(DoublePair{l.makeup, r.makeup});
    const Quad wet = both(DoublePair{l.wet, r.wet});
    const DoublePair dcCoef = {l.dcCoef, r.dcCoef};
    const Quad rectifierLevel = both(DoublePair{0.3 * l.amountSet, 0.3 * r.amountSet});
    const DoublePair a1 = {l.toneFilter.a1, r.toneFilter.a1};
    const DoublePair a2 = {l.toneFilter.a2, r.toneFilter.a2};
    const DoublePair a3 = {l.toneFilter.a3, r.toneFilter.a3};
    const bool toneOpen = l.toneOpen;
    DoublePair prevIn = {l.prevIn, r.prevIn};
    DoublePair prevHalf = {l.prevHalf, r.prevHalf};
    DoublePair prevIntegral = {l.prevIntegral, r.prevIntegral};
    DoublePair prevHalfIntegral = {l.prevHalfIntegral, r.prevHalfIntegral};
    DoublePair dcState = {l.dcState, r.dcState};
    DoublePair ic1 = {l.toneFilter.ic1, r.toneFilter.ic1};
    DoublePair ic2 = {l.toneFilter.ic2, r.toneFilter.ic2};

    int j = 0;
    for (; j + 2 <= n; j += 2)
    {
        const Quad x = joinPairs(v[j], v[j + 1]);
        const Quad e = preGain * x + bias;
        const Quad q = halfGain * x;
        const Quad p = joinPairs(prevIn, lowPair(e));

        Quad integral;
        if constexpr (Type == fuzz)
        {
            const Quad kv = 1.6129032258064517 * e;
            const Quad below = 0.3844 * (sqrtQuad(kv * kv + 1.0) - 1.0);
            integral = e >= 0.0 ? crunchIntegralQuad(e) : below;
        }
        else if constexpr (Type == fold)
            integral = Quad{foldIntegral(e[0]), foldIntegral(e[1]), foldIntegral(e[2]), foldIntegral(e[3])};
        else
            integral = sqrtQuad(e * e + 1.0);
        const Quad d = e - p;
        Quad rv = (integral - joinPairs(prevIntegral, lowPair(integral))) / d;
        const int close = _mm256_movemask_pd(_mm256_cmp_pd(absQuad(d), _mm256_set1_pd(1e-5), _CMP_NGE_UQ));
        if (close != 0)
        {
            for (int c = 0; c < 4; ++c)
                if ((close >> c & 1) != 0)
                    rv[c] = curveAt(Type, 0.5 * (e[c] + p[c]));
        }
        prevIntegral = highPair(integral);

        if constexpr (Type == fuzz)
        {
            const Quad qPrev = joinPairs(prevHalf, lowPair(q));
            const Quad dq = q - qPrev;
            const Quad sq = sqrtQuad(q * q + 1.0) - 1.0;
            const Quad halfIntegral = q < 0.0 ? -sq : sq;
            Quad h = (halfIntegral - joinPairs(prevHalfIntegral, lowPair(halfIntegral))) / dq;
            const int closeHalf = _mm256_movemask_pd(_mm256_cmp_pd(absQuad(dq), _mm256_set1_pd(1e-5), _CMP_LT_OQ));
            if (closeHalf != 0)
            {
                for (int c = 0; c < 4; ++c)
                    if ((closeHalf >> c & 1) != 0)
                        h[c] = rectifierCurve(0.5 * (q[c] + qPrev[c]));
            }
            rv += rectifierLevel * h;
            prevHalfIntegral = highPair(halfIntegral);
        }
        prevIn = highPair(e);
        prevHalf = highPair(q);

        DoublePair w2[2];
        for (int f = 0; f < 2; ++f)
        {
            const DoublePair t = {0.0, 0.0};
            const DoublePair rvf = f == 0 ? lowPair(rv) : highPair(rv);
            const DoublePair z = dcState;
            const DoublePair m = (t + rvf - z) * dcCoef;
            dcState = m + (z + m);
            DoublePair w = t + rvf - (z + m);
            if (!toneOpen)
            {
                const DoublePair dt = w - ic2;
                const DoublePair band = a1 * ic1 + a2 * dt;
                const DoublePair low = ic2 + a2 * ic1 + a3 * dt;
                ic1 = 2.0 * band - ic1;
                ic2 = 2.0 * low - ic2;
                w = low;
            }
            w2[f] = w;
        }
        const Quad out = x + (joinPairs(w2[0], w2[1]) * makeup - x) * wet;
        v[j] = lowPair(out);
        v[j + 1] = highPair(out);
    }

    l.prevIn = prevIn[0];
    r.prevIn = prevIn[1];
    l.prevHalf = prevHalf[0];
    r.prevHalf = prevHalf[1];
    l.prevIntegral = prevIntegral[0];
    r.prevIntegral = prevIntegral[1];
    l.prevHalfIntegral = prevHalfIntegral[0];
    r.prevHalfIntegral = prevHalfIntegral[1];
    l.dcState = dcState[0];
    r.dcState = dcState[1];
    l.toneFilter.ic1 = ic1[0];
    r.toneFilter.ic1 = ic1[1];
    l.toneFilter.ic2 = ic2[0];
    r.toneFilter.ic2 = ic2[1];
    if (j < n)
        stepStereo<Type>(l, r, v + j, n - j);
}
#endif

void Drive::processStereoWide(Drive& left, Drive& right, DoublePair* v, int n) noexcept
{
#if QVP_HAS_AVX2_PATH
    int j = 0;
    for (; j < n && !left.stepsAlongside(right); ++j)
    {
        v[j][0] = left.process(v[j][0]);
        v[j][1] = right.process(v[j][1]);
    }
    if (j == n)
        return;
    switch (left.type)
    {
        case crunch: stepStereo<crunch>(left, right, v + j, n - j); break;
        case fuzz: stepStereoWide<fuzz>(left, right, v + j, n - j); break;
        case fold: stepStereoWide<fold>(left, right, v + j, n - j); break;
        default: stepStereoWide<warm>(left, right, v + j, n - j); break;
    }
#else
    processStereo(left, right, v, n);
#endif
}

} // namespace qvp
