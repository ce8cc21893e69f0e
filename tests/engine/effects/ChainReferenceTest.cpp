// The whole chain against a plain, unoptimised model written straight from
// its description: every block, smoother, silence counter and clearing rule,
// sample by sample, through random settings, silences, idling and a reset.
#include "engine/effects/EffectsChain.h"

#include "tests/engine/FlushDenormals.h"
#include "tests/engine/ChosenPath.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct Smooth
{
    double cur = 0.0, tgt = 0.0, k = 1.0;
    double step()
    {
        const double d = tgt - cur;
        cur = std::fabs(d) < 1e-9 ? tgt : cur + d * k;
        return cur;
    }
    void snap() { cur = tgt; }
    bool settled() const { return cur == tgt; }
};

double coef(double seconds, double rate)
{
    return 1.0 - std::exp(-1.0 / (seconds * rate));
}

double onePole(double f, double rate)
{
    const double g = std::tan(kPi * std::min(0.49 * rate, f) / rate);
    return g / (1.0 + g);
}

double lowpassStep(double x, double& s, double a)
{
    const double v = (x - s) * a;
    const double y = s + v;
    s = y + v;
    return y;
}

double highpassStep(double x, double& s, double a)
{
    return x - lowpassStep(x, s, a);
}

int pow2AtLeast(int n)
{
    int s = 8;
    while (s < n)
        s <<= 1;
    return s;
}

double dbOrOff(double db)
{
    return db > -60.0 ? std::pow(10.0, db / 20.0) : 0.0;
}

struct Ring
{
    std::vector<float> v;
    int mask = 0, pos = 0;
    void size(int minSize)
    {
        const int s = pow2AtLeast(minSize);
        v.assign(static_cast<size_t>(s), 0.0f);
        mask = s - 1;
        pos = 0;
    }
    void clear() { std::fill(v.begin(), v.end(), 0.0f); }
    void push(double x)
    {
        pos = (pos + 1) & mask;
        v[static_cast<size_t>(pos)] = static_cast<float>(x);
    }
    double at(int back) const { return v[static_cast<size_t>((pos - back) & mask)]; }
    double cubic(double d) const
    {
        const int i = static_cast<int>(d);
        const double f = d - i;
        const double ym = at(i - 1), y0 = at(i), y1 = at(i + 1), y2 = at(i + 2);
        const double c1 = 0.5 * (y1 - ym), c2 = ym - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
        const double c3 = 1.5 * (y0 - y1) + 0.5 * (y2 - ym);
        return y0 + f * (c1 + f * (c2 + f * c3));
    }
};

struct Svf
{
    double g = 0.0, k = 1.4144271570014144, a1 = 1.0, a2 = 0.0, a3 = 0.0;
    void design(double fc, double rate)
    {
        g = std::tan(kPi * fc / rate);
        a1 = 1.0 / (1.0 + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }
    double highpass(double x, double& ic1, double& ic2) const
    {
        const double b3 = x - ic2, b1 = a1 * ic1 + a2 * b3, b2 = ic2 + a2 * ic1 + a3 * b3;
        ic1 = 2.0 * b1 - ic1;
        ic2 = 2.0 * b2 - ic2;
        return x - k * b1 - b2;
    }
};

struct LowCut
{
    double rate = 0.0, coefLog = -1.0;
    int countdown = 0;
    bool first = true, off = false;
    Svf svf;
    double ic1L = 0, ic2L = 0, ic1R = 0, ic2R = 0;
    Smooth logFreq, fade;

    void prepare(double r)
    {
        rate = r;
        logFreq.k = coef(0.012, r);
        fade.k = coef(0.010, r);
        reset();
    }
    void reset()
    {
        ic1L = ic2L = ic1R = ic2R = 0.0;
        first = true;
        off = false;
        coefLog = -1.0;
        countdown = 0;
    }
    void set(double hz)
    {
        fade.tgt = hz > 20.5 ? 1.0 : 0.0;
        if (hz > 20.5)
        {
            logFreq.tgt = std::log2(hz);
            if (first)
            {
                first = false;
                logFreq.cur = logFreq.tgt;
                fade.cur = 1.0;
            }
            else if (fade.cur <= 0.0)
                logFreq.cur = logFreq.tgt;
        }
        else if (first)
        {
            first = false;
            logFreq.tgt = logFreq.cur = 4.321928094887363;
            fade.cur = 0.0;
        }
    }
    void snap()
    {
        logFreq.snap();
        fade.snap();
    }
    void advance()
    {
        fade.step();
        if (fade.cur <= 0.0 && fade.tgt <= 0.0)
        {
            if (!off)
                ic1L = ic2L = ic1R = ic2R = 0.0;
            off = true;
            return;
        }
        off = false;
        logFreq.step();
        if (logFreq.cur != coefLog && (countdown-- < 2 || logFreq.cur == logFreq.tgt))
        {
            countdown = 8;
            coefLog = logFreq.cur;
            const double fc = qvp::fastExp2(logFreq.cur);
            svf.design(fc < 1.0 ? 1.0 : std::min(0.49 * rate, fc), rate);
        }
    }
    double filter(double x, double& ic1, double& ic2) const
    {
        if (off)
            return x;
        // The engine settles exact silence on near-zero states to exact zero.
        if (x == 0.0 && std::fabs(ic1) + std::fabs(ic2) < 1e-30)
        {
            ic1 = ic2 = 0.0;
            return 0.0;
        }
        const double hp = svf.highpass(x, ic1, ic2);
        return x + fade.cur * (hp - x);
    }
    bool parked() const
    {
        return fade.cur == fade.tgt &&
               (off || (logFreq.cur == logFreq.tgt &&
                        std::fabs(ic1L) + std::fabs(ic2L) + std::fabs(ic1R) + std::fabs(ic2R) < 1e-30));
    }
};

struct Chorus
{
    double phase = 0, inc = 0, base = 0, depth = 0, hpCoef = 0, hp[2] = {0, 0};
    int silent = 0, limit = 0;
    bool first = true, dirty = false;
    Ring ring[2];
    Smooth amount;

