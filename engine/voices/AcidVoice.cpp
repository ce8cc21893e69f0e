/*
 * Renders an acid-bass voice one host sample at a time as osFactor inner samples: saw, tanh-shaped
 * square and a sign-flipping sub, a 30 Hz highpass, the ladder, a 16 Hz highpass, an amplitude
 * ramp with tanh, the drive, and a fade covering distortion-type switches. beginSample advances
 * smoothers, envelopes and coefficients once per host sample and fills a FrameSetup the inner
 * loops read. Besides render(), renderAhead() and the beginAhead/aheadFrame/finishAhead trio leave
 * part of a sample's work for later calls so work interleaves; a finished sample waits as held
 * until decimateHeld runs on a following call.
 */
#include "engine/voices/AcidVoice.h"

#include "engine/dsp/DspMath.h"
#include "engine/dsp/Oscillators.h"
#include "engine/dsp/RingRead.h"

#include <algorithm>
#include <cmath>

namespace qvp
{
namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double ln10 = 2.302585092994045684;
constexpr double ln6 = 1.791759469228055;
constexpr double sqrt2 = 1.41421356237309504880;
} // namespace

void AcidVoice::setRate(double hostRate, int factor, int iterations) noexcept
{
    sampleRate = hostRate;
    // The held buffers and the decimators take at most maxFactor.
    factor = std::clamp(factor, 1, Decimator::maxFactor);
    osFactor = factor;
    innerRate = hostRate * factor;
    invOsFactor = 1.0 / factor;
    // innerFrac[j] is how far inner sample j lies from the previous host sample's value to the new
    // one: factor 4 gives 0.25, 0.5, 0.75, 1, so the last inner sample lands exactly on the new
    // value.
    for (int j = 0; j < factor; ++j)
        innerFrac[j] = (j + 1) * invOsFactor;
    invInnerRate = 1.0 / innerRate;
    ladderIterations = iterations;
    ladder.setRate(innerRate, 130.0);
    drive.setRate(innerRate);
    hp30Coef = onePoleCoef(30.0, innerRate);
    hp16Coef = onePoleCoef(16.0, innerRate);
    const double smooth = smoothingCoef(0.006, sampleRate);
    for (Smoother* s : {&wave, &subOsc, &cutoffOct, &resonance, &envMod, &accent, &keyTrack, &filterDrive, &filterFm,
                        &transpose, &dist, &distTone, &distMix})
        s->coef = smooth;
    chargeDischargeCoef = smoothingCoef(0.26, sampleRate);
    accentSmoothCoef = smoothingCoef(0.002, sampleRate);
    // A 3 ms fade step, the fade at least one sample long: at 48 kHz it takes 144 steps of 1/144.
    typeFadeStep = 1.0 / std::max(0.003 * sampleRate, 1.0);
    // Sample counts stay inside int whatever the host rate.
    typeWaitLength = static_cast<int>(std::min(0.006 * sampleRate, 1e9));
    // Zero, from a very low rate, becomes 1, so the wait in stepTypeSwitch still lasts one sample.
    if (typeWaitLength < 2)
        typeWaitLength = 1;
    parking.length = static_cast<int>(std::min(0.4 * sampleRate, 1e9));
    // Forgetting the cached inputs makes updateCoefficients recompute every rate-dependent
    // coefficient although the parameters did not change; reset runs first because it clears
    // accented, which updateAttack reads.
    forgetCoefficients();
    reset();
    // Times in seconds stay times in seconds at the new rate.
    updateCoefficients();
}

void AcidVoice::forgetCoefficients() noexcept
{
    // The coefficient updates compare parameters against these cached inputs to decide whether to
    // recompute, so setting them to none and emptying pitchStep forces fresh coefficients.
    lastSlide = lastHold = lastRelease = lastDecay = lastAccentDecay = lastAttack = none;
    lastDrive = lastChargeReso = none;
    pitchStep = LastValue{};
}

void AcidVoice::reset() noexcept
{
    ladder.clear();
    drive.clearStates();
    hp30State = hp16State = 0.0;
    typeFadeState = 0;
    typeFadeGain = 1.0;
    typeFadeShape = 1.0;
    typeWaitCount = 0;
    // The distortion type follows the parameters at once, with no fade.
    activeDistType = params.distType;
    drive.useFastDcBlocker(false);
    parking.clear();
    phase = 0.0;
    subSign = 1.0;
    pitch = targetPitch = 36.0;
    bendSemis = modOctaves = 0.0;
    filterEnv = envSmooth = ampEnv = accentCharge = amp = 0.0;
    accentSmooth = 0.0;
    gate = accented = attacking = gTracked = false;
    gRunning = 0.0;
    // Forgotten here too, so beginSample and stepRestEnvelopes rebuild the drive gains and the
    // charge coefficient.
    lastDrive = lastChargeReso = none;
    // The next setParams snaps every smoother to its target instead of gliding from stale values.
    snapNext = true;
}

