#pragma once

#include "engine/dsp/AdsrEnvelope.h"
#include "engine/dsp/DecayEnvelope.h"
#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/dsp/Glide.h"
#include "engine/dsp/LinearSvf.h"
#include "engine/dsp/ParkTimer.h"
#include "engine/simd/SimdPath.h"

namespace qvp
{

struct Decimator;

// The third part: a monophonic low-end voice. A sine shaped towards a
// square, asymmetric saturation ("heat") and a low-pass tone filter, with
// pitch punch, glide, an amplitude envelope and velocity. Envelope and
// smoothing run once per base-rate sample, the waveform and filters osFactor
// times per base-rate sample.
struct SubVoice
{
    static constexpr int maxFactor = 16;

    double sampleRate = 48000.0;
    double innerRate = 96000.0;
    double invOsFactor = 0.5;
    double invInnerRate = 1.0 / 96000.0;
    int osFactor = 2;

    // Shape cache (tanh curve towards a square).
    double lastShape = -1.0;
    double shapeDrive = 0.3;
    double shapeNorm = 1.0;
    double shapeMix = 0.0;
    // Heat cache (biased tanh, even harmonics).
    double lastHeat = -1.0;
    double heatDrive = 1.0;
    double heatBias = 0.0;
    double heatBiasT = 0.0;
    double heatNorm = 1.0;
    double heatMix = 0.0;

    SubParams params;
    bool snapNext = true;

    Smoother shape, heat, toneOct, transpose;
    bool smoothing = true; // some smoother has not reached its target
    // The phase step and the pitch (octaves from A4) it was made for.
    double dt = 0.0;
    double dtOctaves = 0.0;
    LastValue toneLog2;

    AdsrEnvelope ampEnvelope;
    DecayEnvelope punchEnv;

    // Click suppressor: takes up the jump of a phase restart and fades out.
    double clickOffset = 0.0;
    double lastOut = 0.0;
    bool clickRestart = false;
    double clickPole = 0.0;

    double hp5Coef = 0.0;
    double hp5State = 0.0;

    // Tone low-pass (state-variable, Q 0.65).
    LinearSvf toneFilter{1.0 / 0.65};
    bool toneBypass = true;
    bool toneFromInput = false; // leaving the bypass: start at rest on the input
    double lastToneOct = -1.0;

    double phase = 0.0;

    Glide glide;
    double bendSemis = 0.0; // written by the engine each sample
    double velocity = 1.0;
    double amp = 0.0;

    ParkTimer parking;

    bool gate = false;
    bool played = false;

    double buffer[maxFactor] = {};

    void setRate(double baseRate, int factor);
    void resetState() noexcept;
    void setParams(const SubParams& p) noexcept;

    void noteOn(int note, int noteVelocity, bool legatoNote) noexcept;
    void release() noexcept;

    bool isActive() const noexcept { return ampEnvelope.stage != AdsrEnvelope::idle || parking.running(); }
    bool isIdle() const noexcept { return !isActive() && glide.settled(); }

    // Not sounding, its tail played out and its pitch landed: until the next
    // note renderSample() gives zeros and changes nothing.
    bool silentThrough(int tailCountdown) const noexcept
    {
        return tailCountdown <= 0 && !isActive() && glide.settled();
    }

    // One base-rate sample through the decimator, built for the path;
    // tailCountdown as for the other voices.
    template <class Path>
    double renderSample(Path, Decimator& decimator, int& tailCountdown) noexcept
    {
        // At rest with its tail played out and its pitch landed, the voice
        // is silent and nothing in it moves: no call at all.
        if (silentThrough(tailCountdown))
            return 0.0;
        return renderMoving(Path{}, decimator, tailCountdown);
    }

  private:
    void updateTone(double octaves) noexcept;
    void updateShape(double s) noexcept;
    void updateHeat(double h) noexcept;
    template <class Path>
    double renderMoving(Path, Decimator& decimator, int& tailCountdown) noexcept;
    template <class Path>
    double renderActive(Path, Decimator& decimator) noexcept;
    // The frames of one base-rate sample into buffer, returning their peak,
    // built for each path.
    template <class V>
    double frames(double ampTarget) noexcept;
    double frames(PlainPath, double ampTarget) noexcept;
#if QVP_HAS_AVX2_PATH
    QVP_AVX2_FUNCTION double frames(Avx2Path, double ampTarget) noexcept;
#endif
    struct FrameFilters;
};

} // namespace qvp
