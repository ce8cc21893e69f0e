#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/dsp/LinearSvf.h"
#include "engine/dsp/RingRead.h"
#include "engine/dsp/SinePoly.h"

#include <array>
#include <cmath>

namespace qvp
{

// The voices' distortion stage: one of four waveshapers with first-order
// antiderivative anti-aliasing, then a DC blocker, a tone low-pass, a
// make-up gain that keeps the level roughly constant over the amount and a
// dry/wet mix. Runs at the owning voice's oversampled rate; the voice calls
// set() once per host-rate sample and process() once per inner sample.
// Plain fields so a voice can copy one stage into another as a whole.
struct Drive
{
    enum Type
    {
        warm = 0,
        crunch = 1,
        fuzz = 2,
        fold = 3
    };
    static constexpr int numTypes = 4;
    static constexpr int levelSteps = 64;
    using LevelTable = std::array<std::array<double, levelSteps + 1>, numTypes>;

    double rate = 48000.0;
    int type = warm;
    double preGain = 1.0;
    double bias = 0.0;
    double makeup = 1.0;
    double wet = 0.0;
    double prevIn = 0.0;
    double prevHalf = 0.0;
    double dcNormal = 0.0;
    double dcFast = 0.0;
    double toneSet = -1.0;
    double amountSet = -1.0;
    bool toneOpen = false;
    bool toneFromInput = false; // the tone filter closes: start at rest on the input
    bool primed = false;
    double dcCoef = 0.0;
    double dcState = 0.0;
    double lp640Coef = 0.0;
    double lp640State = 0.0;
    double lp55Coef = 0.0;
    double lp55State = 0.0;
    LinearSvf toneFilter{1.6129032258064517};
    // Antiderivatives at prevIn and prevHalf, kept from the previous sample
    // so each sample evaluates them once (valid while primed).
    double prevIntegral = 0.0;
    double prevHalfIntegral = 0.0;

    // Make-up gains per type over 65 amount steps, built once per process
    // (thread-safe on first use; setRate() makes sure that is off the audio path).
    static const LevelTable& levelTable();

    // Pre-gain and bias in front of the shaper for a type and an amount.
    static void shaperGains(int type, double amount, double& preGainOut, double& biasOut) noexcept;

    // For the voice's oversampled rate: designs the fixed filters, forgets
    // the last settings and clears the state.
    void setRate(double oversampledRate);

    // Clears the DC, band and tone filter states and drops the priming, so
    // the next sample restarts the DC blocker from the bias response.
    void clearStates() noexcept
    {
        dcState = lp640State = lp55State = toneFilter.ic1 = toneFilter.ic2 = 0.0;
        primed = false;
    }

    // The fast DC blocker is only for the silent wait of a type switch; the
    // voice selects it once per host-rate sample.
    void useFastDcBlocker(bool fast) noexcept { dcCoef = fast ? dcFast : dcNormal; }

    inline void set(int newType, double amount, double tone, double mix) noexcept;
    inline double process(double x) noexcept;
    // process() always inlined, for a frame loop that runs other work
    // between the drive's steps.
    __attribute__((always_inline)) inline double processFrame(double x) noexcept;

    // A stereo voice's two drives over n inner samples, the left and right
    // inputs (and results) as the two lanes of v[0..n). Each lane does the
    // operations process() does, in the same order; while the two drives'
    // branches differ (type, bypass, priming, tone) they take process() in turn.
    static void processStereo(Drive& left, Drive& right, DoublePair* v, int n) noexcept;
    // The same on the avx2 path: two inner samples of both drives to a
    // register where the steps do not depend on the previous sample.
    static void processStereoWide(Drive& left, Drive& right, DoublePair* v, int n) noexcept;
    // process() over v[0..n) in place. Once primed and wet, the samples run
    // in a loop for the current type that keeps the states in registers and
    // does process()'s operations in the same order.
    void processBlock(double* v, int n) noexcept;
    // processBlock() built for the avx2 path (the same operations).
    void processBlockWide(double* v, int n) noexcept;