void AcidVoice::setParams(const AcidParams& p) noexcept
{
    params = p;
    wave.target = p.wave;
    subOsc.target = p.subOsc;
    // log2 is taken only when the cutoff changes; the clamp to 10..20000 Hz keeps it finite, e.g.
    // 1000 Hz gives about 9.97 octaves.
    if (p.cutoff != lastCutoff)
    {
        lastCutoff = p.cutoff;
        cutoffLog2 = std::log2(std::clamp(p.cutoff, 10.0, 20000.0));
    }
    cutoffOct.target = cutoffLog2;
    resonance.target = p.resonance;
    envMod.target = p.envMod;
    accent.target = p.accent;
    keyTrack.target = p.keyTrack;
    filterDrive.target = p.filterDrive;
    filterFm.target = p.filterFm;
    transpose.target = p.transpose;
    dist.target = p.dist;
    distTone.target = p.distTone;
    distMix.target = p.distMix;
    // Restarts smoother stepping in beginSample, which stops once every smoother has settled.
    smoothing = true;
    // A new or silent voice jumps straight to the targets and to the requested distortion type,
    // skipping the type fade and its wait.
    if (snapNext || silent())
    {
        snapNext = false;
        for (Smoother* s : {&wave, &subOsc, &cutoffOct, &resonance, &envMod, &accent, &keyTrack, &filterDrive,
                            &filterFm, &transpose, &dist, &distTone, &distMix})
            s->snap();
        activeDistType = p.distType;
        typeFadeState = 0;
        typeFadeGain = 1.0;
        typeWaitCount = 0;
    }
    updateCoefficients();
}

void AcidVoice::updateCoefficients() noexcept
{
    const AcidParams& p = params;
    // Each coefficient is recomputed only when its input changed since the last call.
    if (p.slideTime != lastSlide)
    {
        lastSlide = p.slideTime;
        // A slide time of zero or less gives 1: the pitch reaches the new note in one sample.
        slideCoef = p.slideTime <= 0.0 ? 1.0 : smoothingCoef(p.slideTime / 3.0, sampleRate);
    }
    if (p.hold != lastHold)
    {
        lastHold = p.hold;
        // The level falls tenfold (20 dB) every hold seconds: hold 1 s at 48 kHz multiplies by
        // exp(-ln10/48000) each sample. Hold of 20 s or more gives 1, no decay while the gate is
        // open; below 0.05 s is raised to 0.05 s.
        holdCoef = p.hold >= 20.0 ? 1.0 : std::exp(-ln10 / (std::max(p.hold, 0.05) * sampleRate));
    }
    if (p.release != lastRelease)
    {
        lastRelease = p.release;
        releaseCoef = smoothingCoef(std::max(p.release, 0.002) / 3.0, sampleRate);
    }
    if (p.decay != lastDecay || p.accentDecay != lastAccentDecay)
    {
        lastDecay = p.decay;
        lastAccentDecay = p.accentDecay;
        decayCoef = std::exp(-ln10 / (std::max(p.decay, 0.01) * sampleRate));
        // Accented notes decay with the shorter of decay and accentDecay, never faster than 20 dB
        // per 10 ms.
        accentDecayCoef = std::exp(-ln10 / (std::max(std::min(p.decay, p.accentDecay), 0.01) * sampleRate));
    }
    updateAttack();
}

void AcidVoice::updateAttack() noexcept
{
    // An accented note attacks in at most 3 ms.
    const double a = accented ? std::min(params.attack, 0.003) : params.attack;
    if (a == lastAttack)
        return;
    lastAttack = a;
    // ampEnv moves toward 1.2 and its distance from 1.2 shrinks sixfold every a seconds, so from 0
    // it reaches 1.0 (distance 0.2) after about a seconds, where beginSample ends the attack.
    // Attacks under 0.3 ms are raised to it.
    attackCoef = 1.0 - std::exp(-ln6 / (std::max(a, 0.0003) * sampleRate));
    // The envelope smoothing time grows with the attack beyond 3 ms: a 3 ms attack gives 0.9 ms, a
    // 10 ms one 0.007 × 0.4 + 0.0009 = 3.7 ms.
    const double b = std::max(a - 0.003, 0.0) * 0.4 + 0.0009;
    envSmoothCoef = b <= 0.0 ? 1.0 : smoothingCoef(b, sampleRate);
}

void AcidVoice::noteOn(int note, int velocity, bool legato) noexcept
{
    // The target always follows the note; pitch itself jumps only when this is not a legato slide.
    targetPitch = note;
    accented = velocity >= params.accentVelocity;
    // Accent changes the attack, so its coefficients are refreshed before the envelope starts.
    updateAttack();
    if (legato && gate)
        return; // slide
    pitch = note;
    filterEnv = 1.0;
    attacking = true;
    if (gate)
        return; // same key struck again: the envelopes restart, the gate stays
    // From near silence the accent lamp snaps to the new note's state instead of gliding from the
    // last one.
    if (ampEnv <= 1e-4)
        accentSmooth = accented ? 1.0 : 0.0;
    gate = true;
}

