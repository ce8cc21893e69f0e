#pragma once

#include "engine/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

// Stereo second-order high-pass (state-variable, Q 0.707) whose cutoff glides
// in log frequency and whose effect fades in and out, so switching a low cut
// on or off or sweeping it never clicks. Once faded out it clears itself and
// costs nothing.
class FadingHighpass
{
  public:
    static constexpr double kDamping = 1.4144271570014144; // Q = 0.707
    static constexpr double kLog2Of20 = 4.321928094887363;
    static constexpr double kActiveAbove = 20.5; // Hz

    void prepare(double sampleRate) noexcept
    {
        rate = sampleRate;
        logFreq.coef = smoothingCoef(0.012, rate);
        fade.coef = smoothingCoef(0.010, rate);
        reset();
    }

    void reset() noexcept
    {
        zeroStates();
        steady = false;
        first = true;
        off = false;
        coefLog = -1.0;
        countdown = 0;
    }

    // Active above 20.5 Hz. The first call after preparation or reset lands
    // at once; a faded-out filter jumps to the new frequency so it fades back
    // in where it is wanted instead of gliding from the old one.
    void setCutoff(double hz) noexcept
    {
        steady = false;
        if (hz > kActiveAbove)
        {
            fade.target = 1.0;
            logFreq.target = cutoffLog2(hz, [](double f) { return std::log2(f); });
            if (first)
            {
                first = false;
                logFreq.current = logFreq.target;
                fade.current = 1.0;
            }
            else if (fade.current <= 0.0)
            {
                logFreq.current = logFreq.target;
            }
        }
        else
        {
            fade.target = 0.0;
            if (first)
            {
                first = false;
                logFreq.target = logFreq.current = kLog2Of20;
                fade.current = 0.0;
            }
        }
    }

    void snap() noexcept
    {
        steady = false;
        logFreq.snap();
        fade.snap();
    }

    // Once per sample, before filtering. Once fade and cutoff have landed
    // (and the coefficients with them) it changes nothing until the next
    // setCutoff() or snap().
    void advance() noexcept
    {
        if (steady)
            return;
        fade.step();
        if (fade.current <= 0.0 && fade.target <= 0.0)
        {
            if (!off)
            {
                off = true;
                zeroStates();
            }
            steady = fade.current == fade.target;
            return;
        }
        off = false;
        logFreq.step();
        if (logFreq.current != coefLog)
        {
            const int before = countdown--;
            if (before < 2 || logFreq.current == logFreq.target)
                updateCoefficients();
        }
        steady =
            fade.current == fade.target && logFreq.current == logFreq.target && coefLog == logFreq.current;
    }

    double processLeft(double x) noexcept { return filter(x, ic1L, ic2L); }
    double processRight(double x) noexcept { return filter(x, ic1R, ic2R); }

    bool isOff() const noexcept { return off; }
    // Zero in gives zero out and leaves the states at zero, whatever
    // advance() does meanwhile (switching off zeroes them, and while off
    // nothing touches them).
    bool holdsSilence() const noexcept { return ic1L == 0.0 && ic2L == 0.0 && ic1R == 0.0 && ic2R == 0.0; }

    bool isParked() const noexcept
    {
        if (fade.current != fade.target)
            return false;
        if (off)
            return true;
        return logFreq.current == logFreq.target &&
               std::fabs(ic1L) + std::fabs(ic2L) + std::fabs(ic1R) + std::fabs(ic2R) < 1e-30;
    }

    void zeroStates() noexcept { ic1L = ic2L = ic1R = ic2R = 0.0; }

    double fadeAmount() const noexcept { return fade.current; }
    double cutoffHz() const noexcept { return std::exp2(logFreq.current); }

  private:
    void updateCoefficients() noexcept
    {
        countdown = 8;
        coefLog = logFreq.current;
        const double fc = fastExp2(logFreq.current);
        const double fcUsed = fc < 1.0 ? 1.0 : std::min(0.49 * rate, fc);
        g = std::tan(3.14159265358979323846 * fcUsed / rate);
        a1 = 1.0 / (1.0 + g * (g + kDamping));
        a2 = g * a1;
        a3 = g * a2;
    }

    double filter(double x, double& ic1, double& ic2) const noexcept
    {
        if (off)
            return x;
        // Decaying states can stall at a tiny constant once their updates
        // underflow; on silent input, settle them to exact zero instead so
        // that blocks downstream see exact silence.
        if (x == 0.0 && std::fabs(ic1) + std::fabs(ic2) < 1e-30)
        {
            ic1 = ic2 = 0.0;
            return 0.0;
        }
        const double b3 = x - ic2;
        const double b1 = a1 * ic1 + a2 * b3;
        const double b2 = ic2 + a2 * ic1 + a3 * b3;
        ic1 = 2.0 * b1 - ic1;
        ic2 = 2.0 * b2 - ic2;
        const double hp = x - kDamping * b1 - b2;
        return x + fade.current * (hp - x);
    }

    double rate = 48000.0;
    double coefLog = -1.0;
    int countdown = 0;
    bool first = true;
    bool off = false;
    bool steady = false; // advance() has nothing left to move
    // Both channels always share one coefficient set.
    double g = 0.0, a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double ic1L = 0.0, ic2L = 0.0, ic1R = 0.0, ic2R = 0.0;
    Smoother logFreq{kLog2Of20, kLog2Of20, 1.0};
    LastValue cutoffLog2;
    Smoother fade{0.0, 0.0, 1.0};
};

} // namespace qvp
