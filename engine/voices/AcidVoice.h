#pragma once

#include "engine/dsp/Decimator.h"
#include "engine/dsp/DiodeLadder.h"
#include "engine/dsp/Drive.h"
#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/dsp/ParkTimer.h"
#include "engine/simd/SimdPath.h"

#include <limits>

namespace qvp
{

// The acid part: saw-to-square oscillator with a square sub-oscillator, a
// diode ladder with high-passed resonance feedback, a filter envelope whose
// accent charge builds up over consecutive accented notes, an amplitude
// envelope with attack, hold-decay and release, slide, and its own drive.
// Envelopes and smoothing run per host-rate sample; oscillator, filter and
// drive run osFactor times per host-rate sample.
class AcidVoice
{
public:
    // Host rate, factor and solver iterations; computes every rate-dependent
    // value (cached times are forgotten) and returns the voice to its reset state.
    void setRate(double hostRate, int factor, int iterations) noexcept;
    void reset() noexcept;
    void setParams(const AcidParams& p) noexcept;

    // Note handling (the engine's key lists decide legato and targets).
    void noteOn(int note, int velocity, bool legato) noexcept;
    void release() noexcept
    {
        gate = false;
        attacking = false;
    }
    void setTargetPitch(double note) noexcept { targetPitch = note; }

    bool active() const noexcept { return gate || ampEnv > 0.0 || parking.running(); }
    bool silent() const noexcept { return !gate && ampEnv <= 0.0 && !parking.running(); }
    // Nothing left to run down: the engine may skip the voice entirely.
    bool idle() const noexcept
    {
        return !gate && ampEnv <= 0.0 && !parking.running() && filterEnv == 0.0 && envSmooth == 0.0 &&
               accentCharge == 0.0;
    }

    // One host-rate sample while active, built for the path (PlainPath or
    // Avx2Path): writes osFactor inner samples to `out` (zeros when the
    // voice's guard had to reset it).
    template <class Path>
    void render(Path, double* out) noexcept;
    // render() into buffers of the voice's own, in two stages that overlap
    // the next samples' filter solves: while a sounding voice solves this
    // sample's filter, the sample before it gets its gain, tanh, drive and
    // fade, and the one before that goes through `decimator` into the place
    // its call named (neither stage needs the filter). The same decimator
    // for every call until flushHeld().
    template <class Path>
    void renderAhead(Path, Decimator& decimator, double* result) noexcept;
    // renderAhead() in steps, so that another voice's frames can run in
    // between: the constructor takes the host-rate step and every inner
    // sample's oscillator, each frame() one filter step, and finish() the
    // steps left and the stages after the filter. Between the steps only
    // other voices may run.
    template <class Path>
    class AheadFrames
    {
      public:
        AheadFrames(AcidVoice& v, Decimator& decimator, double* result) noexcept : voice(v)
        {
            voice.beginAhead(Path{}, decimator, result);
            count = voice.ahead.n;
        }
        void frame() noexcept
        {
            if (next < count)
                voice.aheadFrame(Path{}, next++);
        }
        void finish() noexcept
        {
            while (next < count)
                voice.aheadFrame(Path{}, next++);
            voice.finishAhead(Path{});
        }

      private:
        AcidVoice& voice;
        int next = 0;
        int count = 0;
    };
    // Finishes and decimates the samples still held back, if any.
    template <class Path>
    void flushHeld(Path) noexcept;
    // One host-rate sample while not active: the filter envelope and the
    // accent charge run down.
    void restStep() noexcept;

    // Rate set-up
    double sampleRate = 48000.0;
    double innerRate = 96000.0;
    double invOsFactor = 0.5;
    double invInnerRate = 1.0 / 96000.0;
    int osFactor = 2;
    int ladderIterations = 1;
    // (j + 1) / osFactor for inner sample j: where it sits in the host sample.
    double innerFrac[Decimator::maxFactor] = {};

    AcidParams params;
    bool snapNext = true;

    Smoother wave, subOsc, cutoffOct, resonance, envMod, accent, keyTrack, filterDrive, filterFm, transpose, dist,
        distTone, distMix;
    bool smoothing = true; // some smoother has not reached its target

    DiodeLadder ladder;
    Drive drive;

    double hp30State = 0.0, hp16State = 0.0;
    double hp30Coef = 0.0, hp16Coef = 0.0;

    // Distortion type switch: 0 steady, 1 fading out, 2 waiting, 3 fading in.
    int typeFadeState = 0;
    double typeFadeGain = 1.0;
    double typeFadeStep = 1.0;
    int typeWaitLength = 1;
    int typeWaitCount = 0;
    int activeDistType = 1;

    ParkTimer parking;

    double phase = 0.0;
    double subSign = 1.0;
    double pitch = 36.0, targetPitch = 36.0;
    double bendSemis = 0.0, modOctaves = 0.0;

    double filterEnv = 0.0, envSmooth = 0.0, ampEnv = 0.0, accentCharge = 0.0, amp = 0.0;
    double cutoffHz = 420.0;

