/*
 * Carries the three part signals (acid, bass, Sub) through low cuts, smoothed levels, sends, the
 * bass chorus, meters and capture. It then runs them through the delay, reverb, mono-below, glue,
 * output gain and true-peak limiter. processRun works out the skips once for the run and cuts it
 * into slices. For each slice, runBlocks fills the shared slice buffers stage by stage: strips,
 * then delay, then reverb, then the mix, then the limiter. processRun then converts the slice to
 * float and stops at the first non-finite sample. setParams sets gainsMoving, and runBlocks clears
 * it once every gain smoother has settled.
 */
#include "engine/EffectsChain.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

void EffectsChain::prepare(double rate, SimdPath path)
{
    delay.prepare(rate);
    reverb.prepare(rate, path);
    chorus.prepare(rate, path);
    glue.prepare(rate);
    limiter.prepare(rate);
    limiter.setSimdPath(path);
    // Only the acid and bass parts have a low cut. All three parts get level and send smoothers:
    // 12 ms for level, 20 ms for sends and output.
    for (int p = 0; p < 3; ++p)
    {
        if (p < 2)
            lowCut[p].prepare(rate);
        level[p].coef = smoothingCoef(0.012, rate);
        delaySend[p].coef = smoothingCoef(0.020, rate);
        reverbSend[p].coef = smoothingCoef(0.020, rate);
    }
    outputGain.coef = smoothingCoef(0.020, rate);
    monoFilter.prepare(rate);
}

// Leaves the smoothers and gainsMoving as they are. A following setParams with snap puts them on
// their targets.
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
        // A part that is off gets a gain of 0, whatever its level.
        level[p].target = part.on ? levelGain[p](part.level, dbToGainOrOff) : 0.0;
        // The Sub part never reaches the delay or the reverb.
        delaySend[p].target = p < 2 ? part.delaySend * part.delaySend : 0.0;
        reverbSend[p].target = p < 2 ? part.reverbSend * part.reverbSend : 0.0;
        if (p < 2)
            lowCut[p].setCutoff(part.lowCut);
    }
    glue.setAmount(params.master.glue);
    // A dB value turned into a linear gain; for example, -6 dB gives about 0.501.
    outputGain.target = outputDb(params.master.output, [](double db) { return std::pow(10.0, db / 20.0); });
    monoFilter.setCutoff(params.master.monoBelow);
    limiter.setParams(params.master.limiter, params.master.ceiling);
    // Makes runBlocks step the gain smoothers again until all eight have settled.
    gainsMoving = true;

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

EffectsChain::Frame EffectsChain::process(double acid, double bassLeft, double bassRight, double sub,
                                          double qualityFade, float* partLevel, float* const* capture,
                                          int index) noexcept
{
    // A one-sample slice with default skips; the frame is the slice's first sample.
    runBlocks(&acid, &bassLeft, &bassRight, &sub, 1, qualityFade, Skips{}, partLevel, capture, index);
    return {slice.left[0], slice.right[0]};
}