void AcidVoice::stepRestEnvelopes() noexcept
{
    // The filter envelope decays and envSmooth follows it; the accent charge builds toward
    // envSmooth only on accented notes, and otherwise, or once it has reached it, drains.
    filterEnv *= accented ? accentDecayCoef : decayCoef;
    envSmooth += (filterEnv - envSmooth) * envSmoothCoef;
    const double h = accented ? envSmooth : 0.0;
    if (accentCharge < h)
    {
        const double r = resonance.current;
        if (r != lastChargeReso)
        {
            lastChargeReso = r;
            // Charge time 45 ms plus 50 ms per unit of resonance, recomputed only when resonance
            // moves: at r = 0 and 48 kHz, s = 1/2160 and s(1 − s/2) lies just below it.
            const double s = 1.0 / ((0.045 + 0.05 * r) * sampleRate);
            chargeCoef = s * (1.0 - 0.5 * s);
        }
        accentCharge += (h - accentCharge) * chargeCoef;
    }
    else
    {
        accentCharge -= accentCharge * chargeDischargeCoef;
    }
}

void AcidVoice::restStep() noexcept
{
    // Once all three are zero the step is skipped entirely.
    if (filterEnv == 0.0 && envSmooth == 0.0 && accentCharge == 0.0)
        return;
    stepRestEnvelopes();
    // Below 1e-4 all three go to exactly zero, so later calls take the early return.
    if (envSmooth < 1e-4 && accentCharge < 1e-4)
        filterEnv = envSmooth = accentCharge = 0.0;
}

bool AcidVoice::stepTypeSwitch() noexcept
{
    // typeFadeState 0 is idle, 1 fading out, 2 the silent wait, 3 fading in; typeFadeGain carries
    // the level between them.
    const int requested = params.distType;
    bool switchNow = false;
    if (requested == activeDistType)
    {
        // A fade-out already begun runs to the end and switches even if the request went back to
        // the active type meanwhile.
        switch (typeFadeState)
        {
            case 1:
                typeFadeGain -= typeFadeStep;
                switchNow = typeFadeGain <= 0.0;
                break;
            case 2:
                // Checked before the decrement: with a count of 288 the check passes on the 288th
                // call, so the wait lasts typeWaitLength samples.
                if (typeWaitCount-- <= 1)
                    typeFadeState = 3;
                break;
            case 3:
                typeFadeGain += typeFadeStep;
                if (typeFadeGain >= 1.0)
                {
                    typeFadeGain = 1.0;
                    typeFadeState = 0;
                }
                break;
            default:
                break;
        }
    }
    else if (typeFadeState == 2)
    {
        // Still silent: finish the wait, the next fade-out follows the new request.
        if (typeWaitCount-- <= 1)
            typeFadeState = 3;
    }
    else
    {
        // A new request while idle or fading in starts fading out from the current gain, not from
        // 1.
        typeFadeState = 1;
        typeFadeGain -= typeFadeStep;
        switchNow = typeFadeGain <= 0.0;
    }
    if (switchNow)
    {
        typeFadeGain = 0.0;
        typeFadeState = 2;
        typeWaitCount = typeWaitLength;
        // The type changes only at zero gain.
        activeDistType = requested;
    }
    return typeFadeState == 2; // the fast DC blocker, during the wait
}

// Clamps to 5 Hz .. 0.2 × innerRate, keeping the tan argument at most 0.2π; e.g. 1 kHz at a 192
// kHz inner rate gives π × 1000 / 192000 ≈ 0.0164.
double AcidVoice::filterCoefFor(double hz) const noexcept
{
    // Upper bound first: at absurdly low rates it may fall below 5 Hz.
    return sqrt2 * padeTan(std::min(std::max(hz, 5.0), 0.2 * innerRate) * pi * invInnerRate);
}

