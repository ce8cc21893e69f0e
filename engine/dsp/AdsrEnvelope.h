#pragma once

#include "engine/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

// Exponential ADSR run once per base-rate sample. The attack aims at 1.25 so
// that it reaches 1 exactly after the attack time; decay and release settle
// to about 5 % of their distance within their times.
struct AdsrEnvelope
{
    enum Stage
    {
        idle = 0,
        attack = 1,
        decay = 2,
        release = 3
    };

    int stage = idle;
    double rate = 48000.0;
    double level = 0.0;
    double sustain = 1.0;
    double lastAttack = -1.0, lastDecay = -1.0, lastRelease = -1.0;
    double attackCoef = 1.0, decayCoef = 1.0, releaseCoef = 1.0;

    // New rate: coefficients are recomputed at the next setTimes.
    void setRate(double r) noexcept
    {
        rate = r;
        lastAttack = lastDecay = lastRelease = -1.0;
    }

    void clear() noexcept
    {
        stage = idle;
        level = 0.0;
    }

    void setTimes(double a, double d, double s, double r) noexcept
    {
        if (a != lastAttack)
        {
            lastAttack = a;
            attackCoef = 1.0 - std::exp(-std::log(5.0) / (std::max(a, 0.0001) * rate));
        }
        if (d != lastDecay)
        {
            lastDecay = d;
            decayCoef = smoothingCoef(std::max(d, 0.001) / 3.0, rate);
        }
        if (r != lastRelease)
        {
            lastRelease = r;
            releaseCoef = smoothingCoef(std::max(r, 0.001) / 3.0, rate);
        }
        sustain = s;
    }

    void gateOn() noexcept { stage = attack; }
    void gateOff() noexcept
    {
        if (stage != idle)
            stage = release;
    }

    double step() noexcept
    {
        switch (stage)
        {
            case attack:
                level += (1.25 - level) * attackCoef;
                if (level >= 1.0)
                {
                    level = 1.0;
                    stage = decay;
                }
                break;
            case decay:
                level += (sustain - level) * decayCoef;
                break;
            case release:
                level -= level * releaseCoef;
                if (level < 1e-5)
                {
                    level = 0.0;
                    stage = idle;
                }
                break;
            default:
                level = 0.0;
                break;
        }
        return level;
    }
};

} // namespace qvp
