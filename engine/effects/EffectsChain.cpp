/*
 * Runs the master effects chain one host-rate sample at a time for three parts: index 0 the acid,
 * 1 the bass (stereo) and 2 the Sub. Each sample goes through the part low-cuts, the level
 * smoothers, the bass chorus, the part meters and optional capture, the delay and reverb sends, a
 * mid/side sum whose side is high-passed, the glue, the output gain and the limiter. setParams()
 * only sets targets, and with snap it also jumps every smoother to them. processRun() decides once
 * per block which blocks it may skip, so targets must not change during a run. prepare() must run
 * before anything else, since it sizes the delay lines and sets every coefficient.
 */
#include "engine/effects/EffectsChain.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

void EffectsChain::prepare(double rate)
{
    delay.prepare(rate);
    reverb.prepare(rate);
    chorus.prepare(rate);
    glue.prepare(rate);
    limiter.prepare(rate);
    for (int p = 0; p < 3; ++p)
    {
        // Only the acid and the bass get a low-cut; the Sub has no strip filter.
        if (p < 2)
            lowCut[p].prepare(rate);
        level[p].coef = smoothingCoef(0.012, rate);
        delaySend[p].coef = smoothingCoef(0.020, rate);
        reverbSend[p].coef = smoothingCoef(0.020, rate);
    }
    outputGain.coef = smoothingCoef(0.020, rate);
    monoFilter.prepare(rate);
}

void EffectsChain::reset() noexcept
{
    delay.reset();
    reverb.reset();
    lowCut[0].reset();
    lowCut[1].reset();
    chorus.reset();
    glue.reset();
    monoFilter.reset();
    limiter.reset();
}

void EffectsChain::setParams(const EngineParams& params, bool snap) noexcept
{
    delay.set(params.delay);
    reverb.set(params.reverb);
    chorus.setAmount(params.bass.chorus);
    for (int p = 0; p < 3; ++p)
    {
        const PartParams& part = params.parts[p];
        // A part that is off fades its level to zero instead of being cut at once.
        level[p].target = part.on ? levelGain[p](part.level, dbToGainOrOff) : 0.0;
        // The Sub part never reaches the delay or the reverb.
        delaySend[p].target = p < 2 ? part.delaySend * part.delaySend : 0.0;
        reverbSend[p].target = p < 2 ? part.reverbSend * part.reverbSend : 0.0;
        if (p < 2)
            lowCut[p].setCutoff(part.lowCut);
    }
    glue.setAmount(params.master.glue);
    outputGain.target = outputDb(params.master.output, [](double db) { return std::pow(10.0, db / 20.0); });
    monoFilter.setCutoff(params.master.monoBelow);
    limiter.setParams(params.master.limiter, params.master.ceiling);
    // Makes step() resume stepping the gain smoothers toward the new targets.
    gainsMoving = true;

    // Used where a glide would be wrong: every smoother and block jumps straight to its target.
    if (snap)
    {
        for (int p = 0; p < 3; ++p)
        {
            level[p].snap();
            delaySend[p].snap();
            reverbSend[p].snap();
        }
        lowCut[0].snap();
        lowCut[1].snap();
        chorus.snap();
        outputGain.snap();
        glue.snap();
        monoFilter.snap();
        limiter.snap();
    }
}

template <class Path>
EffectsChain::Frame EffectsChain::process(Path, double acid, double bassLeft, double bassRight, double sub,
                                          double qualityFade, float* partLevel, float* const* capture,
                                          int index) noexcept
{
    // The single-sample entry uses Faded true, so qualityFade scales all three parts, and it takes
    // a default-constructed Skips.
    return step<Path, true>(acid, bassLeft, bassRight, sub, qualityFade, partLevel, capture, index, Skips{});
}