template <class Path>
void AcidVoice::renderAhead(Path, Decimator& decimator, double* result) noexcept
{
    FrameSetup f;
    DriveSettings d;
    // Three buffers in turn: with at most one sample pending and one held, the new sample never
    // writes over either.
    bufferIndex = bufferIndex == 2 ? 0 : bufferIndex + 1;
    double* const out = buffers[bufferIndex];
    beginSample(f, out, d);
    if (!(gate || ampEnv > 0.0))
    {
        // Parking looks at this sample's peak: everything waiting goes
        // first, then the sample whole, held for its decimation only.
        flushHeld(Path{});
        // After flushHeld, so the pending sample was driven with its own settings before this
        // sample's replace them.
        applyDrive(d);
        finishSample(out, Path::wide ? framesWide(f) : framesPlain(f));
    }
    else
    {
        (void)parking.step(true, 0.0); // sounding: never parks, the peak unread
        if constexpr (Path::wide)
            pipelinedFramesWide(f);
        else
            pipelinedFramesPlain(f);
        // Only now this sample's settings: the pipelined frames have just driven the waiting
        // sample with the settings in place for it.
        applyDrive(d);
        if (ladder.stateFinite())
        {
            // The sample stays pending: its gain ramp, tanh, drive and fade run during the next
            // call's filter loop, or in flushHeld.
            pendingBuffer = out;
            pendingResult = result;
            pendingDecimator = &decimator;
            pendingAmpOld = f.ampOld;
            pendingAmpNew = f.ampNew;
            pendingShapeOld = f.shapeOld;
            pendingShapeNew = f.shapeNew;
            return;
        }
        // The guard as render() has it: the drive sees the blown-up sample,
        // then the voice restarts and the sample is silence.
        (void)(Path::wide ? afterFilterWide(out, f.ampOld, f.ampNew, f.shapeOld, f.shapeNew)
                          : afterFilterPlain(out, f.ampOld, f.ampNew, f.shapeOld, f.shapeNew));
        reset();
        for (int j = 0; j < osFactor; ++j)
            out[j] = 0.0;
        // Decimates the held sample, freeing the slot this silenced sample takes below.
        decimateHeld(Path{});
    }
    // The value reaches *result only when a later call decimates this held buffer.
    heldBuffer = out;
    heldResult = result;
    heldDecimator = &decimator;
}

template <class Path>
void AcidVoice::flushHeld(Path) noexcept
{
    // The held sample goes first; the pending one is then finished and decimated straight into its
    // result without being held.
    decimateHeld(Path{});
    if (pendingResult != nullptr)
    {
        double* const out = pendingBuffer;
        (void)(Path::wide ? afterFilterWide(out, pendingAmpOld, pendingAmpNew, pendingShapeOld, pendingShapeNew)
                          : afterFilterPlain(out, pendingAmpOld, pendingAmpNew, pendingShapeOld, pendingShapeNew));
        *pendingResult = pendingDecimator->process(Path{}, out);
        pendingResult = nullptr;
    }
}

template <class Path>
void AcidVoice::aheadFrame(Path, int j) noexcept
{
    // Inner sample j's filter step on the oscillator output beginAhead stored; calls must come in
    // j order, as the ladder and the 16 Hz highpass carry state.
    filterFrame<Path>(ahead, j, aheadX[j], aheadG[j]);
}

void AcidVoice::park() noexcept
{
    // With gTracked cleared, the next sample's filter coefficient starts at its target instead of
    // ramping from the value before parking.
    drive.clearStates();
    gTracked = false;
}

// The whole sample in one call; at inner sample 0 the frames loop also decimates any held sample.
// The output stays in out and is not held.
template <class Path>
__attribute__((flatten)) void AcidVoice::render(Path, double* out) noexcept
{
    if (pendingResult != nullptr)
        flushHeld(Path{}); // the drive finishes the sample before this one first
    FrameSetup f;
    DriveSettings d;
    beginSample(f, out, d);
    applyDrive(d);
    finishSample(out, Path::wide ? framesWide(f) : framesPlain(f));
}

// One of three calls per sample: this one, aheadFrame for j = 0 .. ahead.n − 1 in order, then
// finishAhead. The drive settings apply at once, since the pending sample was flushed first.
template <class Path>
void AcidVoice::beginAhead(Path, Decimator& decimator, double* result) noexcept
{
    if (pendingResult != nullptr)
        flushHeld(Path{}); // the drive finishes the sample before this one first
    aheadDecimator = &decimator;
    aheadResult = result;
    bufferIndex = bufferIndex == 2 ? 0 : bufferIndex + 1;
    beginFrames(ahead, buffers[bufferIndex]);
    // The oscillator of every inner sample first: the filter steps then
    // follow each other with only the other voice's in between.
    for (int j = 0; j < ahead.n; ++j)
        aheadX[j] = oscFrame(ahead, j, aheadG[j]);
    decimateHeld(Path{});
}

// After every aheadFrame: the element-wise stages, parking and the guard, then the sample waits as
// held.
template <class Path>
void AcidVoice::finishAhead(Path) noexcept
{
    double* const out = ahead.out;
    finishSample(out, Path::wide ? afterFilterWide(out, ahead.ampOld, ahead.ampNew, ahead.shapeOld, ahead.shapeNew)
                                 : afterFilterPlain(out, ahead.ampOld, ahead.ampNew, ahead.shapeOld, ahead.shapeNew));
    heldBuffer = out;
    heldResult = aheadResult;
    heldDecimator = aheadDecimator;
}

