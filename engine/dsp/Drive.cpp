/*
 * Runs the voice drive stage over blocks of samples, and builds the make-up gain table that set()
 * interpolates. levelTable() measures each shaper's RMS on a fixed test sine at every amount step.
 * setRate() designs the fixed one-pole coefficients and clears the state. The block and stereo
 * entry points pass samples through process() until the drive (or both drives) is primed, wet and
 * has no tone restart pending. After that, stepFrames() copies every state into locals, repeats
 * processFrame()'s arithmetic in the same order, and writes the states back at the end.
 */
#include "engine/dsp/Drive.h"

#include "engine/dsp/RingRead.h"
#include "engine/simd/Vector.h"

#include <algorithm>

namespace qvp
{

// The table is built on the first call only. The function-local static's initialisation is
// thread-safe, and setRate() makes that first call.
const Drive::LevelTable& Drive::levelTable()
{
    static const LevelTable table = [] {
        constexpr double pi = 3.141592653589793;
        constexpr int n = 256;
        LevelTable t{};
        for (int type = 0; type < numTypes; ++type)
        {
            // The step index runs from 0 to levelSteps inclusive, giving levelSteps + 1 entries
            // per type. set() needs this because it reads row[i] and row[i + 1] with i capped at
            // levelSteps - 1.
            for (int j = 0; j <= levelSteps; ++j)
            {
                const double a = static_cast<double>(j) / levelSteps;
                double g = 1.0, b = 0.0;
                shaperGains(type, a, g, b);
                double out[n];
                double mean = 0.0;
                for (int k = 0; k < n; ++k)
                {
                    // The test sine has amplitude 0.45 and is sampled at half-step phases over one
                    // period, so no sample falls on a zero crossing or peak twice.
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
                // The mean is removed before the RMS is taken, because the DC blocker after the
                // shaper removes it in use too.
                mean /= n;
                double sq = 0.0;
                for (double y : out)
                    sq += (y - mean) * (y - mean);
                // Each entry is the reference level divided by this RMS, raised to 0.9. The 0.001
                // floor keeps a near-silent curve from dividing by zero.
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
    // dcCoef starts on the normal blocker; useFastDcBlocker() switches between dcNormal and
    // dcFast.
    dcNormal = dcCoef = onePoleCoef(9.0, rate);
    dcFast = onePoleCoef(160.0, rate);
    lp640Coef = onePoleCoef(640.0, rate);
    lp55Coef = onePoleCoef(55.0, rate);
    // Setting -1 makes set() recompute tone and gains for any amount or tone other than -1.
    toneSet = amountSet = -1.0;
    dcState = lp640State = lp55State = toneFilter.ic1 = toneFilter.ic2 = 0.0;
    primed = false;
    (void)levelTable();
}

namespace
{
// This is the scalar curve that the kernels evaluate at the midpoint of close lanes. For fold,
// sinTwoPi of the fraction of v/4 gives sin(πv/2), as in shaped().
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
// The quarter-period phase shift turns the sine into cos(πv/2), so this returns the same fold
// antiderivative that shaped() computes.
double foldIntegral(double v) noexcept
{
    const double u = v * 0.25 + 0.25;
    return -0.6366197723675814 * sinTwoPi(u - floorFast(u));
}
} // namespace

bool Drive::stepsAlongside(const Drive& other) const noexcept
{
    // The tests are written as !(wet <= 0.0) so a NaN wet counts as wet, just as processFrame()
    // treats it. toneOpen must match because stepFrames() reads it from the left drive only.
    return type == other.type && primed && other.primed && !(wet <= 0.0) && !(other.wet <= 0.0) &&
           toneOpen == other.toneOpen && !toneFromInput && !other.toneFromInput;
}

namespace
{
// A field of each drive as the lanes of C: one drive's for double, the left
// and right drives' for a pair.
template <class C, class Field>
QVP_KERNEL C lanesOf(Drive* const* d, Field field) noexcept
{
    // With one lane, d[0] is the only drive read; with a pair, the left drive fills lane 0 and the
    // right fills lane 1.
    if constexpr (laneCount<C> == 1)
        return field(*d[0]);
    else
        return C{field(*d[0]), field(*d[1])};
}
template <class C, class Field>
QVP_KERNEL void storeLanes(Drive* const* d, C value, Field field) noexcept
{
    if constexpr (laneCount<C> == 1)
        field(*d[0]) = value;
    else
    {
        field(*d[0]) = value[0];
        field(*d[1]) = value[1];
    }
}

// f of each lane.
template <class V, class F>
QVP_KERNEL V perLane(V v, F f) noexcept
{
    if constexpr (laneCount<V> == 1)
        return f(v);
    else
    {
        for (int c = 0; c < laneCount<V>; ++c)
            v[c] = f(v[c]);
        return v;
    }
}

// crunchIntegral() per lane: both of its branches, then the lane's own.
template <class V>
QVP_KERNEL V crunchIntegralLanes(V e) noexcept
{
    // The vector form computes both branches for every lane and selects by mask. The scalar form
    // branches exactly like crunchIntegral().
    const V w = simd::abs(e) * (2.0 / 3.0);
    if constexpr (laneCount<V> == 1)
    {
        if (w >= 1.0)
            return 1.5 * (w - 0.375);
        const V w2 = w * w;
        return 1.5 * (0.75 * w2 - 0.125 * w2 * w2);
    }
    else
    {
        const V w2 = w * w;
        return simd::select<V>(w >= 1.0, 1.5 * (w - 0.375), 1.5 * (0.75 * w2 - 0.125 * w2 * w2));
    }
}

// The shaper's antiderivative at e, lane by lane.
template <int Type, class V>
QVP_KERNEL V integralLanes(V e) noexcept
{
    if constexpr (Type == Drive::crunch)
        return crunchIntegralLanes(e);
    else if constexpr (Type == Drive::fuzz)
    {
        // Above zero the fuzz antiderivative equals crunch's; below zero it is the soft-clip
        // branch, matching fuzzIntegral().
        const V kv = 1.6129032258064517 * e;
        const V below = 0.3844 * (simd::sqrt(kv * kv + 1.0) - 1.0);
        if constexpr (laneCount<V> == 1)
            return e >= 0.0 ? crunchIntegralLanes(e) : below;
        else
            return simd::select<V>(e >= 0.0, crunchIntegralLanes(e), below);
    }
    else if constexpr (Type == Drive::fold)
        return perLane(e, foldIntegral);
    else
        return simd::sqrt(e * e + 1.0);
}

// The mean of a curve between p and e from its antiderivative's difference
// dIntegral, or the curve at the midpoint where the two are closer than
// 1e-5; NanApart says which of the two a lane whose distance is not a
// number takes.
template <bool NanApart, class V, class Curve>
QVP_KERNEL V meanOrMidpoint(V dIntegral, V e, V p, Curve curve) noexcept
{
    // With NanApart false, a NaN distance takes the midpoint, as shaped()'s fabs(d) >= 1e-5 test
    // does. With NanApart true, a NaN distance divides, as the rectifier's fabs(dq) < 1e-5 test in
    // processFrame() does.
    const V d = e - p;
    const V distance = simd::abs(d);
    if constexpr (laneCount<V> == 1)
    {
        const bool close = NanApart ? distance < 1e-5 : !(distance >= 1e-5);
        return close ? curve(0.5 * (e + p)) : dIntegral / d;
    }
    else
    {
        // The division is done for every lane first. Close lanes may give inf or NaN here, but
        // those values are overwritten below.
        V r = dIntegral / d;
        Mask<V> close;
        if constexpr (NanApart)
            close = distance < 1e-5;
        else
            close = ~(distance >= 1e-5);
        if (simd::anyLane(close))
            for (int c = 0; c < laneCount<V>; ++c)
                if (close[c] != 0)
                    r[c] = curve(0.5 * (e[c] + p[c]));
        return r;
    }
}
} // namespace

// process() for primed, wet drives of one type with no tone restart
// pending: one drive (C double) or a stereo voice's two (C a pair, left in
// the low lane), stepping the frames of C in v[0..n) a V at a time. Where a V
// holds several frames, the shaper, its antiderivatives and their
// differences take them together (each frame's predecessor shifted in from
// the one before); the DC blocker and the tone filter, which carry state
// from sample to sample, step one frame at a time. Every lane does
// process()'s operations in the same order.
template <int Type, class V, class C>
QVP_KERNEL void Drive::stepFrames(Drive* const* d, C* v, int n) noexcept
{
    // This is the number of frames one V holds. For example, a wide V with pair frames holds 2; a
    // V equal to C holds 1.
    constexpr int framesPerStep = frames::count<V, C>;
    static_assert(Type != crunch || framesPerStep == 1, "crunch's shaper input depends on the sample before");
    // Parameters are read once per call, since set() does not run during a block.
    const C preGainC = lanesOf<C>(d, [](Drive& x) { return x.preGain; });
    const V preGain = frames::spread<V>(preGainC);
    const V halfGain = frames::spread<V>(C(0.5 * preGainC));
    const V bias = frames::spread<V>(lanesOf<C>(d, [](Drive& x) { return x.bias; }));
    const V makeup = frames::spread<V>(lanesOf<C>(d, [](Drive& x) { return x.makeup; }));
    const V wet = frames::spread<V>(lanesOf<C>(d, [](Drive& x) { return x.wet; }));
    // The rectifier uses 0.3 × amountSet, as processFrame() does.
    const V rectifierLevel = frames::spread<V>(lanesOf<C>(d, [](Drive& x) { return 0.3 * x.amountSet; }));
    const C dcCoef = lanesOf<C>(d, [](Drive& x) { return x.dcCoef; });
    const C lp55Coef = lanesOf<C>(d, [](Drive& x) { return x.lp55Coef; });
    const C lp640Coef = lanesOf<C>(d, [](Drive& x) { return x.lp640Coef; });
    const C a1 = lanesOf<C>(d, [](Drive& x) { return x.toneFilter.a1; });
    const C a2 = lanesOf<C>(d, [](Drive& x) { return x.toneFilter.a2; });
    const C a3 = lanesOf<C>(d, [](Drive& x) { return x.toneFilter.a3; });
    const bool toneOpen = d[0]->toneOpen;
    const auto prevInOf = [](Drive& x) -> double& { return x.prevIn; };
    const auto prevHalfOf = [](Drive& x) -> double& { return x.prevHalf; };
    const auto prevIntegralOf = [](Drive& x) -> double& { return x.prevIntegral; };
    const auto prevHalfIntegralOf = [](Drive& x) -> double& { return x.prevHalfIntegral; };
    const auto dcStateOf = [](Drive& x) -> double& { return x.dcState; };
    const auto lp55StateOf = [](Drive& x) -> double& { return x.lp55State; };
    const auto lp640StateOf = [](Drive& x) -> double& { return x.lp640State; };
    const auto ic1Of = [](Drive& x) -> double& { return x.toneFilter.ic1; };
    const auto ic2Of = [](Drive& x) -> double& { return x.toneFilter.ic2; };
    C prevIn = lanesOf<C>(d, prevInOf);
    C prevHalf = lanesOf<C>(d, prevHalfOf);
    C prevIntegral = lanesOf<C>(d, prevIntegralOf);
    C prevHalfIntegral = lanesOf<C>(d, prevHalfIntegralOf);
    C dcState = lanesOf<C>(d, dcStateOf);
    C lp55State = lanesOf<C>(d, lp55StateOf);
    C lp640State = lanesOf<C>(d, lp640StateOf);
    C ic1 = lanesOf<C>(d, ic1Of);
    C ic2 = lanesOf<C>(d, ic2Of);

    // Only whole steps run here. Any leftover frames go through the one-frame version at the end.
    for (int j = 0; j + framesPerStep <= n; j += framesPerStep)
    {
        const V x = frames::load<V>(v + j);
        V e, t = simd::broadcast<V>(0.0);
        if constexpr (Type == crunch)
        {
            // Each low-pass state is updated in two half steps, y = s + d and then s = y + d, so
            // the state stays in a local across the loop.
            const V d55 = (x - lp55State) * lp55Coef;
            const V y55 = lp55State + d55;
            lp55State = y55 + d55;
            const V d640 = (x - lp640State) * lp640Coef;
            const V y640 = lp640State + d640;
            lp640State = y640 + d640;
            e = preGain * (x - 0.55 * y55 + 1.6 * (x - y640));
            const V u = 2.0 * y55;
            t = 0.35 * u / simd::sqrt(u * u + 1.0);
        }
        else
        {
            e = preGain * x + bias;
        }
        const V q = halfGain * x;
        // Each frame's previous input is the frame before it. The first frame of the step takes
        // prevIn, the last frame of the previous step.
        const V p = frames::shiftFrames<V>(prevIn, e);

        const V integral = integralLanes<Type>(e);
        V rv = meanOrMidpoint<false>(integral - frames::shiftFrames<V>(prevIntegral, integral), e, p,
                              [](double mid) { return curveAt(Type, mid); });
        // Only the last frame's antiderivative is carried to the next step.
        prevIntegral = frames::last<C>(integral);

        if constexpr (Type == fuzz)
        {
            const V qPrev = frames::shiftFrames<V>(prevHalf, q);
            const V s = simd::sqrt(q * q + 1.0) - 1.0;
            V halfIntegral;
            if constexpr (laneCount<V> == 1)
                halfIntegral = q < 0.0 ? -s : s;
            else
                halfIntegral = simd::select<V>(q < 0.0, -s, s);
            rv += rectifierLevel *
                  meanOrMidpoint<true>(halfIntegral - frames::shiftFrames<V>(prevHalfIntegral, halfIntegral), q, qPrev,
                                 rectifierCurve);
            prevHalfIntegral = frames::last<C>(halfIntegral);
        }
        prevIn = frames::last<C>(e);
        prevHalf = frames::last<C>(q);

        C shaped[framesPerStep];
        for (int f = 0; f < framesPerStep; ++f)
        {
            const C tf = frames::at<C>(t, f);
            const C rvf = frames::at<C>(rv, f);
            const C z = dcState;
            // This is the same DC blocker as processFrame(). Because the drive is primed, z is
            // simply the stored state.
            const C m = (tf + rvf - z) * dcCoef;
            dcState = m + (z + m);
            C w = tf + rvf - (z + m);
            // This is the state-variable low-pass step, done one frame at a time. A pending
            // restart from input cannot occur here, because the callers exclude toneFromInput.
            if (!toneOpen)
            {
                const C dt = w - ic2;
                const C band = a1 * ic1 + a2 * dt;
                const C low = ic2 + a2 * ic1 + a3 * dt;
                ic1 = 2.0 * band - ic1;
                ic2 = 2.0 * low - ic2;
                w = low;
            }
            shaped[f] = w;
        }
        // Make-up gain and the dry/wet mix are applied to the whole V at once.
        frames::store<V>(v + j, x + (frames::load<V>(shaped) * makeup - x) * wet);
    }

    storeLanes(d, prevIn, prevInOf);
    storeLanes(d, prevHalf, prevHalfOf);
    storeLanes(d, prevIntegral, prevIntegralOf);
    storeLanes(d, prevHalfIntegral, prevHalfIntegralOf);
    storeLanes(d, dcState, dcStateOf);
    storeLanes(d, lp55State, lp55StateOf);
    storeLanes(d, lp640State, lp640StateOf);
    storeLanes(d, ic1, ic1Of);
    storeLanes(d, ic2, ic2Of);
    if constexpr (framesPerStep > 1)
    {
        // For example, n = 7 with 2 frames per step gives done = 6, and the last frame runs
        // through stepFrames<Type, C, C>.
        const int done = n / framesPerStep * framesPerStep;
        if (done < n)
            stepFrames<Type, C, C>(d, v + done, n - done);
    }
}

__attribute__((always_inline)) inline void Drive::processBlockIn(double* v, int n) noexcept
{
    int j = 0;
    // process() primes the drive on its first wet sample. While wet stays at or below zero, every
    // sample goes this way.
    for (; j < n && !(primed && !(wet <= 0.0) && !toneFromInput); ++j)
        v[j] = process(v[j]);
    if (j == n)
        return;
    // A one-entry array lets the single drive share the kernels written for lane arrays.
    Drive* const self[1] = {this};
    switch (type)
    {
        case crunch: stepFrames<crunch, double>(self, v + j, n - j); break;
        case fuzz: stepFrames<fuzz, double>(self, v + j, n - j); break;
        case fold: stepFrames<fold, double>(self, v + j, n - j); break;
        default: stepFrames<warm, double>(self, v + j, n - j); break;
    }
}

void Drive::processBlock(double* v, int n) noexcept
{
    processBlockIn(v, n);
}

// processBlockIn() is always inlined, so its body is compiled again here with the avx2 attribute.
QVP_AVX2_FUNCTION void Drive::processBlockWide(double* v, int n) noexcept
{
    processBlockIn(v, n);
}

// The frames before both drives step alike go through process() in turn;
// then the rest through the kernel for their type, crunch a frame at a time
// (its shaper input depends on the sample before) and the others as V.
template <class V>
QVP_KERNEL void Drive::processStereoIn(Drive& left, Drive& right, DoublePair* v, int n) noexcept
{
    // This loop runs until type, priming, wetness and tone agree and neither drive has a tone
    // restart pending.
    int j = 0;
    for (; j < n && !left.stepsAlongside(right); ++j)
    {
        v[j][0] = left.process(v[j][0]);
        v[j][1] = right.process(v[j][1]);
    }
    if (j == n)
        return;
    Drive* const both[2] = {&left, &right};
    switch (left.type)
    {
        // Crunch always steps one pair frame at a time, whatever V is, because its static_assert
        // forbids more.
        case crunch: stepFrames<crunch, DoublePair>(both, v + j, n - j); break;
        case fuzz: stepFrames<fuzz, V>(both, v + j, n - j); break;
        case fold: stepFrames<fold, V>(both, v + j, n - j); break;
        default: stepFrames<warm, V>(both, v + j, n - j); break;
    }
}

void Drive::processStereo(Drive& left, Drive& right, DoublePair* v, int n) noexcept
{
    processStereoIn<DoublePair>(left, right, v, n);
}

QVP_AVX2_FUNCTION void Drive::processStereoWide(Drive& left, Drive& right, DoublePair* v, int n) noexcept
{
    // Here V holds two pair frames for the fuzz, fold and warm kernels.
    processStereoIn<PathVector<Avx2Path>>(left, right, v, n);
}

} // namespace qvp