    void prepare(double r)
    {
        for (auto& x : ring)
            x.size(static_cast<int>(0.03 * r) + 16);
        hpCoef = onePole(220.0, r);
        amount.k = coef(0.02, r);
        inc = 0.47 / r;
        base = 0.0075 * r;
        depth = 0.0026 * r;
        limit = static_cast<int>(0.2 * r);
        dirty = true;
        reset();
    }
    void reset()
    {
        if (dirty)
            ring[0].clear(), ring[1].clear();
        hp[0] = hp[1] = 0.0;
        phase = 0.0;
        first = true;
        dirty = false;
        silent = limit + 1;
    }
    void process(double& l, double& r)
    {
        phase += inc;
        if (phase >= 1.0)
            phase -= 1.0;
        if (l == 0.0 && r == 0.0)
        {
            if (silent > limit)
                return;
            if (silent++ >= limit)
                hp[0] = hp[1] = 0.0;
        }
        else
            silent = 0;
        ring[0].push(highpassStep(l, hp[0], hpCoef));
        ring[1].push(highpassStep(r, hp[1], hpCoef));
        dirty = true;
        if (amount.cur <= 0.0)
            return;
        const double s1 = qvp::sinTwoPi(phase);
        const double s2 = qvp::sinTwoPi(phase + 0.25 >= 1.0 ? phase - 0.75 : phase + 0.25);
        const double aL = ring[0].cubic(base + depth * s1), aR = ring[1].cubic(base - depth * s1);
        const double bL = ring[1].cubic(1.31 * base + 0.8 * depth * s2);
        const double bR = ring[0].cubic(1.31 * base - 0.8 * depth * s2);
        l += 0.62 * amount.cur * (aL - 0.45 * bL);
        r += 0.62 * amount.cur * (aR - 0.45 * bR);
    }
};

struct Echo
{
    static constexpr int all = 1 << 30;
    double rate = 0, timeTarget = 1, timeOld = -1, timeCur = -1, xfade = 1, xfadeStep = 0, duckEnv = 0;
    double duckAttack = 0, duckRelease = 0, toneSet = -1, toneCoef = 0, hpCoef = 0;
    double tone[2] = {0, 0}, hp[2] = {0, 0};
    int silentCount = 0, validLimit = 0, validCount = all;
    bool first = true, idle = true, dirty = false;
    Ring ring[2];
    Smooth feedback, level, duck, pingPong;

