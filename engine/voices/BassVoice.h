#pragma once

#include "engine/dsp/AdsrEnvelope.h"
#include "engine/voices/BassFilter.h"
#include "engine/dsp/DecayEnvelope.h"
#include "engine/dsp/Drive.h"
#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/voices/FrameHook.h"
#include "engine/dsp/Glide.h"
#include "engine/dsp/Lfo.h"
#include "engine/dsp/ParkTimer.h"
#include "engine/simd/SimdPath.h"

#include <cmath>
#include <cstdint>

namespace qvp
{

struct Decimator;

// The second part: a monophonic voice with oscillator 1 stacked up to seven
// detuned copies spread in stereo, oscillator 2 (also the phase-modulation
// source), noise, pitch punch, glide, filter and amplitude envelopes, an LFO
// whose clock the processor writes, six filter types and a drive per
// channel. Modulation runs once per base-rate sample; sources, filters and
// drive run osFactor times per base-rate sample at the inner rate.
struct BassVoice
{
    using FilterSetup = BassFilterSetup;

    static constexpr int maxUnison = 7;
    static constexpr int maxFactor = 16;
    static constexpr int monoTailLength = 96;

    // Rate (set by the quality set-up).
    double sampleRate = 48000.0;
    double innerRate = 96000.0;
    double invOsFactor = 0.5;
    double invInnerRate = 1.0 / 96000.0;
    int osFactor = 2;
    int filterIterations = 1;

    BassParams params;
    bool snapNext = true;

    Smoother osc1Shape, osc1PulseWidth, osc1Level, detune, width, osc2Shape, osc2Transpose, osc2Level, fm, noise,
        transpose, cutoffOct, resonance, filterDrive, filterEnv, keyTrack, lfoCutoff, lfoPitch, dist, distTone,
        distMix;
    Smoother ampVelGain, filterVelGain;
    bool velGainsMoving = true; // the two gains above may still step
    bool smoothing = true; // some of the 21 smoothers has not reached its target
    // The LFO is a sine and both its amounts are zero (set with the smoothers).
    bool lfoUnheard = false;
    LastValue cutoffLog2;
    // 2^x of the pitch and the cutoff: both hold still on a held note.
    LastValue pitchExp2, cutoffExp2;

    BassFilterChannel filters[2];
    Drive drive[2];

    // The arguments of the left drive's last set(): the same bits again
    // leave the drive as it is.
    struct DriveSetting
    {
        int type = -1;
        double amount = 0.0, tone = 0.0, mix = 0.0;

        bool changed(int t, double a, double to, double m) noexcept;
    } driveSetting;

    // Click suppressor: an offset that takes up a waveform jump and fades out.
    double clickOffset[2] = {};
    double lastMix[2] = {};
    bool clickRestart[2] = {};
    double clickPole = 0.0;

    double postHpCoef = 0.0;
    double postHpState[2] = {};

    AdsrEnvelope ampEnvelope, filterEnvelope;
    DecayEnvelope punchEnv, fmEnv;

    // While the voice is silent, the sine LFO's smoothed output is brought up
    // to date in batches: the phases of the steps not yet applied.
    static constexpr int lfoBatch = 16;
    double lfoDeferredPhase[lfoBatch] = {};
    int lfoDeferred = 0;

    // LFO. The processor writes lfoIncrement (and, when locked to the host,
    // lfoPhase, lfoRandom, lfoRng and lfoLocked) before each slice.
    double lfoPhase = 0.0;
    double lfoRandom = 0.0;
    uint32_t lfoRng = lfoSeed;
    uint32_t noiseRng = noiseSeed;
    double lfoIncrement = 0.0;
    double lfoOut = 0.0; // smoothed output; see lfoValue()
    double lfoSmoothCoef = 1.0;
    bool lfoLocked = false;

    // Click-free change of filter type, distortion type and unison count.
    int fadeState = 0; // 0 steady, 1 fading out, 2 waiting, 3 fading in
    double fadeGain = 1.0;
    double fadeStep = 1.0;
    int waitLength = 96;
    int waitCount = 0;
    int activeFilterType = 0;
    int activeDistType = 0;
    int activeUnison = 1;