    double slideCoef = 1.0, holdCoef = 1.0, releaseCoef = 1.0, decayCoef = 0.0, accentDecayCoef = 0.0,
           attackCoef = 1.0, envSmoothCoef = 1.0;
    double chargeDischargeCoef = 0.0;
    double accentSmooth = 0.0, accentSmoothCoef = 1.0;

    // Values each coefficient was last computed from (NaN: none).
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();
    double lastSlide = none, lastHold = none, lastRelease = none, lastDecay = none, lastAccentDecay = none,
           lastAttack = none;
    double lastDrive = none, ladderInGain = 0.4, ladderOutComp = 2.5;
    double lastChargeReso = none, chargeCoef = 0.0;
    double lastCutoff = none, cutoffLog2 = 0.0;
    LastValue pitchStep; // the oscillator's phase increment for a note pitch

    bool gate = false, accented = false, attacking = false, gTracked = false;
    double typeFadeShape = 1.0;
    double gRunning = 0.0;

    // renderAhead(): heldBuffer waits for the decimator (none while
    // heldResult is null), pendingBuffer for the stages after the filter
    // (none while pendingResult is null); the next call renders into the
    // buffer after them.
    alignas(64) double buffers[3][Decimator::maxFactor] = {};
    int bufferIndex = 0;
    double* heldBuffer = nullptr;
    double* heldResult = nullptr;
    Decimator* heldDecimator = nullptr;
    double* pendingBuffer = nullptr;
    double* pendingResult = nullptr;
    Decimator* pendingDecimator = nullptr;
    double pendingAmpOld = 0.0, pendingAmpNew = 0.0, pendingShapeOld = 0.0, pendingShapeNew = 0.0;

private:
    // What one host-rate sample's inner samples share.
    struct FrameSetup
    {
        double* out = nullptr;
        int n = 0, iterations = 1;
        double inv, dtc, sawGain, squareGain, subGain, fmV, fmDepth, inGain, k, outGain, gOld, gTarget;
        double ampOld, ampNew, shapeOld, shapeNew;
    };
    // The drive's settings for a sample, handed over once the drive has
    // finished the sample before it.
    struct DriveSettings
    {
        int type;
        double amount, tone, mix;
        bool fastDcBlocker;
    };
    // The host-rate part of a sample, everything before the inner loop, the
    // drive's settings left in `d`.
    void beginSample(FrameSetup& f, double* out, DriveSettings& d) noexcept;
    void applyDrive(const DriveSettings& d) noexcept;
    // Parking and the guard after a sample's frames.
    void finishSample(double* out, double peak) noexcept;
    template <class Path> void decimateHeld(Path) noexcept
    {
        if (heldResult != nullptr)
        {
            *heldResult = heldDecimator->process(Path{}, heldBuffer);
            heldResult = nullptr;
        }
    }
    // The frame loop, built once per wide-loop path. Pipelined: the filter
    // solves only, with the waiting sample's drive steps between them;
    // otherwise the stages after the filter too, returning the peak.
    template <bool Wide, bool Pipelined>
    double frames(const FrameSetup& f) noexcept;
    // Gain ramp and output tanh, the drive, the fade; returns the peak.
    template <bool Wide>
    double afterFilter(double* out, double ampOld, double ampNew, double shapeOld, double shapeNew) noexcept;
    template <bool Wide>
    void rampAndTanh(double* out, double ampOld, double ampNew) noexcept;
    template <bool Wide>
    double fade(double* out, double shapeOld, double shapeNew) noexcept;
    double framesPlain(const FrameSetup& f) noexcept;
    double framesWide(const FrameSetup& f) noexcept;
    void pipelinedFramesPlain(const FrameSetup& f) noexcept;
    void pipelinedFramesWide(const FrameSetup& f) noexcept;
    double afterFilterPlain(double* out, double ampOld, double ampNew, double shapeOld, double shapeNew) noexcept;
    double afterFilterWide(double* out, double ampOld, double ampNew, double shapeOld, double shapeNew) noexcept;

    // The steps of AheadFrames.
    template <class Path>
    void beginAhead(Path, Decimator& decimator, double* result) noexcept;
    template <class Path>
    void aheadFrame(Path, int j) noexcept;
    template <class Path>
    void finishAhead(Path) noexcept;
    // The steps of beginAhead() and aheadFrame(): the host-rate work; per
    // inner sample the oscillator's part (no filter state needed) and the
    // filter's. finishAhead() adds afterFilter() and finishSample().
    void beginFrames(FrameSetup& f, double* out) noexcept;
    double oscFrame(const FrameSetup& f, int j, double& g) noexcept;
    template <class Path>
    void filterFrame(const FrameSetup& f, int j, double x, double g) noexcept;
    FrameSetup ahead{};
    Decimator* aheadDecimator = nullptr;
    double* aheadResult = nullptr;
    double aheadX[Decimator::maxFactor] = {}, aheadG[Decimator::maxFactor] = {};

    void forgetCoefficients() noexcept;
    void updateCoefficients() noexcept;
    void updateAttack() noexcept;
    // Returns whether the drive wants its fast DC blocker.
    bool stepTypeSwitch() noexcept;
    void stepRestEnvelopes() noexcept;
    void park() noexcept;
    double filterCoefFor(double hz) const noexcept;
};

} // namespace qvp