EffectsChain::Skips EffectsChain::skipsForRun(bool bassSilent) const noexcept
{
    // Settled smoothers stay settled through a run: their targets only
    // change between runs.
    const auto atZero = [](const Smoother& s) { return s.current == 0.0 && s.settled(); };
    Skips skip;
    // The bass strip is skipped only when the run's bass input is silent, its low-cut has settled
    // on silence and the chorus has stopped.
    skip.bassStrip = bassSilent && lowCut[1].holdsSilence() && chorus.stopped();
    // A send of zero times a part gives zero: the parts are finite, or the
    // output is not and the engine starts again from silence.
    skip.delay = delay.isIdle() && atZero(delaySend[0]) && atZero(delaySend[1]);
    // The reverb also takes the delay's output, scaled by the larger send.
    skip.reverb = reverb.isIdle() && atZero(reverbSend[0]) && atZero(reverbSend[1]);
    // Nothing but the acid and the Sub, both in the middle: the side is zero.
    skip.side = skip.bassStrip && skip.delay && skip.reverb && monoFilter.holdsSilence();
    return skip;
}

template <class Path>
int EffectsChain::processRun(Path, const double* acid, const double* bassLeft, const double* bassRight,
                             const double* sub, int n, bool bassSilent, float* partLevel,
                             float* const* capture, int index, float* left, float* right) noexcept
{
    // Computed once per block from states that stay valid for the whole run, as skipsForRun()
    // requires.
    const Skips skip = skipsForRun(bassSilent);
    for (int k = 0; k < n; ++k)
    {
        const Frame out =
            step<Path, false>(acid[k], bassLeft[k], bassRight[k], sub[k], 1.0, partLevel, capture, index + k, skip);
        // Checked after the conversion: a finite double beyond the float
        // range would otherwise reach the host as an infinity.
        const float outL = static_cast<float>(out.left);
        const float outR = static_cast<float>(out.right);
        // Stops at the first frame that is not finite and returns its index, so the caller learns
        // how many frames were written; left and right from k on are not written.
        if (!std::isfinite(outL) || !std::isfinite(outR))
            return k;
        left[k] = outL;
        right[k] = outR;
    }
    return n;
}