    void prepare(double r)
    {
        rate = r;
        for (auto& x : ring)
            x.size(static_cast<int>(4.0 * r) + 16);
        validLimit = ring[0].mask + 4;
        xfadeStep = 1.0 / (0.045 * r);
        duckAttack = coef(0.004, r);
        duckRelease = coef(0.18, r);
        feedback.k = level.k = duck.k = coef(0.02, r);
        pingPong.k = coef(0.01, r);
        toneSet = -1.0;
        reset();
    }
    void reset()
    {
        if (dirty)
            ring[0].clear(), ring[1].clear();
        dirty = false;
        tone[0] = tone[1] = hp[0] = hp[1] = 0.0;
        xfade = 1.0;
        timeOld = timeCur = -1.0;
        duckEnv = 0.0;
        first = idle = true;
        silentCount = 0;
        validCount = all;
    }
    void set(const qvp::DelayParams& p)
    {
        const double t = p.time < 0.001 ? 0.001 : std::min(p.time, 4.0);
        timeTarget = std::max(1.0, std::min(t * rate, ring[0].mask - 4.0) - 1.0);
        feedback.tgt = std::clamp(p.feedback, 0.0, 1.0);
        level.tgt = dbOrOff(p.level);
        duck.tgt = p.duck;
        pingPong.tgt = p.pingPong ? 1.0 : 0.0;
        if (p.tone != toneSet)
        {
            toneSet = p.tone;
            toneCoef =
                onePole(std::max(0.01, std::min(0.45 * rate, 500.0 * qvp::fastExp2(5.2 * p.tone))), rate);
            hpCoef = onePole(140.0, rate);
        }
        if (first || idle)
        {
            first = false;
            timeOld = timeCur = timeTarget;
            xfade = 1.0;
            feedback.snap(), level.snap(), duck.snap(), pingPong.snap();
        }
    }
    double tap(int side, double time) const { return validCount > time + 3.0 ? ring[side].cubic(time) : 0.0; }
    void process(double sA, double acid, double sB, double bassL, double bassR, double& outL, double& outR)
    {
        const double in[2] = {sA * acid + sB * bassL, sA * acid + sB * bassR};
        outL = outR = 0.0;
        if (idle)
        {
            if (std::fabs(in[0]) + std::fabs(in[1]) <= 1e-9)
                return;
            idle = false;
            silentCount = 0;
        }
        if (xfade >= 1.0 && std::fabs(timeTarget - timeCur) > 0.5)
        {
            timeOld = timeCur;
            timeCur = timeTarget;
            xfade = 0.0;
        }
        double t[2] = {tap(0, timeCur), tap(1, timeCur)};
        if (xfade < 1.0)
        {
            const double w = std::clamp(xfade, 0.0, 1.0), s = w * w * (3.0 - 2.0 * w);
            for (int side = 0; side < 2; ++side)
            {
                const double old = tap(side, timeOld);
                t[side] = old + (t[side] - old) * s;
            }
            xfade += xfadeStep;
        }
        const double fb = feedback.step() * 0.985;
        double e[2];
        for (int side = 0; side < 2; ++side)
        {
            double x = t[side];
            if (std::fabs(x) > 0.7)
                x = std::copysign(0.7 + 0.3 * qvp::padeTanh((std::fabs(x) - 0.7) / 0.3), x);
            e[side] = highpassStep(lowpassStep(x, tone[side], toneCoef), hp[side], hpCoef);
        }
        const double pp = pingPong.step();
        const double wL = in[0] + fb * e[0], wR = in[1] + fb * e[1];
        const double qL = 0.6 * (in[0] + in[1]) + fb * e[1], qR = fb * e[0];
        const double writeL = wL + pp * (qL - wL), writeR = wR + pp * (qR - wR);
        ring[0].push(writeL);
        ring[1].push(writeR);
        dirty = true;
        if (validCount < all)
            validCount = validCount >= validLimit ? all : validCount + 1;
        const double d = std::fabs((sA > 0.0 ? acid : 0.0) + (sB > 0.0 ? bassL : 0.0));
        duckEnv += (d - duckEnv) * (d > duckEnv ? duckAttack : duckRelease);
        const double gain = level.step() * (1.0 - 0.92 * duck.step() * std::clamp(3.2 * duckEnv, 0.0, 1.0));
        outL = e[0] * gain;
        outR = e[1] * gain;
        if (std::fabs(writeL) + std::fabs(writeR) < 1e-8 && std::fabs(e[0]) + std::fabs(e[1]) < 1e-8)
        {
            if (silentCount++ >= static_cast<int>(std::max(timeCur, timeOld)) + 16)
            {
                idle = true;
                validCount = std::min(validCount, silentCount);
                duckEnv = 0.0;
                tone[0] = tone[1] = hp[0] = hp[1] = 0.0;
            }
        }
        else
            silentCount = 0;
    }
};

struct Hall
{
    static constexpr double diffMs[4] = {4.77, 3.59, 12.73, 9.31};
    static constexpr double lineMs[8] = {31.7, 37.9, 41.3, 47.1, 53.9, 59.3, 67.1, 73.7};
    double rate = 0, decayTime = 0.114, damp = 1, toneSet = -1, lowCutSet = -1, sizeSet = -1, decaySet = -1;
    double modDepth = 0, lfoPhase[4] = {}, lfoInc[4] = {};
    int quietCount = 0, quietLimit = 0, diffDelayA[4] = {}, diffDelayB[4] = {};
    bool first = true, idle = true, dirty = false;
    Ring pre, diffA[4], diffB[4], lines[8];
    double lineSamples[8] = {}, lineGain[8] = {}, dampState[8] = {}, loopHpCoef[8] = {}, loopHpState[8] = {};
    Svf inHp;
    double ic[2][2] = {};
    Smooth level, size, preDelay;