void AcidVoice::beginFrames(FrameSetup& f, double* out) noexcept
{
    DriveSettings d;
    beginSample(f, out, d);
    applyDrive(d);
}

// Sets the DC-blocker mode and the drive's type, amount, tone and mix for the sample about to pass
// through it.
void AcidVoice::applyDrive(const DriveSettings& d) noexcept
{
    drive.useFastDcBlocker(d.fastDcBlocker);
    drive.set(d.type, d.amount, d.tone, d.mix);
}

// Parking gets the sample's peak and whether the voice sounds; when step returns true the drive
// state is cleared. A non-finite ladder state resets the voice and zeroes all osFactor inner
// samples.
void AcidVoice::finishSample(double* out, double peak) noexcept
{
    // Parking.
    if (parking.step(gate || ampEnv > 0.0, peak))
        park();

    // Guard: a blown-up filter restarts the voice and sends silence.
    if (!ladder.stateFinite())
    {
        reset();
        for (int j = 0; j < osFactor; ++j)
            out[j] = 0.0;
    }
}

__attribute__((always_inline)) inline void AcidVoice::beginSample(FrameSetup& f, double* out, DriveSettings& d) noexcept
{
    // Slide and smoothing.
    pitch += (targetPitch - pitch) * slideCoef;
    if (smoothing)
    {
        // Settled smoothers stay where they are: skip them until the next record.
        bool moving = false;
        for (Smoother* s : {&wave, &subOsc, &cutoffOct, &resonance, &envMod, &accent, &keyTrack, &filterDrive,
                            &filterFm, &transpose, &dist, &distTone, &distMix})
        {
            s->step();
            moving = moving || !s->settled();
        }
        // Stepping stays on until every smoother reports settled; setParams turns it back on.
        smoothing = moving;
    }
    const double waveV = wave.current;
    const double subV = subOsc.current;
    const double cutoffV = cutoffOct.current;
    const double r = resonance.current;
    const double envModV = envMod.current;
    const double accentV = accent.current;
    const double trackV = keyTrack.current;
    const double driveV = filterDrive.current;
    const double fmV = filterFm.current;
    const double transposeV = transpose.current;
    const double distV = dist.current;
    const double toneV = distTone.current;
    const double mixV = distMix.current;

    // 2 and 4. Filter envelope and accent charge.
    stepRestEnvelopes();

    // Phase increment at the inner rate.
    const double notePitch = pitch + transposeV + bendSemis;
    // Between slides and bends the pitch stays put: its increment too.
    const double rate = invInnerRate;
    // pitchStep recomputes only when notePitch changed: note 69 gives 440 Hz, at a 192 kHz inner
    // rate about 0.00229 cycles per inner sample.
    const double dt = pitchStep(notePitch, [rate](double p) { return fastExp2((p - 69.0) * (1.0 / 12.0)) * 440.0 * rate; });

    // Amplitude envelope.
    if (attacking)
    {
        // Aiming at 1.2 lets the attack reach 1.0 in finite time; the level then decays by
        // holdCoef while the gate stays open.
        ampEnv += (1.2 - ampEnv) * attackCoef;
        if (ampEnv >= 1.0)
        {
            ampEnv = 1.0;
            attacking = false;
        }
    }
    else if (gate)
    {
        ampEnv *= holdCoef;
    }
    else
    {
        ampEnv -= ampEnv * releaseCoef;
        // Release snaps to zero below 1e-5, so the gate-or-ampEnv tests in renderAhead and
        // finishSample see a stopped voice.
        if (ampEnv < 1e-5)
            ampEnv = 0.0;
    }

    // Cutoff.
    const double w = cutoffV + (envSmooth - 0.26) * 5.0 * envModV + 3.2 * accentV * accentCharge +
                     (notePitch - 36.0) * (1.0 / 12.0) * trackV + modOctaves;
    // Cutoff in octaves: base, envelope around 0.26, accent charge, key tracking from note 36,
    // modulation. At 1000 Hz, envSmooth 0, envMod 1 and the rest zero it falls 1.3 octaves to
    // about 406 Hz; clamped to 16..18000 Hz.
    cutoffHz = std::clamp(fastExp2(w), 16.0, 18000.0);

    // Filter drive.
    if (driveV != lastDrive)
    {
        lastDrive = driveV;
        // Drive 0 gives m = 1, input gain 0.4 and compensation 2.5; drive 1 gives m = 11.5, input
        // gain 4.6 and compensation about 0.31, a net gain near 1.44. The pow runs only when the
        // drive moves.
        const double m = 1.0 + 1.5 * driveV + 9.0 * driveV * driveV;
        ladderInGain = 0.4 * m;
        ladderOutComp = 1.0 / (0.4 * std::pow(m, 0.85));
    }

    // Resonance.
    const double q = 1.0 - (1.0 - r) * (1.0 - r);
    // q = 1 − (1 − r)² eases resonance in; outGain's polynomial goes from 0.6 at q = 0 to 3.96 at
    // q = 1, before the drive compensation.
    const double k = 17.204 * q;
    const double outGain = (-0.81 * q * q + 4.17 * q + 0.6) * ladderOutComp;

    // Accent lamp smoothing, distortion type switch.
    accentSmooth += ((accented ? 1.0 : 0.0) - accentSmooth) * accentSmoothCoef;
    d.fastDcBlocker = stepTypeSwitch();
    // Smoothstep of the fade gain, 3g² − 2g³: g = 0.25 gives 0.15625; fade() moves from the last
    // sample's shape to this one across the inner samples.
    const double shapeNew = (3.0 - 2.0 * typeFadeGain) * typeFadeGain * typeFadeGain;
    const double shapeOld = typeFadeShape;
    typeFadeShape = shapeNew;

    // Amplitude, interpolated across the inner samples.
    const double ampNew = ampEnv * (1.0 + 1.15 * accentV * accentSmooth * envSmooth);
    const double ampOld = amp;
    amp = ampNew;

    // Drive settings, for the caller to hand over when the drive is free.
    d.type = activeDistType;
    d.amount = distV;
    d.tone = toneV;
    d.mix = mixV;

    // Filter coefficient, moved linearly to its new value.
    const double gTarget = filterCoefFor(cutoffHz);
    // After a reset or a park there is no previous coefficient, so this sample starts at its
    // target with no ramp.
    if (!gTracked)
    {
        gRunning = gTarget;
        gTracked = true;
    }
    const double gOld = gRunning;
    gRunning = gTarget;

    f.out = out;
    f.n = osFactor;
    f.iterations = ladderIterations;
    f.inv = invOsFactor;
    // The phase step capped at 0.2 cycles per inner sample.
    f.dtc = std::min(dt, 0.2);
    f.sawGain = (1.0 - waveV) * 0.95;
    f.squareGain = waveV * 0.6;
    f.subGain = subV * 0.62;
    f.fmV = fmV;
    f.fmDepth = 2.4 * fmV;
    f.inGain = ladderInGain;
    f.k = k;
    f.outGain = outGain;
    f.gOld = gOld;
    f.gTarget = gTarget;
    f.ampOld = ampOld;
    f.ampNew = ampNew;
    f.shapeOld = shapeOld;
    f.shapeNew = shapeNew;
}