// Without a crossfade (Faded false) the fade of 1 is left out: a product
// with 1 is the other factor exactly.
template <class Path, bool Faded>
__attribute__((always_inline)) inline EffectsChain::Frame
EffectsChain::step(double acid, double bassLeft, double bassRight, double sub, double qualityFade,
                   float* partLevel, float* const* capture, int index, const Skips& skip) noexcept
{
    // Part strips.
    lowCut[0].advance();
    lowCut[1].advance();
    // The acid is mono and uses only the left side of its low-cut.
    acid = lowCut[0].processLeft(acid);
    if (!skip.bassStrip)
    {
        bassLeft = lowCut[1].processLeft(bassLeft);
        bassRight = lowCut[1].processRight(bassRight);
    }

    // Settled smoothers stay put until the next record.
    if (gainsMoving)
    {
        level[0].step();
        level[1].step();
        level[2].step();
        delaySend[0].step();
        delaySend[1].step();
        reverbSend[0].step();
        reverbSend[1].step();
        outputGain.step();
        // Stepping stops once all eight smoothers have settled, until setParams() sets gainsMoving
        // again.
        gainsMoving = !(level[0].settled() && level[1].settled() && level[2].settled() &&
                        delaySend[0].settled() && delaySend[1].settled() && reverbSend[0].settled() &&
                        reverbSend[1].settled() && outputGain.settled());
    }
    const double acidGain = level[0].current;
    const double bassGain = level[1].current;
    const double subGain = level[2].current;
    chorus.stepAmount();

    const double fade = Faded ? qualityFade : 1.0;
    // The bass is trimmed by 0.63 and the Sub by 0.71; with a level of 1 and a fade of 0.5, the
    // bass scale is 0.315.
    const double bassScale = Faded ? bassGain * 0.63 * fade : bassGain * 0.63;
    bassLeft *= bassScale;
    bassRight *= bassScale;
    // A skipped strip still steps the chorus LFO, so the modulation keeps its phase when sound
    // returns.
    if (skip.bassStrip)
        chorus.stepSilent();
    else
        chorus.process(Path{}, bassLeft, bassRight);
    acid *= Faded ? acidGain * fade : acidGain;
    sub *= Faded ? subGain * 0.71 * fade : subGain * 0.71;

    const float acidF = static_cast<float>(acid);
    const float subF = static_cast<float>(sub);
    // Peak meters hold the largest magnitude and decay by 0.9997 per sample, so a peak of 1.0
    // falls to about 0.74 after 1000 samples.
    partLevel[0] = std::max(std::fabs(acidF), partLevel[0] * 0.9997f);
    partLevel[1] =
        std::max(std::max(std::fabs(static_cast<float>(bassLeft)), std::fabs(static_cast<float>(bassRight))),
                 partLevel[1] * 0.9997f);
    partLevel[2] = std::max(std::fabs(subF), partLevel[2] * 0.9997f);
    // Capture is optional; the bass is stored as the mono average of its two sides.
    if (capture != nullptr)
    {
        capture[0][index] = acidF;
        capture[1][index] = static_cast<float>((bassLeft + bassRight) * 0.5);
        capture[2][index] = subF;
    }

    // Sends, taken after level, trim, crossfade and chorus.

    double delayLeft = 0.0, delayRight = 0.0, reverbLeft = 0.0, reverbRight = 0.0;
    // A skipped delay leaves its outputs at zero; the reverb takes those delay outputs as well as
    // the part sends.
    if (!skip.delay)
        delay.process(delaySend[0].current, acid, delaySend[1].current, bassLeft, bassRight, delayLeft,
                      delayRight);
    if (!skip.reverb)
        reverb.process(Path{}, reverbSend[0].current, acid, reverbSend[1].current, bassLeft, bassRight, delayLeft,
                       delayRight, reverbLeft, reverbRight);

    double left = acid + bassLeft + delayLeft + reverbLeft;
    double right = acid + bassRight + delayRight + reverbRight;

    // Mono below the corner: the side signal is high-passed; the Sub joins in mono.
    monoFilter.advance();
    // With left 1 and right 0, mid and side are both 0.5; a side passed through unchanged gives
    // back left 1 and right 0.
    const double mid = 0.5 * (left + right);
    const double side = skip.side ? 0.0 : monoFilter.processLeft(0.5 * (left - right));
    left = mid + side + sub;
    right = mid - side + sub;
    // Magnitudes below 1e-25 on both sides become exact zeros before the glue.
    if (std::fabs(left) < 1e-25 && std::fabs(right) < 1e-25)
        left = right = 0.0;

    glue.process(left, right);

    const double out = outputGain.current;
    left *= out;
    right *= out;

    limiter.process(Path{}, left, right);
    return {left, right};
}

bool EffectsChain::isQuiet() const noexcept
{
    // Quiet only when every part smoother has settled and each block reports itself idle, quiet or
    // parked.
    for (int p = 0; p < 3; ++p)
        if (!level[p].settled() || !delaySend[p].settled() || !reverbSend[p].settled())
            return false;
    return delay.isIdle() && reverb.isIdle() && chorus.isQuiet() && glue.isQuiet() && limiter.isQuiet() &&
           lowCut[0].isParked() && lowCut[1].isParked() && monoFilter.isParked() && outputGain.settled();
}

// Explicit instantiations let other files call the templates defined here; the AVX2 builds exist
// only when QVP_HAS_AVX2_PATH is set.
template EffectsChain::Frame EffectsChain::process(PlainPath, double, double, double, double, double, float*,
                                                   float* const*, int) noexcept;
template int EffectsChain::processRun(PlainPath, const double*, const double*, const double*, const double*, int,
                                      bool, float*, float* const*, int, float*, float*) noexcept;
#if QVP_HAS_AVX2_PATH
template EffectsChain::Frame EffectsChain::process(Avx2Path, double, double, double, double, double, float*,
                                                   float* const*, int) noexcept;
template int EffectsChain::processRun(Avx2Path, const double*, const double*, const double*, const double*, int,
                                      bool, float*, float* const*, int, float*, float*) noexcept;
#endif

} // namespace qvp