    void prepare(double r)
    {
        rate = r;
        pre.size(static_cast<int>(0.16 * r) + 16);
        for (int k = 0; k < 4; ++k)
        {
            diffDelayA[k] = static_cast<int>(diffMs[k] * 1.057 * 0.001 * r);
            diffDelayB[k] = static_cast<int>(diffMs[k] * 0.001 * r);
            diffDelayA[k] = diffDelayA[k] < 3 ? 2 : diffDelayA[k];
            diffDelayB[k] = diffDelayB[k] < 3 ? 2 : diffDelayB[k];
            diffA[k].size(diffDelayA[k] + 12);
            diffB[k].size(diffDelayB[k] + 12);
        }
        for (int i = 0; i < 8; ++i)
            lines[i].size(static_cast<int>(1.75 * lineMs[i] * 0.001 * r) + 72);
        level.k = coef(0.02, r);
        size.k = coef(0.25, r);
        preDelay.k = coef(0.08, r);
        toneSet = lowCutSet = sizeSet = decaySet = -1.0;
        quietLimit = static_cast<int>(0.7 * r);
        const double hz[4] = {0.31, 0.3503, 0.3906, 0.4309};
        for (int j = 0; j < 4; ++j)
            lfoInc[j] = hz[j] / r;
        modDepth = 0.00022 * r;
        dirty = true;
        reset();
    }
    void reset()
    {
        if (dirty)
        {
            pre.clear();
            for (int k = 0; k < 4; ++k)
                diffA[k].clear(), diffB[k].clear();
            for (auto& l : lines)
                l.clear();
            dirty = false;
        }
        for (int i = 0; i < 8; ++i)
            dampState[i] = loopHpState[i] = 0.0;
        ic[0][0] = ic[0][1] = ic[1][0] = ic[1][1] = 0.0;
        for (int j = 0; j < 4; ++j)
            lfoPhase[j] = 0.125 * j;
        first = idle = true;
        quietCount = 0;
    }
    void set(const qvp::ReverbParams& p)
    {
        size.tgt = 0.45 + 1.25 * std::clamp(p.size, 0.0, 1.0);
        level.tgt = dbOrOff(p.level);
        preDelay.tgt = std::clamp(p.preDelay, 0.0, 0.15) * rate + 2.0;
        decayTime = p.decay < 0.1 ? 0.114 : 1.14 * std::min(p.decay, 20.0);
        if (p.tone != toneSet)
        {
            toneSet = p.tone;
            damp = 1.0 -
                   std::exp(-2.0 * kPi * std::min(0.45 * rate, 900.0 * qvp::fastExp2(4.2 * p.tone)) / rate);
        }
        if (p.lowCut != lowCutSet)
        {
            lowCutSet = p.lowCut;
            const double fc = std::max(p.lowCut, 20.0);
            inHp.design(std::min(fc < 1.0 ? 1.0 : fc, 0.49 * rate), rate);
            for (auto& c : loopHpCoef)
                c = onePole(std::max(0.35 * p.lowCut, 20.0), rate);
        }
        if (first || idle)
        {
            first = false;
            size.snap(), level.snap(), preDelay.snap();
            sizeSet = -1.0;
        }
    }
    static double allpass(Ring& r, int d, double x)
    {
        const double z = r.at(d - 1); // written d samples before the one about to be written
        const double w = x - 0.62 * z;
        r.push(w);
        return z + 0.62 * w;
    }
    void process(double rA, double acid, double rB, double bassL, double bassR, double dL, double dR,
                 double& outL, double& outR)
    {
        const double fromDelay = 0.35 * std::max(rA, rB);
        const double in[2] = {rA * acid + rB * bassL + fromDelay * dL,
                              rA * acid + rB * bassR + fromDelay * dR};
        outL = outR = 0.0;
        if (idle)
        {
            if (std::fabs(in[0]) + std::fabs(in[1]) <= 1e-9)
                return;
            idle = false;
            quietCount = 0;
        }
        const double sz = size.step();
        if (sz != sizeSet || decayTime != decaySet)
        {
            sizeSet = sz;
            decaySet = decayTime;
            for (int i = 0; i < 8; ++i)
            {
                const double seconds = lineMs[i] * sz * 0.001;
                lineSamples[i] = seconds * rate;
                lineGain[i] = std::pow(10.0, -3.0 * seconds / decayTime);
            }
        }
        const double hL = inHp.highpass(in[0], ic[0][0], ic[0][1]);
        const double hR = inHp.highpass(in[1], ic[1][0], ic[1][1]);
        pre.push(0.5 * (hL + hR));
        const double side = 0.5 * (hL - hR);
        const double pd = pre.cubic(preDelay.step());
        double a = pd + side, b = pd - side;
        for (int k = 0; k < 4; ++k)
        {
            a = allpass(diffA[k], diffDelayA[k], a);
            b = allpass(diffB[k], diffDelayB[k], b);
        }
        double o[8], sum = 0.0;
        for (int i = 0; i < 8; ++i)
        {
            double d = lineSamples[i];
            if (i % 2 == 0)
            {
                double& ph = lfoPhase[i / 2];
                ph += lfoInc[i / 2];
                if (ph >= 1.0)
                    ph -= 1.0;
                d += modDepth * qvp::sinTwoPi(ph);
            }
            const double r = lines[i].cubic(std::max(d, 2.0));
            dampState[i] += (r - dampState[i]) * damp;
            o[i] = highpassStep(dampState[i], loopHpState[i], loopHpCoef[i]) * lineGain[i];
            sum += o[i];
        }
        const double e[8] = {0.5 * a, 0.5 * b, -0.5 * a, -0.5 * b, 0.5 * a, 0.5 * b, -0.5 * a, -0.5 * b};
        double loudest = std::fabs(a) + std::fabs(b);
        for (int i = 0; i < 8; ++i)
        {
            const double w = o[i] - 0.25 * sum + e[i];
            lines[i].push(w);
            loudest = std::max(loudest, std::fabs(w));
        }
        dirty = true;
        const double gain = level.step() * 0.62;
        outL = (o[0] - o[2] + o[4] - o[6] + 0.35 * (o[1] + o[5])) * gain;
        outR = (o[1] - o[3] + o[5] - o[7] + 0.35 * (o[2] + o[6])) * gain;
        if (loudest < 1e-8 && std::fabs(in[0]) + std::fabs(in[1]) <= 1e-9)
        {
            if (quietCount++ >= quietLimit)
            {
                idle = true;
                std::fill(std::begin(dampState), std::end(dampState), 0.0);
            }
        }
        else
            quietCount = 0;
    }
};

struct Glue
{
    double attack = 0, release = 0, attackStep = 0, releaseStep = 0, invK = 0, env = 0, reduction = 0,
           gain = 1;
    double gainStep = 0;
    int K = 4, counter = 0;
    bool first = true, restart = true;
    Smooth amount;