// One host sample's inner loop; oscillator and highpass states go to locals and are written back
// after it. Pipelined, it also drives the waiting sample frame by frame and returns 0, its peak
// unused; otherwise the element-wise stages run after the loop and their peak is returned.
template <bool Wide, bool Pipelined>
__attribute__((always_inline)) inline double AcidVoice::frames(const FrameSetup& f) noexcept
{
    double* const out = f.out;
    const int n = osFactor;
    // Pipelined: the drive steps of the sample waiting for them run between
    // this sample's filter solves, its gain ramp and tanh before them.
    double* const waiting = Pipelined && pendingResult != nullptr ? pendingBuffer : nullptr;
    if (waiting != nullptr)
        rampAndTanh<Wide>(waiting, pendingAmpOld, pendingAmpNew);
    double ph = phase;
    double sign = subSign;
    double hp30 = hp30State;
    double hp16 = hp16State;
    for (int j = 0; j < n; ++j)
    {
        const double rho = blepResidual(ph, f.dtc);
        const double ramp = 2.0 * ph - 1.0;
        double x = (ramp - 2.0 * rho) * f.sawGain;
        if (f.squareGain > 0.0)
            x += (padeTanh(26.0 * (ramp + 0.055)) - 2.0 * rho) * f.squareGain;
        if (f.subGain > 0.0)
        {
            // The sub flips sign at each phase wrap, so its period is two oscillator cycles.
            const double sigma = ph < 0.5 ? 2.0 : -2.0;
            x += (sign + sigma * sign * rho) * f.subGain;
        }
        ph += f.dtc;
        if (ph >= 1.0)
        {
            ph -= 1.0;
            sign = -sign;
        }
        x = onePoleHighpass(x, hp30, hp30Coef);

        // With FM the coefficient follows the signal each inner sample, cutoffHz moved by
        // fmDepth·x octaves and clamped to 16..20000 Hz; without it, a linear ramp from gOld to
        // gTarget.
        const double g = f.fmV > 0.0 ? filterCoefFor(std::clamp(cutoffHz * fastExp2(f.fmDepth * x), 16.0, 20000.0))
                                    : f.gOld + (f.gTarget - f.gOld) * innerFrac[j];
        double y;
#if QVP_HAS_AVX2_PATH
        if constexpr (Wide)
            y = ladder.processWide(x * f.inGain, g, f.k, f.iterations);
        else
#endif
            y = ladder.process(x * f.inGain, g, f.k, f.iterations);
        out[j] = onePoleHighpass(y * f.outGain, hp16, hp16Coef);
        if (waiting != nullptr)
            waiting[j] = drive.processFrame(waiting[j]);
        // The previously held sample is decimated here, before the end of this call can put the
        // waiting one in its place.
        if (j == 0)
            decimateHeld(std::conditional_t<Wide, Avx2Path, PlainPath>{});
    }
    phase = ph;
    subSign = sign;
    hp30State = hp30;
    hp16State = hp16;

    if constexpr (Pipelined)
    {
        if (waiting != nullptr)
        {
            // Its peak is not needed: it was sounding, so parking did not look.
            fade<Wide>(waiting, pendingShapeOld, pendingShapeNew);
            // The waiting sample becomes held, decimated during the next call's loop.
            heldBuffer = waiting;
            heldResult = pendingResult;
            heldDecimator = pendingDecimator;
            pendingResult = nullptr;
        }
        return 0.0;
    }
    else
    {
        return afterFilter<Wide>(out, f.ampOld, f.ampNew, f.shapeOld, f.shapeNew);
    }
}