    // Static curves, exposed for the level table and tests.
    static double crunchCurve(double v) noexcept
    {
        const double u = v * (2.0 / 3.0);
        if (u >= 1.0)
            return 1.0;
        if (u <= -1.0)
            return -1.0;
        return 1.5 * (u - u * u * u * (1.0 / 3.0));
    }
    static double fuzzCurve(double v) noexcept
    {
        if (v >= 0.0)
            return crunchCurve(v);
        const double kv = 1.6129032258064517 * v;
        return 0.62 * kv / std::sqrt(kv * kv + 1.0);
    }
    static double rectifierCurve(double y) noexcept { return std::fabs(y) / std::sqrt(y * y + 1.0); }

private:
    static double fracOf(double v) noexcept { return v - floorFast(v); }
    // The sine kernel left to the compiler to inline or not, so that its three
    // uses do not keep process() from being inlined into its callers.
    static double foldSine(double phase) noexcept { return sinTwoPi(phase); }
    static double crunchIntegral(double v) noexcept
    {
        const double w = std::fabs(v) * (2.0 / 3.0);
        if (w >= 1.0)
            return 1.5 * (w - 0.375);
        const double w2 = w * w;
        return 1.5 * (0.75 * w2 - 0.125 * w2 * w2);
    }
    static double fuzzIntegral(double v) noexcept
    {
        if (v >= 0.0)
            return crunchIntegral(v);
        const double kv = 1.6129032258064517 * v;
        return 0.3844 * (std::sqrt(kv * kv + 1.0) - 1.0);
    }
    static double rectifierIntegral(double y) noexcept
    {
        const double s = std::sqrt(y * y + 1.0) - 1.0;
        return y < 0.0 ? -s : s;
    }
    double shaped(double e, double p) noexcept;
    bool stepsAlongside(const Drive& other) const noexcept;
    template <int Type, class V, class C>
    static void stepFrames(Drive* const* drives, C* v, int n) noexcept;
    void processBlockIn(double* v, int n) noexcept;
    template <class V>
    static void processStereoIn(Drive& left, Drive& right, DoublePair* v, int n) noexcept;
};

inline void Drive::shaperGains(int t, double a, double& g, double& b) noexcept
{
    constexpr double dbToLog2 = 0.16609640474436813;
    switch (t)
    {
        case crunch:
            g = fastExp2((39.0 * a + 3.0) * dbToLog2);
            b = 0.0;
            break;
        case fuzz:
            g = fastExp2((42.0 * a + 6.0) * dbToLog2);
            b = 0.18;
            break;
        case fold:
            g = 1.0 + 1.5 * a + 7.0 * a * a;
            b = 0.12 * a;
            break;
        default:
            g = fastExp2(30.0 * a * dbToLog2);
            b = 0.34 * a;
            break;
    }
}

inline void Drive::set(int newType, double amount, double tone, double mix) noexcept
{
    if (newType != type || amount != amountSet)
    {
        if (newType != type)
            primed = false;
        type = newType;
        amountSet = amount;
        shaperGains(type, amount, preGain, bias);
        double h = amount < 0.0 ? 0.0 : (amount > 1.0 ? 1.0 : amount);
        h *= levelSteps;
        int i = static_cast<int>(h);
        if (i > levelSteps - 1)
            i = levelSteps - 1;
        const auto& row = levelTable()[static_cast<size_t>(type < 0 || type >= numTypes ? 0 : type)];
        makeup = row[static_cast<size_t>(i)] + (row[static_cast<size_t>(i) + 1] - row[static_cast<size_t>(i)]) * (h - i);
    }
    if (tone != toneSet)
    {
        toneSet = tone;
        const bool open = tone >= 0.999;
        // Stale states would click: a tone filter that leaves its bypass
        // starts from the signal it was passing.
        if (toneOpen && !open)
            toneFromInput = true;
        toneOpen = open;
        double fc = 320.0 * fastExp2(6.0 * tone);
        if (fc > 0.45 * rate)
            fc = 0.45 * rate;
        if (!(fc >= 1.0))
            fc = 1.0;
        toneFilter.setG(std::tan(3.141592653589793 * fc / rate));
    }
    double s = 25.0 * amount;
    s = s < 0.0 ? 0.0 : (s > 1.0 ? 1.0 : s);
    wet = (3.0 - 2.0 * s) * s * s * mix;
}

// Shaper output between the previous input p and the current input e: the
// mean of the curve over [p, e] from its antiderivative, or the curve at the
// midpoint when the two are too close for the division. Updates the stored
// antiderivative for the next sample.
inline double Drive::shaped(double e, double p) noexcept
{
    double integral;
    switch (type)
    {
        case crunch: integral = crunchIntegral(e); break;
        case fuzz: integral = fuzzIntegral(e); break;
        // F(v) = −(2/π)·cos(πv/2), the cosine as a quarter-shifted sine.
        case fold: integral = -0.6366197723675814 * foldSine(fracOf(e * 0.25 + 0.25)); break;
        default: integral = std::sqrt(e * e + 1.0); break;
    }
    const double d = e - p;
    double r;
    if (std::fabs(d) >= 1e-5)
        r = (integral - prevIntegral) / d;
    else
    {
        const double mid = 0.5 * (e + p);
        switch (type)
        {
            case crunch: r = crunchCurve(mid); break;
            case fuzz: r = fuzzCurve(mid); break;
            case fold: r = foldSine(fracOf(mid * 0.25)); break;
            default: r = mid / std::sqrt(mid * mid + 1.0); break;
        }
    }
    prevIntegral = integral;
    return r;
}

inline double Drive::process(double x) noexcept
{
    return processFrame(x);
}

__attribute__((always_inline)) inline double Drive::processFrame(double x) noexcept
{
    if (wet <= 0.0)
    {
        primed = false;
        return x;
    }
    if (!primed)
        dcState = lp640State = lp55State = toneFilter.ic1 = toneFilter.ic2 = 0.0;

    double e, t = 0.0;
    if (type == crunch)
    {
        const double y55 = onePoleLowpass(x, lp55State, lp55Coef);
        const double y640 = onePoleLowpass(x, lp640State, lp640Coef);
        e = preGain * (x - 0.55 * y55 + 1.6 * (x - y640));
        const double u = 2.0 * y55;
        t = 0.35 * u / std::sqrt(u * u + 1.0);
    }
    else
    {
        e = preGain * x + bias;
    }

    const double q = 0.5 * preGain * x;
    double p;
    if (primed)
        p = prevIn;
    else
    {
        p = e;
        prevHalf = q;
    }

    double r = shaped(e, p);
    if (type == fuzz)
    {
        const double dq = q - prevHalf;
        const double halfIntegral = rectifierIntegral(q);
        r += 0.3 * amountSet *
             (std::fabs(dq) < 1e-5 ? rectifierCurve(0.5 * (q + prevHalf)) : (halfIntegral - prevHalfIntegral) / dq);
        prevHalfIntegral = halfIntegral;
    }
    prevIn = e;
    prevHalf = q;

    double z;
    if (primed)
        z = dcState;
    else
    {
        switch (type)
        {
            case crunch: z = 0.0; break;
            case fuzz: z = crunchCurve(0.18); break;
            case fold: z = foldSine(fracOf(bias * 0.25)); break;
            default: z = bias / std::sqrt(bias * bias + 1.0); break;
        }
        primed = true;
    }

    const double m = (t + r - z) * dcCoef;
    dcState = m + (z + m);
    double w = t + r - (z + m);

    if (!toneOpen)
    {
        if (toneFromInput)
        {
            toneFromInput = false;
            toneFilter.restAt(w);
        }
        w = toneFilter.lowpass(w);
    }
    return x + (w * makeup - x) * wet;
}

} // namespace qvp