    // One slot beyond the stack, so four-copy registers load in bounds.
    double unisonPhase[maxUnison + 1] = {};
    double unisonRatio[maxUnison] = {};
    double unisonGainL[maxUnison + 1] = {};
    double unisonGainR[maxUnison + 1] = {};
    // The copy count, detune and width the unison table was built for.
    struct UnisonBuild
    {
        int count = -1;
        double detune = -1.0, width = -1.0;

        bool changed(int c, double d, double w) const noexcept { return c != count || d != detune || w != width; }
    } unisonBuilt;

    double osc2Phase = 0.0;
    LastValue osc2Ratio{0.0, 1.0}; // 2^(osc2Transpose / 12)

    ParkTimer parking;

    Glide glide;
    double bendSemis = 0.0;  // written by the engine each sample
    double modOctaves = 0.0; // written by the engine each sample
    double velocity = 1.0;
    double cutoffHz = 0.0;
    double amp = 0.0;
    double fadeShape = 1.0;

    // The filter drive's input gain and loudness compensation, and the drive they came from.
    struct FilterDriveGains
    {
        double drive = -1.0;
        double inGain = 0.45;
        double outComp = 1.0 / 0.45;

        void update(double d) noexcept;
    } filterDriveGains;

    // The filter settings and target coefficient, and the inputs they came
    // from: a new cutoff alone recomputes the coefficient only.
    struct FilterSettings
    {
        FilterSetup setup;
        double g = 0.0;
        int type = -1; // -1: nothing built yet
        double resonance = 0.0, inGain = 0.0, outComp = 0.0, cutoff = 0.0;

        void update(int filterType, double res, const FilterDriveGains& gains, double cutoffHz,
                    double innerRate) noexcept
        {
            if (!(filterType == type && res == resonance && gains.inGain == inGain && gains.outComp == outComp))
                rebuild(filterType, res, gains, cutoffHz, innerRate);
            else if (!(cutoffHz == cutoff))
            {
                // Only the cutoff moved (the filter envelope): the coefficient alone.
                cutoff = cutoffHz;
                g = bassFilterCoef(filterType, cutoffHz, innerRate);
            }
        }
        void rebuild(int filterType, double res, const FilterDriveGains& gains, double cutoffHz,
                     double innerRate) noexcept;
    } filterSettings;

    double gRunning = 0.0;
    bool gTracked = false;

    int noiseCount = 0;
    int noiseHold = 1;
    double invNoiseHold = 1.0;
    double noisePrev = 0.0;
    double noiseNext = 0.0;

    bool gate = false;
    bool played = false;
    bool stereo = false;

    // The right decimator runs while the voice is stereo and for a short
    // mono tail after it turns mono; otherwise the right output is the left.
    bool rightActive = false;
    int monoTail = 0;

    double bufferL[maxFactor] = {};
    double bufferR[maxFactor] = {};

    static constexpr uint32_t lfoSeed = 0x9E3779B9u;
    static constexpr uint32_t noiseSeed = 5352316u;

    // Quality set-up: rates and rate-dependent coefficients, then the reset state.
    void setRate(double baseRate, int factor, int iterations);
    // Back to silence; keeps the rate, the parameters and the LFO clock rate.
    void resetState() noexcept;
    void setParams(const BassParams& p) noexcept;

    void noteOn(int note, int noteVelocity, bool legatoNote) noexcept;
    // Gate off; both envelopes enter release.
    void release() noexcept;

    bool isActive() const noexcept { return ampEnvelope.stage != AdsrEnvelope::idle || parking.running(); }
    // Nothing left to do but the LFO: the engine may take its idle shortcut.
    bool isIdle() const noexcept
    {
        return !isActive() && glide.settled() && filterEnvelope.stage == AdsrEnvelope::idle;
    }

    // One base-rate sample through the two decimators, built for the path
    // (PlainPath or Avx2Path). tailCountdown is the engine's count of base
    // samples the decimators still ring after the voice stops. An active
    // voice may run `between` after some of its inner samples.
    template <class Path>
    void renderSample(Path, Decimator& left, Decimator& right, int& tailCountdown, double& outL, double& outR,
                      FrameHook* between = nullptr) noexcept;

    // Not sounding, its tail played out (tailCountdown as for renderSample()),
    // its glide landed and its filter envelope at rest at zero: until the
    // next note renderSample() gives zeros and only steps the LFO.
    bool silentThrough(int tailCountdown) const noexcept;
    // count silent renderSample() calls at once: the same LFO steps.
    template <class Path>
    void stepSilent(Path, int count) noexcept;