// The element-wise stages several frames to a register (an odd count ends
// with one): gain ramp and output tanh, then the drive frame by frame, then
// the fade. Returns the peak.
template <bool Wide>
__attribute__((always_inline)) inline double AcidVoice::afterFilter(double* out, double ampOld, double ampNew,
                                                                    double shapeOld, double shapeNew) noexcept
{
    rampAndTanh<Wide>(out, ampOld, ampNew);
#if QVP_HAS_AVX2_PATH
    if constexpr (Wide)
        drive.processBlockWide(out, osFactor);
    else
#endif
        drive.processBlock(out, osFactor);
    return fade<Wide>(out, shapeOld, shapeNew);
}

namespace
{
// Gain ramp and output tanh on frames j, j + 1, ... while a whole V fits;
// returns the first frame left. Lane by lane, so any width gives the same
// samples.
template <class V>
QVP_KERNEL int rampAndTanhLanes(double* out, const double* frac, int j, int n, double ampOld,
                                double ampNew) noexcept
{
    // Lanes take consecutive inner samples and callers run quad, then pair, then scalar widths: n
    // = 7 on the wide path is a quad, a pair and one double, on the plain path three pairs and one
    // double.
    for (; j + laneCount<V> <= n; j += laneCount<V>)
    {
        const V a = ampOld + (ampNew - ampOld) * simd::load<V>(frac + j);
        // tanh(0.85·x·a)/0.85 has slope 1 at zero and saturates near ±1.18; a ramps from the last
        // sample's amplitude to this one's.
        simd::store(out + j, padeTanh(0.85 * simd::load<V>(out + j) * a) * (1.0 / 0.85));
    }
    return j;
}

// The shape fade on frames j, j + 1, ... while a whole V fits, raising peak
// to the largest magnitude; returns the first frame left.
template <class V>
QVP_KERNEL int fadeLanes(double* out, const double* frac, int j, int n, double shapeOld, double shapeNew,
                         double& peak) noexcept
{
    for (; j + laneCount<V> <= n; j += laneCount<V>)
    {
        const V z = simd::load<V>(out + j) * (shapeOld + (shapeNew - shapeOld) * simd::load<V>(frac + j));
        simd::store(out + j, z);
        // The peak is taken lane by lane after the fade, so it is the same at any width.
        for (int i = 0; i < laneCount<V>; ++i)
            peak = std::max(peak, std::fabs(simd::lane(z, i)));
    }
    return j;
}
} // namespace

template <bool Wide>
__attribute__((always_inline)) inline void AcidVoice::rampAndTanh(double* out, double ampOld, double ampNew) noexcept
{
    int j = 0;
#if QVP_HAS_AVX2_PATH
    if constexpr (Wide)
        j = rampAndTanhLanes<DoubleQuad>(out, innerFrac, j, osFactor, ampOld, ampNew);
#endif
    j = rampAndTanhLanes<DoublePair>(out, innerFrac, j, osFactor, ampOld, ampNew);
    rampAndTanhLanes<double>(out, innerFrac, j, osFactor, ampOld, ampNew);
}

template <bool Wide>
__attribute__((always_inline)) inline double AcidVoice::fade(double* out, double shapeOld, double shapeNew) noexcept
{
    double peak = 0.0;
    int j = 0;
#if QVP_HAS_AVX2_PATH
    if constexpr (Wide)
        j = fadeLanes<DoubleQuad>(out, innerFrac, j, osFactor, shapeOld, shapeNew, peak);
#endif
    j = fadeLanes<DoublePair>(out, innerFrac, j, osFactor, shapeOld, shapeNew, peak);
    fadeLanes<double>(out, innerFrac, j, osFactor, shapeOld, shapeNew, peak);
    return peak;
}

__attribute__((noinline)) double AcidVoice::framesPlain(const FrameSetup& f) noexcept
{
    return frames<false, false>(f);
}