    void prepare(double r)
    {
        attack = coef(0.006, r);
        release = coef(0.16, r);
        K = static_cast<int>(std::lround(r / 6000.0));
        K = K < 5 ? 4 : K;
        attackStep = 1.0 - std::pow(std::exp(-1.0 / (0.012 * r)), K);
        releaseStep = 1.0 - std::pow(std::exp(-1.0 / (0.16 * r)), K);
        invK = 1.0 / K;
        amount.k = coef(0.03, r);
        reset();
    }
    void reset()
    {
        env = reduction = 0.0;
        gain = 1.0;
        gainStep = 0.0;
        counter = 0;
        first = restart = true;
    }
    void process(double& l, double& r)
    {
        const double a = amount.step();
        const double p = std::max(l * l, r * r);
        if (p == 0.0 && env < 1e-30)
        {
            env = 0.0;
            reduction *= 1.0 - release;
            if (a <= 0.0 || reduction < 1e-30)
                reduction = 0.0;
            restart = true;
            counter = 0;
            return;
        }
        env += (p - env) * attack;
        if (a <= 0.0)
        {
            reduction = 0.0;
            restart = true;
            counter = 0;
            return;
        }
        if (counter > 0)
        {
            gain += gainStep;
            --counter;
        }
        else
        {
            const double over = 3.0102999566 * std::log2(env + 1e-12) + 3.0 - (-16.0 * a - 8.0);
            const double slope = 1.0 - 1.0 / (1.6 + 2.6 * a);
            const double t = over <= -4.5  ? 0.0
                             : over >= 4.5 ? slope * over
                                           : slope * (over + 4.5) * (over + 4.5) / 18.0;
            reduction += (t - reduction) * (t > reduction ? attackStep : releaseStep);
            const double g = qvp::fastExp2((4.5 * a - reduction) * 0.16609640474);
            const double target = 1.0 + (g - 1.0) * std::min(20.0 * a, 1.0);
            gainStep = restart ? 0.0 : (target - gain) * invK;
            gain = restart ? target : gain;
            restart = false;
            gain += gainStep;
            counter = K - 1;
        }
        l *= gain;
        r *= gain;
    }
};

struct Limiter
{
    struct Entry
    {
        double gain;
        int64_t time;
    };
    double releaseCoef = 0, held = 1, sum1 = 0, sum2 = 0, gain = 1;
    double ceilingSet = std::numeric_limits<double>::quiet_NaN();
    int holdCount = 0, factor = 8, L = 4, window = 0, lookahead = 0, histMask = 0, dequeMask = 0;
    int histPos = 0, box1Pos = 0, box2Pos = 0, dequeHead = 0, dequeCount = 0, silentCount = 0, unityCount = 0;
    int quietLimit = 0;
    int64_t time = 0;
    bool enabled = true, ceilingFirst = true, dirty = false;
    double fir[8][32] = {};
    std::vector<double> histL, histR, box1, box2;
    std::vector<Entry> deque;
    Smooth ceiling;