    // The idle shortcut: moves the LFO by count samples at once.
    void advanceLfo(int count) noexcept
    {
        if (lfoDeferred > 0)
            applyDeferredLfo(PlainPath{});
        lfoPhase += count * lfoIncrement;
        if (lfoPhase >= 1.0)
        {
            lfoPhase -= std::floor(lfoPhase);
            lfoRandom = xorshiftBipolar(lfoRng);
        }
        // Its value waits until a rendered sample needs it: idle blocks in a
        // row cost no shape evaluation.
        lfoOutPending = true;
        lfoOutShape = params.lfoShape;
        lfoOutPhase = lfoPhase;
        lfoOutRandom = lfoRandom;
    }
    // The LFO's current output.
    double lfoValue() noexcept
    {
        if (lfoDeferred > 0)
            applyDeferredLfo(PlainPath{});
        if (lfoOutPending)
            resolveLfoOut();
        return lfoOut;
    }

    // The post stage (the filter's output gain, an 8 Hz high-pass, the gain
    // ramp and a soft clip), the drives and the change fade over both
    // channels' buffers of filter outputs (a stereo voice).
    template <class Path>
    void afterFiltersStereo(Path, const FilterSetup& setup, double ampTarget, double ease) noexcept;

  private:
    template <class Path>
    void stepLfo(Path) noexcept;
    // One LFO step of a silent voice: the phase moves now, the output later.
    template <class Path>
    void deferLfoStep(Path) noexcept;
    // The sine at the deferred phases; the same values on either path.
    template <class Path>
    void applyDeferredLfo(Path) noexcept;
    void resolveLfoOut() noexcept;
    // Where advanceLfo() left the LFO, until its output is next needed.
    bool lfoOutPending = false;
    int lfoOutShape = 0;
    double lfoOutPhase = 0.0;
    double lfoOutRandom = 0.0;
    void clearFilters() noexcept;
    void buildUnison(int count) noexcept;
    void park() noexcept;
    template <class Path>
    void renderActive(Path, Decimator& left, Decimator& right, double& outL, double& outR, FrameHook* between) noexcept;
    // Oscillator 1's unison stack for one inner sample, its shape segment
    // chosen once, laneCount<V> copies at a time (V double where the
    // increments do not allow the vectors), its terms added to sum: C is
    // double for the left channel alone, DoublePair for left and right.
    template <int Segment, class V, class C>
    void stepCopies(int count, double pm, const double* dtk, double shape1, double pw, C& sum) noexcept;
    // What one base-rate sample's frames read: the modulation step's results.
    struct Frames
    {
        double dt;          // oscillator 1's increment before the unison ratios
        int count;          // unison copies
        bool pairs;         // the copies' increments allow the paired oscillators
        double dtk[maxUnison + 1]; // per copy; a spare lane for four-copy registers
        double shape1, pw, level1, shape2, level2;
        bool runOsc2;
        double dt2, beta, noiseLevel;
        const FilterSetup* setup;
        double gRunning, gTarget, ampTarget, ease;
        FrameHook* between;
    };
    // The stages of renderActive(): the change fade; the modulation step
    // (everything at the base rate); the frames (oscillators and unison,
    // filters, post stage); parking and the guard; decimation.
    void stepChangeFade() noexcept;
    template <class Path>
    Frames stepModulation(Path) noexcept;
    // Returns the frames' peak.
    template <class Path>
    double renderFrames(Path, Frames& f) noexcept;
    // The frame loop (see its definition), and its builds for each path.
    template <class Path, int Segment, class C, bool Simple, bool Hooked, bool InRegisters>
    double frameLoop(const Frames& f) noexcept;
    template <int Segment, class C, bool Simple, bool Hooked, bool InRegisters>
    double frameBuild(PlainPath, const Frames& f) noexcept;
    template <int Segment, class C, bool Simple, bool Hooked, bool InRegisters>
    double frameBuild(Avx2Path, const Frames& f) noexcept;
    // The build of the frame loop for these frames.
    template <class Path, int Segment> double framesFor(Path, const Frames& f) noexcept;
    void parkAndGuard(double peak) noexcept;
    template <class Path> void decimate(Path, Decimator& left, Decimator& right, double& outL, double& outR) noexcept;
};

} // namespace qvp