EffectsChain::Skips EffectsChain::skipsForRun(bool bassSilent) const noexcept
{
    // Settled smoothers stay settled through a run: their targets only
    // change between runs.
    const auto atZero = [](const Smoother& s) { return s.current == 0.0 && s.settled(); };
    Skips skip;
    // The bass strip can be skipped only when the input is silent, the bass low cut holds silence
    // and the chorus has stopped.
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

int EffectsChain::processRun(const double* acid, const double* bassLeft, const double* bassRight,
                             const double* sub, int n, bool bassSilent, float* partLevel,
                             float* const* capture, int index, float* left, float* right) noexcept
{
    // Worked out once for the whole run, not once per slice.
    const Skips skip = skipsForRun(bassSilent);
    for (int start = 0; start < n; start += runSlice)
    {
        // For example, with a slice size of 32 and n = 80, the slices are 32, 32 and 16 samples
        // long.
        const int count = std::min(runSlice, n - start);
        runBlocks(acid + start, bassLeft + start, bassRight + start, sub + start, count, 1.0, skip, partLevel,
                  capture, index + start);
        for (int k = 0; k < count; ++k)
        {
            // Checked after the conversion: a finite double beyond the float
            // range would otherwise reach the host as an infinity.
            const float outL = static_cast<float>(slice.left[k]);
            const float outR = static_cast<float>(slice.right[k]);
            if (!std::isfinite(outL) || !std::isfinite(outR))
            {
                // The meters as they stood after this sample. The engine
                // starts again from silence, so the blocks' work past it is
                // dropped.
                for (int p = 0; p < 3; ++p)
                    partLevel[p] = slice.meters[k][p];
                // Returns the number of samples written. Everything before start + k holds valid
                // output.
                return start + k;
            }
            left[start + k] = outL;
            right[start + k] = outR;
        }
    }
    return n;
}

void EffectsChain::runBlocks(const double* acid, const double* bassLeft, const double* bassRight,
                             const double* sub, int n, double qualityFade, const Skips& skip,
                             float* partLevel, float* const* capture, int index) noexcept
{
    SliceSignals& s = slice;

    // Part strips, levels, trims and the crossfade, the bass chorus; the
    // smoothed sends and output gain as each sample has them.
    for (int k = 0; k < n; ++k)
    {
        // Both low cuts advance on every sample, including when the bass path is skipped, so their
        // state stays in step with the clock.
        lowCut[0].advance();
        lowCut[1].advance();
        double a = lowCut[0].processLeft(acid[k]);
        double bl = bassLeft[k], br = bassRight[k];
        if (!skip.bassStrip)
        {
            bl = lowCut[1].processLeft(bl);
            br = lowCut[1].processRight(br);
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
            // Stepping stops only when all eight smoothers are settled. A new setParams turns it
            // back on.
            gainsMoving = !(level[0].settled() && level[1].settled() && level[2].settled() &&
                            delaySend[0].settled() && delaySend[1].settled() && reverbSend[0].settled() &&
                            reverbSend[1].settled() && outputGain.settled());
        }
        chorus.stepAmount();
        // The bass is trimmed by 0.63 and the Sub by 0.71. qualityFade scales all three parts, so
        // at level 1.0 and fade 1.0 the bass leaves at 0.63.
        const double bassScale = level[1].current * 0.63 * qualityFade;
        bl *= bassScale;
        br *= bassScale;
        // Silent bass still moves the chorus forward, through stepSilent, without writing into its
        // rings.
        if (skip.bassStrip)
            chorus.stepSilent();
        else
            chorus.process(bl, br);
        a *= level[0].current * qualityFade;
        const double u = sub[k] * (level[2].current * 0.71 * qualityFade);

        const float acidF = static_cast<float>(a);
        const float subF = static_cast<float>(u);
        // Peak meters that fall by 0.9997 per sample. A lone peak of 1.0 reads about 0.74 after
        // 1000 samples.
        partLevel[0] = std::max(std::fabs(acidF), partLevel[0] * 0.9997f);
        partLevel[1] =
            std::max(std::max(std::fabs(static_cast<float>(bl)), std::fabs(static_cast<float>(br))),
                     partLevel[1] * 0.9997f);
        partLevel[2] = std::max(std::fabs(subF), partLevel[2] * 0.9997f);
        // Kept for every sample so that processRun can restore the meters as they stood at a
        // non-finite sample.
        for (int p = 0; p < 3; ++p)
            s.meters[k][p] = partLevel[p];
        if (capture != nullptr)
        {
            capture[0][index + k] = acidF;
            // The capture holds the bass as the mean of its two sides.
            capture[1][index + k] = static_cast<float>((bl + br) * 0.5);
            capture[2][index + k] = subF;
        }
        s.acid[k] = a;
        s.bassLeft[k] = bl;
        s.bassRight[k] = br;
        s.sub[k] = u;
        s.delaySend[0][k] = delaySend[0].current;
        s.delaySend[1][k] = delaySend[1].current;
        s.reverbSend[0][k] = reverbSend[0].current;
        s.reverbSend[1][k] = reverbSend[1].current;
        s.outputGain[k] = outputGain.current;
    }

    // Sends, taken after level, trim, crossfade and chorus.
    if (skip.delay)
    {
        // A skipped delay writes zeros, so the reverb and the mix read silence from it.
        std::fill(s.delayLeft, s.delayLeft + n, 0.0);
        std::fill(s.delayRight, s.delayRight + n, 0.0);
    }
    else
    {
        for (int k = 0; k < n; ++k)
            delay.process(s.delaySend[0][k], s.acid[k], s.delaySend[1][k], s.bassLeft[k], s.bassRight[k],
                          s.delayLeft[k], s.delayRight[k]);
    }
    if (skip.reverb)
    {
        std::fill(s.reverbLeft, s.reverbLeft + n, 0.0);
        std::fill(s.reverbRight, s.reverbRight + n, 0.0);
    }
    else
    {
        // The reverb also takes the delay's output for the same sample.
        for (int k = 0; k < n; ++k)
            reverb.process(s.reverbSend[0][k], s.acid[k], s.reverbSend[1][k], s.bassLeft[k], s.bassRight[k],
                           s.delayLeft[k], s.delayRight[k], s.reverbLeft[k], s.reverbRight[k]);
    }

    // Mono below the corner (the side signal is high-passed; the Sub joins in
    // mono), glue and output gain.
    for (int k = 0; k < n; ++k)
    {
        double l = s.acid[k] + s.bassLeft[k] + s.delayLeft[k] + s.reverbLeft[k];
        double r = s.acid[k] + s.bassRight[k] + s.delayRight[k] + s.reverbRight[k];
        monoFilter.advance();
        const double mid = 0.5 * (l + r);
        // Only the side signal is high-passed. The Sub is added equally to both sides, so it stays
        // mono.
        const double side = skip.side ? 0.0 : monoFilter.processLeft(0.5 * (l - r));
        l = mid + side + s.sub[k];
        r = mid - side + s.sub[k];
        // Residues below 1e-25 become exact zeros before the glue.
        if (std::fabs(l) < 1e-25 && std::fabs(r) < 1e-25)
            l = r = 0.0;
        glue.process(l, r);
        s.left[k] = l * s.outputGain[k];
        s.right[k] = r * s.outputGain[k];
    }

    // The limiter comes last, after the output gain, in a pass of its own over the slice.
    for (int k = 0; k < n; ++k)
        limiter.process(s.left[k], s.right[k]);
}

// Quiet only when all smoothers have settled and every block reports silence or is parked.
bool EffectsChain::isQuiet() const noexcept
{
    for (int p = 0; p < 3; ++p)
        if (!level[p].settled() || !delaySend[p].settled() || !reverbSend[p].settled())
            return false;
    return delay.isIdle() && reverb.isIdle() && chorus.isQuiet() && glue.isQuiet() && limiter.isQuiet() &&
           lowCut[0].isParked() && lowCut[1].isParked() && monoFilter.isParked() && outputGain.settled();
}

} // namespace qvp
