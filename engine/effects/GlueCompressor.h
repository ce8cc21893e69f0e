/*
 * Compresses a stereo pair with one envelope taken from the louder channel's squared sample, so
 * both channels always get the same gain. process() smooths the amount and updates the envelope
 * every sample, then every K samples lets controlStep() turn it into a reduction and a gain,
 * ramping linearly in between. Silence or a zero amount sets restart, so the next control step
 * jumps straight to its gain.
 */
#pragma once

#include "engine/dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

// One-knob bus compressor: the amount (0..1) sets threshold, ratio and
// make-up together. The gain computer (a logarithm and an exponential) runs
// every K samples and the gain is interpolated linearly in between; exact
// silence skips it entirely.
class GlueCompressor
{
  public:
    void prepare(double rate) noexcept
    {
        attack = smoothingCoef(0.006, rate);
        release = smoothingCoef(0.16, rate);
        // Control interval of about 0.17 ms: 48 kHz gives K = 8, and any rate that rounds below 5
        // uses 4.
        K = static_cast<int>(std::lround(rate / 6000.0));
        if (K < 5)
            K = 4;
        // Per-control-step coefficients: 12 ms attack and 160 ms release time constants spread
        // over K samples.
        attackStep = 1.0 - std::exp(-K / (0.012 * rate));
        releaseStep = 1.0 - std::exp(-K / (0.16 * rate));
        invK = 1.0 / K;
        amount.coef = smoothingCoef(0.03, rate);
        reset();
    }

    void reset() noexcept
    {
        env = 0.0;
        reductionDb = 0.0;
        gain = 1.0;
        gainStep = 0.0;
        counter = 0;
        // first makes the next setAmount() snap; restart makes the next control step jump to its
        // gain instead of ramping.
        first = restart = true;
    }

    void setAmount(double glue) noexcept
    {
        amount.target = glue;
        smoothing = true;
        if (first)
        {
            first = false;
            amount.snap();
        }
    }

    void snap() noexcept { amount.snap(); }

    void process(double& left, double& right) noexcept
    {
        if (smoothing)
        {
            amount.step();
            smoothing = !amount.settled();
        }
        const double a = amount.current;
        const double p = std::max(left * left, right * right);
        // Silence with a dead envelope: the reduction decays per sample as idleUpkeep() models,
        // and the zero samples are returned without a gain.
        if (p == 0.0 && env < 1e-30)
        {
            env = 0.0;
            reductionDb *= 1.0 - release;
            if (a <= 0.0 || reductionDb < 1e-30)
                reductionDb = 0.0;
            restart = true;
            counter = 0;
            return;
        }
        env += (p - env) * attack;
        // A zero amount passes the samples unchanged but keeps the envelope following the input.
        if (a <= 0.0)
        {
            reductionDb = 0.0;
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
            controlStep(a);
        }
        left *= gain;
        right *= gain;
    }

    bool isQuiet() const noexcept { return env == 0.0 && amount.settled(); }

    // While the engine idles, the reduction keeps decaying as if silence had
    // been processed sample by sample.
    void idleUpkeep(int count) noexcept
    {
        if (reductionDb != 0.0)
        {
            reductionDb *= std::pow(1.0 - release, count);
            if (reductionDb < 1e-30)
                reductionDb = 0.0;
        }
    }

    double gainReductionDb() const noexcept { return reductionDb; }

  private:
    void controlStep(double a) noexcept
    {
        // 10 log10(env) + 3 dB: a full-scale sine reads about 0 dB.
        const double level = 3.0102999566 * std::log2(env + 1e-12) + 3.0;
        // Amount 0..1 moves the threshold from -8 to -24 dB and the ratio from 1.6 to 4.2; for
        // example, amount 1 at a level of -14 dB gives over = 10, above the 9 dB soft knee, so
        // target = (1 - 1/4.2) * 10 ≈ 7.6 dB.
        const double threshold = -16.0 * a - 8.0;
        const double ratio = 1.6 + 2.6 * a;
        const double over = level - threshold;
        double target = 0.0;
        if (over >= 4.5)
            target = (1.0 - 1.0 / ratio) * over;
        else if (over > -4.5)
            target = (1.0 - 1.0 / ratio) * (over + 4.5) * (over + 4.5) / 18.0;
        reductionDb += (target - reductionDb) * (target > reductionDb ? attackStep : releaseStep);
        // 0.1661 is log2(10) / 20, so g applies 4.5·a dB of make-up minus the reduction; below
        // amount 0.05 the result is blended toward unity.
        const double g = fastExp2((4.5 * a - reductionDb) * 0.16609640474);
        const double wanted = 1.0 + (g - 1.0) * std::min(20.0 * a, 1.0);
        if (restart)
        {
            restart = false;
            gainStep = 0.0;
            gain = wanted;
        }
        else
        {
            gainStep = (wanted - gain) * invK;
        }
        gain += gainStep;
        // This sample took the first step; the remaining K - 1 samples finish the ramp to wanted.
        counter = K - 1;
    }

    double attack = 0.0;
    double release = 0.0;
    double attackStep = 0.0;
    double releaseStep = 0.0;
    double invK = 0.25;
    double env = 0.0;
    double reductionDb = 0.0;
    double gain = 1.0;
    double gainStep = 0.0;
    int K = 4;
    int counter = 0;
    bool first = true;
    bool restart = true;
    bool smoothing = true; // the amount has not reached its target
    Smoother amount{0.0, 0.0, 1.0};
};

} // namespace qvp