    void prepare(double r)
    {
        factor = r < 130000.0 ? 8 : 4;
        L = static_cast<int>(std::lround(0.00052 * r));
        L = L < 5 ? 4 : L;
        window = 2 * L + 2;
        lookahead = 2 * L + 15;
        const int n = pow2AtLeast(2 * L + 51), d = pow2AtLeast(2 * L + 4);
        histMask = n - 1;
        dequeMask = d - 1;
        for (int k = 1; k < factor; ++k)
        {
            double sum = 0.0;
            for (int j = 0; j < 32; ++j)
            {
                const double t = j - 15 - static_cast<double>(k) / factor;
                const double y = 0.5 * 3.6 * std::sqrt(std::max(0.0, 1.0 - (t / 16.5) * (t / 16.5)));
                double i0 = 0.0, term = 1.0;
                for (int m = 0; m < 40; ++m)
                {
                    term = m == 0 ? 1.0 : term * y / m;
                    i0 += term * term;
                }
                const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
                fir[k][j] = i0 / 8.02768454705401 * sinc;
                sum += fir[k][j];
            }
            for (double& h : fir[k])
                h /= sum;
        }
        histL.assign(2 * static_cast<size_t>(n), 0.0);
        histR.assign(2 * static_cast<size_t>(n), 0.0);
        deque.assign(static_cast<size_t>(d), Entry{1.0, 0});
        box1.assign(static_cast<size_t>(L), 1.0);
        box2.assign(static_cast<size_t>(L), 1.0);
        releaseCoef = coef(0.11, r);
        ceiling.k = coef(0.02, r);
        quietLimit = lookahead + window + 2 * L + 40;
        dirty = true;
        reset();
    }
    void reset()
    {
        if (dirty)
        {
            std::fill(histL.begin(), histL.end(), 0.0);
            std::fill(histR.begin(), histR.end(), 0.0);
            std::fill(box1.begin(), box1.end(), 1.0);
            std::fill(box2.begin(), box2.end(), 1.0);
            std::fill(deque.begin(), deque.end(), Entry{1.0, 0});
        }
        sum1 = sum2 = L;
        holdCount = 0;
        time = 0;
        histPos = box1Pos = box2Pos = dequeHead = dequeCount = 0;
        held = gain = 1.0;
        ceilingSet = std::numeric_limits<double>::quiet_NaN();
        ceilingFirst = true;
        dirty = false;
        silentCount = unityCount = quietLimit + 1;
    }
    void set(bool on, double db)
    {
        enabled = on;
        if (!(db == ceilingSet))
        {
            ceilingSet = db;
            ceiling.tgt = std::pow(10.0, db / 20.0);
        }
        if (ceilingFirst)
        {
            ceilingFirst = false;
            ceiling.snap();
        }
    }
    bool quiet() const { return silentCount > quietLimit && unityCount > quietLimit && ceiling.settled(); }
    void process(double& l, double& r)
    {
        if (l == 0.0 && r == 0.0)
        {
            if (quiet())
                return;
            if (silentCount <= quietLimit)
                ++silentCount;
        }
        else
            silentCount = 0;
        dirty = true;
        const int n = histMask + 1;
        histPos = (histPos + 1) & histMask;
        histL[histPos] = histL[histPos + n] = l;
        histR[histPos] = histR[histPos + n] = r;
        const int mid = (histPos - 16) & histMask;
        double peak = std::max(std::fabs(histL[mid]), std::fabs(histR[mid]));
        const double cl = ceiling.step();
        bool runs = false;
        if (std::max(std::fabs(l), std::fabs(r)) >= 0.25 * cl)
            holdCount = 33, runs = true;
        else if (holdCount > 0)
            runs = holdCount-- != 1;
        if (runs) // the detector runs with the limiter off too
            for (int k = 1; k < factor; ++k)
            {
                double yl = 0.0, yr = 0.0;
                for (int j = 0; j < 32; ++j)
                {
                    yl += fir[k][j] * histL[histPos + n - 31 + j];
                    yr += fir[k][j] * histR[histPos + n - 31 + j];
                }
                peak = std::max({peak, std::fabs(yl), std::fabs(yr)});
            }
        const double g = 1.012 * peak > cl ? cl / (1.012 * peak) : 1.0;
        ++time;
        while (dequeCount > 0 && deque[(dequeHead + dequeCount - 1) & dequeMask].gain >= g)
            --dequeCount;
        deque[(dequeHead + dequeCount++) & dequeMask] = Entry{g, time};
        while (dequeCount > 0 && deque[dequeHead].time <= time - window)
            dequeHead = (dequeHead + 1) & dequeMask, --dequeCount;
        double released = held + (1.0 - held) * releaseCoef;
        released = released > 0.999999999999 || released == held ? 1.0 : released;
        held = std::min(released, deque[dequeHead].gain);
        if (held != 1.0)
            unityCount = 0;
        else if (unityCount <= quietLimit)
            ++unityCount;
        auto average = [this](std::vector<double>& box, int& pos, double& sum, double x)
        {
            sum += x - box[pos];
            box[pos] = x;
            if (++pos == L)
            {
                pos = 0;
                sum = 0.0;
                for (double v : box)
                    sum += v;
            }
            return sum / L;
        };
        const double smoothed = average(box2, box2Pos, sum2, average(box1, box1Pos, sum1, held));
        gain = enabled ? std::min(smoothed, 1.0) : 1.0;
        const int out = (histPos - lookahead) & histMask;
        l = histL[out] * gain;
        r = histR[out] * gain;
    }
};

struct ModelChain
{
    LowCut lowCut[2], mono;
    Smooth level[3], delaySend[3], reverbSend[3], output;
    Chorus chorus;
    Echo delay;
    Hall reverb;
    Glue glue;
    Limiter limiter;