__attribute__((noinline)) void AcidVoice::pipelinedFramesPlain(const FrameSetup& f) noexcept
{
    frames<false, true>(f);
}

__attribute__((noinline)) double AcidVoice::afterFilterPlain(double* out, double ampOld, double ampNew,
                                                              double shapeOld, double shapeNew) noexcept
{
    return afterFilter<false>(out, ampOld, ampNew, shapeOld, shapeNew);
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION __attribute__((noinline)) double AcidVoice::framesWide(const FrameSetup& f) noexcept
{
    return frames<true, false>(f);
}

QVP_AVX2_FUNCTION __attribute__((noinline)) void AcidVoice::pipelinedFramesWide(const FrameSetup& f) noexcept
{
    frames<true, true>(f);
}

QVP_AVX2_FUNCTION __attribute__((noinline)) double AcidVoice::afterFilterWide(double* out, double ampOld,
                                                                               double ampNew, double shapeOld,
                                                                               double shapeNew) noexcept
{
    return afterFilter<true>(out, ampOld, ampNew, shapeOld, shapeNew);
}
#else
// Without the avx2 path the wide names run the plain builds.
double AcidVoice::framesWide(const FrameSetup& f) noexcept
{
    return framesPlain(f);
}

void AcidVoice::pipelinedFramesWide(const FrameSetup& f) noexcept
{
    pipelinedFramesPlain(f);
}

double AcidVoice::afterFilterWide(double* out, double ampOld, double ampNew, double shapeOld,
                                   double shapeNew) noexcept
{
    return afterFilterPlain(out, ampOld, ampNew, shapeOld, shapeNew);
}
#endif

// Inner loop: the oscillator's part of one inner sample (it does not
// wait for the filter), returning the filter input and its coefficient...
__attribute__((always_inline)) inline double AcidVoice::oscFrame(const FrameSetup& f, int j, double& g) noexcept
{
    // The frames loop's oscillator arithmetic, on the members directly; frac is the same product
    // innerFrac holds, so the coefficient ramp matches. Calls must come in j order, as each
    // advances phase and the 30 Hz highpass.
    const double inv = f.inv, dtc = f.dtc, sawGain = f.sawGain, squareGain = f.squareGain, subGain = f.subGain;
    const double fmV = f.fmV, fmDepth = f.fmDepth;
    const double gOld = f.gOld, gTarget = f.gTarget;
    {
        const double frac = (j + 1) * inv;
        const double rho = blepResidual(phase, dtc);
        const double ramp = 2.0 * phase - 1.0;
        double x = (ramp - 2.0 * rho) * sawGain;
        if (squareGain > 0.0)
            x += (padeTanh(26.0 * (ramp + 0.055)) - 2.0 * rho) * squareGain;
        if (subGain > 0.0)
        {
            const double sigma = phase < 0.5 ? 2.0 : -2.0;
            x += (subSign + sigma * subSign * rho) * subGain;
        }
        phase += dtc;
        if (phase >= 1.0)
        {
            phase -= 1.0;
            subSign = -subSign;
        }
        x = onePoleHighpass(x, hp30State, hp30Coef);

        g = fmV > 0.0 ? filterCoefFor(std::clamp(cutoffHz * fastExp2(fmDepth * x), 16.0, 20000.0))
                      : gOld + (gTarget - gOld) * frac;
        return x;
    }
}

// ...and the filter's part.
template <class Path>
__attribute__((always_inline)) inline void AcidVoice::filterFrame(const FrameSetup& f, int j, double x, double g) noexcept
{
    double y;
#if QVP_HAS_AVX2_PATH
    if constexpr (Path::wide)
        y = ladder.processWide(x * f.inGain, g, f.k, f.iterations);
    else
#endif
        y = ladder.process(x * f.inGain, g, f.k, f.iterations);
    f.out[j] = onePoleHighpass(y * f.outGain, hp16State, hp16Coef);
}

// The builds for each path.
#define QVP_ACID_VOICE_BUILDS(P)                                                                                   \
    template void AcidVoice::render(P, double*) noexcept;                                                          \
    template void AcidVoice::renderAhead(P, Decimator&, double*) noexcept;                                         \
    template void AcidVoice::beginAhead(P, Decimator&, double*) noexcept;                                          \
    template void AcidVoice::aheadFrame(P, int) noexcept;                                                          \
    template void AcidVoice::finishAhead(P) noexcept;                                                              \
    template void AcidVoice::flushHeld(P) noexcept;
// Explicit instantiations for each path, the avx2 set only where this build has it.
QVP_ACID_VOICE_BUILDS(PlainPath)
#if QVP_HAS_AVX2_PATH
QVP_ACID_VOICE_BUILDS(Avx2Path)
#endif
#undef QVP_ACID_VOICE_BUILDS

} // namespace qvp