    void prepare(double r)
    {
        chorus.prepare(r);
        for (int p = 0; p < 3; ++p)
        {
            if (p < 2)
                lowCut[p].prepare(r);
            level[p].k = coef(0.012, r);
            delaySend[p].k = reverbSend[p].k = coef(0.02, r);
        }
        delay.prepare(r);
        reverb.prepare(r);
        glue.prepare(r);
        output.k = coef(0.02, r);
        mono.prepare(r);
        limiter.prepare(r);
    }
    void reset()
    {
        lowCut[0].reset(), lowCut[1].reset(), mono.reset();
        chorus.reset(), delay.reset(), reverb.reset(), glue.reset(), limiter.reset();
    }
    void set(const qvp::EngineParams& params, bool snap)
    {
        for (int p = 0; p < 3; ++p)
        {
            const auto& part = params.parts[p];
            level[p].tgt = part.on ? dbOrOff(part.level) : 0.0;
            delaySend[p].tgt = p < 2 ? part.delaySend * part.delaySend : 0.0;
            reverbSend[p].tgt = p < 2 ? part.reverbSend * part.reverbSend : 0.0;
            if (p < 2)
                lowCut[p].set(part.lowCut);
        }
        chorus.amount.tgt = params.bass.chorus;
        if (chorus.first)
            chorus.first = false, chorus.amount.snap();
        delay.set(params.delay);
        reverb.set(params.reverb);
        output.tgt = std::pow(10.0, params.master.output / 20.0);
        mono.set(params.master.monoBelow);
        glue.amount.tgt = params.master.glue;
        if (glue.first)
            glue.first = false, glue.amount.snap();
        limiter.set(params.master.limiter, params.master.ceiling);
        if (snap)
        {
            for (int p = 0; p < 3; ++p)
                level[p].snap(), delaySend[p].snap(), reverbSend[p].snap();
            lowCut[0].snap(), lowCut[1].snap(), mono.snap();
            chorus.amount.snap(), output.snap(), glue.amount.snap(), limiter.ceiling.snap();
        }
    }
    bool quiet() const
    {
        for (int p = 0; p < 3; ++p)
            if (!level[p].settled() || !delaySend[p].settled() || !reverbSend[p].settled())
                return false;
        return lowCut[0].parked() && lowCut[1].parked() && mono.parked() && output.settled() &&
               chorus.silent > chorus.limit && chorus.amount.settled() && delay.idle && reverb.idle &&
               glue.env == 0.0 && glue.amount.settled() && limiter.quiet();
    }
    void idleUpkeep(int count)
    {
        for (LowCut* f : {&lowCut[0], &lowCut[1], &mono})
            f->ic1L = f->ic2L = f->ic1R = f->ic2R = 0.0;
        chorus.phase += count * chorus.inc;
        chorus.phase -= std::floor(chorus.phase);
        if (glue.reduction != 0.0)
        {
            glue.reduction *= std::pow(1.0 - glue.release, count);
            glue.reduction = glue.reduction < 1e-30 ? 0.0 : glue.reduction;
        }
    }
    void process(double acid, double bassL, double bassR, double sub, double fade, float* meter,
                 float* capture, double& outL, double& outR)
    {
        lowCut[0].advance();
        lowCut[1].advance();
        acid = lowCut[0].filter(acid, lowCut[0].ic1L, lowCut[0].ic2L);
        bassL = lowCut[1].filter(bassL, lowCut[1].ic1L, lowCut[1].ic2L);
        bassR = lowCut[1].filter(bassR, lowCut[1].ic1R, lowCut[1].ic2R);
        const double g0 = level[0].step(), g1 = level[1].step(), g2 = level[2].step();
        chorus.amount.step();
        bassL *= g1 * 0.63 * fade;
        bassR *= g1 * 0.63 * fade;
        chorus.process(bassL, bassR);
        acid *= g0 * fade;
        sub *= g2 * 0.71 * fade;
        const float a = static_cast<float>(acid), s = static_cast<float>(sub);
        meter[0] = std::max(std::fabs(a), meter[0] * 0.9997f);
        meter[1] =
            std::max(std::max(std::fabs(static_cast<float>(bassL)), std::fabs(static_cast<float>(bassR))),
                     meter[1] * 0.9997f);
        meter[2] = std::max(std::fabs(s), meter[2] * 0.9997f);
        capture[0] = a;
        capture[1] = static_cast<float>((bassL + bassR) * 0.5);
        capture[2] = s;
        delaySend[0].step(), delaySend[1].step(), reverbSend[0].step(), reverbSend[1].step();
        double dL, dR, rL, rR;
        delay.process(delaySend[0].cur, acid, delaySend[1].cur, bassL, bassR, dL, dR);
        reverb.process(reverbSend[0].cur, acid, reverbSend[1].cur, bassL, bassR, dL, dR, rL, rR);
        double l = acid + bassL + dL + rL, r = acid + bassR + dR + rR;
        mono.advance();
        const double mid = 0.5 * (l + r), side = mono.filter(0.5 * (l - r), mono.ic1L, mono.ic2L);
        l = mid + side + sub;
        r = mid - side + sub;
        if (std::fabs(l) < 1e-25 && std::fabs(r) < 1e-25)
            l = r = 0.0;
        glue.process(l, r);
        const double out = output.step();
        l *= out;
        r *= out;
        limiter.process(l, r);
        outL = l;
        outR = r;
    }
};

// Random settings for one scene; quiet scenes end with short tails so that
// every block reaches its idle state during the following silence.
qvp::EngineParams randomParams(std::mt19937& rng, bool shortTails)
{
    std::uniform_real_distribution<double> u(0.0, 1.0);
    auto pick = [&](double p, double a, double b) { return u(rng) < p ? a : b; };
    qvp::EngineParams p;
    for (int part = 0; part < 3; ++part)
    {
        auto& x = p.parts[part];
        x.on = u(rng) < 0.9;
        x.level = -70.0 + 76.0 * u(rng);
        x.lowCut = pick(0.4, 20.0, 20.0 + 400.0 * u(rng));
        x.delaySend = pick(0.2, 0.0, u(rng));
        x.reverbSend = pick(0.2, 0.0, u(rng));
    }
    p.parts[2].lowCut = 20.0;
    p.parts[2].delaySend = p.parts[2].reverbSend = 0.0;
    p.bass.chorus = pick(0.3, 0.0, u(rng));
    p.delay.time = shortTails ? 0.05 : pick(0.1, 0.0005, pick(0.1, 6.0, 0.01 + 0.4 * u(rng)));
    p.delay.feedback = shortTails ? 0.0 : u(rng);
    p.delay.tone = u(rng);
    p.delay.duck = u(rng);
    p.delay.level = -70.0 + 76.0 * u(rng);
    p.delay.pingPong = u(rng) < 0.5;
    p.reverb.size = u(rng);
    p.reverb.decay = shortTails ? 0.05 : 0.05 + 3.0 * u(rng);
    p.reverb.tone = u(rng);
    p.reverb.lowCut = 20.0 + 500.0 * u(rng);
    p.reverb.preDelay = 0.2 * u(rng);
    p.reverb.level = -70.0 + 76.0 * u(rng);
    p.master.monoBelow = pick(0.3, 20.0, 20.0 + 300.0 * u(rng));
    p.master.glue = pick(0.2, 0.0, u(rng));
    p.master.output = -12.0 + 24.0 * u(rng);
    p.master.limiter = u(rng) < 0.7;
    p.master.ceiling = pick(0.3, 0.0, -12.0 * u(rng));
    return p;
}
} // namespace

TEST(ChainReference, FollowsThePlainModelSampleBySample)
{
    qvp::test::FlushDenormals ftz;
    // Two scenes at the high rate: silence there costs four times as many samples.
    for (const auto& [rate, blocks] : {std::pair{44100.0, 300}, std::pair{192000.0, 120}})
    {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        qvp::EffectsChain chain;
        ModelChain model;
        chain.prepare(rate);
        model.prepare(rate);
        chain.reset();
        model.reset();

        float meters[3] = {}, modelMeters[3] = {};
        std::vector<float> capture[3];
        for (auto& c : capture)
            c.assign(static_cast<size_t>(rate / 10.0), 0.0f);
        float* const captureAt[3] = {capture[0].data(), capture[1].data(), capture[2].data()};
        bool snap = true, idleLast = false;
        int idleBlocks = 0;
        double worst = 0.0;
        qvp::EngineParams params;
        for (int block = 0; block < blocks; ++block)
        {
            const int scene = block % 60;
            const bool silent = scene >= 40;
            if (scene == 0 || scene == 20 || scene == 40)
                params = randomParams(rng, scene == 40);
            else if (scene % 7 == 3)
                params.delay.time = 0.01 + 0.3 * u(rng); // time changes while echoes sound
            if (block == blocks / 2 + 30)
            {
                chain.reset();
                model.reset();
                snap = true;
            }
            chain.setParams(params, snap || idleLast);
            model.set(params, snap || idleLast);
            snap = false;

            const bool quiet = chain.isQuiet();
            ASSERT_EQ(quiet, model.quiet()) << rate << " block " << block;
            const int count = silent ? static_cast<int>(rate / 10.0) : 64 + static_cast<int>(u(rng) * 400.0);
            idleLast = quiet && silent;
            if (idleLast)
            {
                chain.idleUpkeep(count);
                model.idleUpkeep(count);
                ++idleBlocks;
                continue;
            }
            const double fade = scene == 10 ? 0.5 : 1.0;
            double phase = u(rng);
            for (int i = 0; i < count; ++i)
            {
                double acid = 0.0, bassL = 0.0, bassR = 0.0, sub = 0.0;
                if (!silent)
                {
                    phase += 0.0123;
                    acid = block % 11 == 3 ? (i % 2 ? 1.0 : -1.0) : 0.8 * std::sin(phase * 7.1);
                    bassL = block % 4 == 1 ? 0.0 : 1.5 * std::sin(phase * 3.3);
                    bassR = block % 4 == 1 ? 0.0 : 0.7 * bassL + 0.1 * (u(rng) - 0.5);
                    sub = block % 3 == 0 ? 0.0 : 0.9 * std::sin(phase);
                }
                const auto out = qvp::test::processOnChosenPath(chain, acid, bassL, bassR, sub, fade, meters, captureAt, i);
                float modelCapture[3];
                double l, r;
                model.process(acid, bassL, bassR, sub, fade, modelMeters, modelCapture, l, r);
                double err = std::max(std::fabs(out.left - l), std::fabs(out.right - r));
                for (int p = 0; p < 3; ++p)
                    err = std::max({err, static_cast<double>(std::fabs(meters[p] - modelMeters[p])),
                                    static_cast<double>(
                                        std::fabs(capture[p][static_cast<size_t>(i)] - modelCapture[p]))});
                worst = std::max(worst, err);
                ASSERT_LT(err, 1e-9) << rate << " block " << block << " sample " << i;
            }
        }
        EXPECT_GT(idleBlocks, 0) << rate; // the idle path was compared too
        EXPECT_NEAR(chain.glueReductionDb(), model.glue.reduction, 1e-9) << rate;
    }
}
