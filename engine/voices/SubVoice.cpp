/*
 * Renders the sub voice one base-rate sample at a time. renderMoving either runs renderActive
 * while the envelope or parking timer is going, or feeds 96 samples of zero frames to the
 * decimator and then clears it. renderActive does several things in order: it steps glide, the
 * smoothers, punch and the amp envelope once per base sample; it rebuilds the phase step and the
 * tone, shape and heat coefficients only when their inputs change; it has frames() write osFactor
 * oversampled frames into buffer, which the decimator reduces to one sample. setRate derives every
 * rate-dependent coefficient and ends in resetState. A non-finite filter state resets the whole
 * voice.
 */
#include "engine/voices/SubVoice.h"

#include "engine/dsp/Decimator.h"
#include "engine/dsp/RingRead.h"
#include "engine/dsp/SinePoly.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qvp
{

namespace
{
constexpr double pi = 3.14159265358979323846;

// Cubic ease 3t²−2t³ is 0 at 0 and 1 at 1, with zero slope at both ends, so the shape and heat
// mixes fade in without a kink; t = 0.5 gives 0.5.
double smoothStep(double t) noexcept
{
    return (3.0 - 2.0 * t) * t * t;
}
} // namespace

void SubVoice::setRate(double baseRate, int factor)
{
    sampleRate = baseRate;
    // The factor is clamped to 1..maxFactor because buffer holds maxFactor frames; a factor of 32
    // runs at 16.
    osFactor = std::clamp(factor, 1, maxFactor);
    innerRate = sampleRate * osFactor;
    invOsFactor = 1.0 / osFactor;
    invInnerRate = 1.0 / innerRate;

    // The click offset decays per inner frame with a 1.5 ms time constant: at 96 kHz the pole is
    // exp(−1/144) ≈ 0.9931.
    clickPole = std::exp(-1.0 / (0.0015 * innerRate));
    hp5Coef = onePoleCoef(5.0, innerRate);
    // The smoothers step once per base-rate sample in renderActive, so their 6 ms coefficient uses
    // sampleRate, not innerRate.
    const double smoothCoef = smoothingCoef(0.006, sampleRate);
    shape.coef = heat.coef = toneOct.coef = transpose.coef = smoothCoef;
    // This is half a second of base-rate samples, e.g. 24000 at 48 kHz.
    parking.length = static_cast<int>(0.5 * sampleRate);

    ampEnvelope.setRate(sampleRate);
    punchEnv.setRate(sampleRate);
    glide.invalidate();
    // NaN compares unequal to any pitch, so the first renderActive rebuilds dt for the new rate.
    // The −1 caches do the same for tone, shape and heat unless a smoothed value is exactly −1.
    lastShape = lastHeat = lastToneOct = -1.0;
    dtOctaves = std::numeric_limits<double>::quiet_NaN();

    resetState();
}

void SubVoice::resetState() noexcept
{
    ampEnvelope.clear();
    punchEnv.value = 0.0;
    clickOffset = lastOut = 0.0;
    clickRestart = false;
    hp5State = toneFilter.ic1 = toneFilter.ic2 = 0.0;
    phase = 0.0;
    glide.reset();
    velocity = 1.0;
    amp = 0.0;
    parking.clear();
    gate = played = false;
    lastShape = lastHeat = lastToneOct = -1.0;
    dtOctaves = std::numeric_limits<double>::quiet_NaN();
    // Rate-derived coefficients and params are kept. snapNext makes the next setParams jump the
    // smoothers to their targets instead of sliding from stale values.
    snapNext = true;
}

void SubVoice::setParams(const SubParams& p) noexcept
{
    params = p;
    // This restarts smoother stepping in renderActive, which stops once all four have settled.
    smoothing = true;
    shape.target = p.shape;
    heat.target = p.heat;
    transpose.target = p.transpose;
    // The tone target is in octaves: the cutoff is clamped to 20..20000 Hz, then taken as log2, so
    // 1000 Hz gives about 9.97.
    toneOct.target = toneLog2(p.tone, [](double hz) { return std::log2(std::clamp(hz, 20.0, 20000.0)); });
    // A voice that is not sounding takes the new values at once, so its next note does not slide
    // from the old ones.
    if (snapNext || !isActive())
    {
        snapNext = false;
        shape.snap();
        heat.snap();
        toneOct.snap();
        transpose.snap();
    }
    ampEnvelope.setTimes(p.attack, p.decay, p.sustain, p.release);
    punchEnv.setTime(p.punchTime);
    glide.setTime(p.glide, sampleRate);
}

void SubVoice::noteOn(int note, int noteVelocity, bool legatoNote) noexcept
{
    // Legato counts only while a note is held. When press returns false, the envelopes, phase and
    // velocity run on unchanged.
    if (glide.press(note, legatoNote && gate, params.legato, played))
    {
        // For example, MIDI velocity 100 gives about 0.787.
        velocity = std::clamp(noteVelocity / 127.0, 0.0, 1.0);
        ampEnvelope.gateOn();
        punchEnv.trigger();
        // Restarting the phase makes the waveform jump; clickRestart makes the next frames() take
        // up that jump.
        phase = 0.0;
        clickRestart = true;
        gate = true;
    }
    // played is set even when press refused the restart, and it is passed to the next press.
    played = true;
}

void SubVoice::release() noexcept
{
    gate = false;
    // The voice stays active until the envelope reaches idle and the parking timer stops.
    ampEnvelope.gateOff();
}

void SubVoice::updateTone(double octaves) noexcept
{
    lastToneOct = octaves;
    const double fc = fastExp2(octaves);
    // From 15 kHz up the filter is bypassed; octaves 10 gives 1024 Hz, which is filtered.
    const bool bypass = fc >= 15000.0;
    // Stale states would click: leaving the bypass, the filter starts from
    // the signal it was passing.
    if (!bypass && toneBypass)
        toneFromInput = true;
    toneBypass = bypass;
    // Capping at 0.45·innerRate keeps the tan argument below pi/2. Below 1 Hz, g is pi/innerRate,
    // the small-angle value at 1 Hz. At 96 kHz and 1024 Hz, g ≈ 0.0335.
    const double f = std::min(0.45 * innerRate, fc);
    toneFilter.setG(f < 1.0 ? pi / innerRate : std::tan(pi * f / innerRate));
}

void SubVoice::updateShape(double s) noexcept
{
    lastShape = s;
    // Drive runs 0.3..5.8 for s in 0..1. Dividing by tanh(drive) makes a full sine peak at 1−0.2s.
    // The mix is full from s = 0.25; for example, s = 0.1 mixes 0.352.
    shapeDrive = 5.5 * s * s + 0.3;
    shapeNorm = (1.0 - 0.2 * s) / std::tanh(shapeDrive);
    shapeMix = smoothStep(std::clamp(4.0 * s, 0.0, 1.0));
}

void SubVoice::updateHeat(double h) noexcept
{
    lastHeat = h;
    heatDrive = 5.0 * h + 1.0;
    heatBias = 0.42 * h;
    // This uses the same padeTanh as frames(), so subtracting it there maps a zero input to
    // exactly zero.
    heatBiasT = padeTanh(heatBias);
    // This halves the output span for inputs −1 and +1, so a full-scale input spans about
    // 2·(1−0.22h).
    heatNorm = (1.0 - 0.22 * h) / (0.5 * (std::tanh(heatDrive + heatBias) - std::tanh(heatBias - heatDrive)));
    // Heat mixes in fully from h = 1/6.
    heatMix = smoothStep(std::clamp(6.0 * h, 0.0, 1.0));
}

template <class Path>
double SubVoice::renderMoving(Path, Decimator& decimator, int& tailCountdown) noexcept
{
    if (isActive())
    {
        // Each active sample rearms 96 samples of tail for the decimator to flush.
        tailCountdown = 96;
        return renderActive(Path{}, decimator);
    }

    // The pitch keeps moving while the voice is idle, so silentThrough waits for it to land.
    glide.stepIdle();
    if (tailCountdown <= 0)
        return 0.0;
    // Zeros, not the last active frames left in buffer, feed the tail.
    for (int j = 0; j < osFactor; ++j)
        buffer[j] = 0.0;
    const double out = decimator.process(Path{}, buffer);
    if (--tailCountdown <= 0)
    {
        tailCountdown = 0;
        // Once the tail has passed, the decimator is cleared so the next note finds no residue in
        // it.
        decimator.clear();
    }
    return out;
}

// The 5 Hz high-pass and the tone filter: the recursions of a frame. The
// frame loops keep them in local copies: the compiler cannot tell the
// members from the buffer the frames are stored to, and would take the
// states through memory from frame to frame.
struct SubVoice::FrameFilters
{
    double hp;
    LinearSvf tone;
    bool fromInput;
    const bool bypass;
    const double hpCoef;

    explicit FrameFilters(const SubVoice& v) noexcept
        : hp(v.hp5State), tone(v.toneFilter), fromInput(v.toneFromInput), bypass(v.toneBypass), hpCoef(v.hp5Coef)
    {
    }

    void storeTo(SubVoice& v) const noexcept
    {
        v.hp5State = hp;
        v.toneFilter = tone;
        v.toneFromInput = fromInput;
    }

    __attribute__((always_inline)) double process(double v) noexcept
    {
        // This is a one-pole high-pass: hp + w is the low-passed value, out is the rest, and the
        // state advances by 2w.
        const double w = (v - hp) * hpCoef;
        double out = v - (hp + w);
        hp += 2.0 * w;

        if (!bypass)
        {
            // On the first frame after leaving the bypass, the tone filter is put at rest on this
            // input rather than starting from states left before the bypass.
            if (fromInput)
            {
                fromInput = false;
                tone.restAt(out);
            }
            out = tone.lowpass(out);
        }
        return out * 0.5;
    }
};

// The frames V wide: the sines, the shaper, the gain ramp and the heat of
// `laneCount<V>` frames to a register, then the filters frame by frame;
// lane for lane the operations of one frame at a time. An oversampling
// factor the lanes do not divide takes the next narrower vector.
template <class V>
QVP_KERNEL double SubVoice::frames(double ampTarget) noexcept
{
    constexpr int lanes = laneCount<V>;
    if constexpr (lanes > 1)
        if (osFactor % lanes != 0)
            return frames<HalfVector<V>>(ampTarget);
    FrameFilters filters(*this);
    double peak = 0.0;
    for (int j = 0; j < osFactor; j += lanes)
    {
        double phases[lanes], frac[lanes], offsets[lanes];
        for (int i = 0; i < lanes; ++i)
        {
            phases[i] = phase;
            phase += dt;
            // dt is at most 0.2, so one subtraction keeps the phase in 0..1.
            if (phase >= 1.0)
                phase -= 1.0;
            // The gain ramps from last sample's amp to ampTarget. With osFactor 4 the fractions
            // are 0.25, 0.5, 0.75 and 1, so the last frame lands on the target.
            frac[i] = (j + i + 1) * invOsFactor;
        }
        V y = sinTwoPi(simd::fromLanes<V>(phases));
        if (shapeMix > 0.0)
            y += (padeTanh<V>(shapeDrive * y) * shapeNorm - y) * shapeMix;
        const V scaled = y * (amp + (ampTarget - amp) * simd::fromLanes<V>(frac));
        if (clickRestart)
        {
            clickRestart = false;
            // The offset makes the first new frame equal the previous output. It then decays by
            // clickPole each frame and is flushed to zero below 1e−12.
            clickOffset = lastOut - simd::lane(scaled, 0);
        }
        for (int i = 0; i < lanes; ++i)
        {
            offsets[i] = clickOffset;
            clickOffset *= clickPole;
            if (std::fabs(clickOffset) < 1e-12)
                clickOffset = 0.0;
        }
        V v = scaled + simd::fromLanes<V>(offsets);
        // lastOut is taken before heat, matching the signal the offset is computed against.
        lastOut = simd::lane(v, lanes - 1);
        if (heatMix > 0.0)
            v += ((padeTanh<V>(heatDrive * v + heatBias) - heatBiasT) * heatNorm - v) * heatMix;
        for (int i = 0; i < lanes; ++i)
        {
            // The filters are recursive, so lanes pass through them one frame at a time.
            buffer[j + i] = filters.process(simd::lane(v, i));
            peak = std::max(peak, std::fabs(buffer[j + i]));
        }
    }
    filters.storeTo(*this);
    return peak;
}

double SubVoice::frames(PlainPath, double ampTarget) noexcept
{
    return frames<DoublePair>(ampTarget);
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION __attribute__((noinline)) double SubVoice::frames(Avx2Path, double ampTarget) noexcept
{
    return frames<DoubleQuad>(ampTarget);
}
#endif

template <class Path>
double SubVoice::renderActive(Path, Decimator& decimator) noexcept
{
    glide.step();
    // Settled smoothers stay put until the next setParams().
    if (smoothing)
    {
        transpose.step();
        shape.step();
        heat.step();
        toneOct.step();
        smoothing = !(transpose.settled() && shape.settled() && heat.settled() && toneOct.settled());
    }
    const double p = punchEnv.step();
    // The phase step follows the pitch; a steady pitch keeps the last one.
    const double octaves = (p * params.punch + glide.pitch + transpose.current + bendSemis - 69.0) / 12.0;
    if (octaves != dtOctaves)
    {
        dtOctaves = octaves;
        // The phase step is capped at 0.2 cycles per inner frame.
        dt = std::min(fastExp2(octaves) * 440.0 * invInnerRate, 0.2);
    }

    if (toneOct.current != lastToneOct)
        updateTone(toneOct.current);
    if (shape.current != lastShape)
        updateShape(shape.current);
    if (heat.current != lastHeat)
        updateHeat(heat.current);

    ampEnvelope.step();
    // params.velocity sets the depth: at 1, a velocity of 0.5 halves the level; at 0, velocity is
    // ignored.
    const double ampTarget = (1.0 - (1.0 - velocity) * params.velocity) * ampEnvelope.level;

    const double peak = frames(Path{}, ampTarget);
    // The next sample's gain ramp starts from this target.
    amp = ampTarget;

    // While parking runs, the voice stays active after the envelope goes idle. When the step
    // reports true, the high-pass and tone states are zeroed.
    if (parking.step(ampEnvelope.stage != AdsrEnvelope::idle, peak))
        hp5State = toneFilter.ic1 = toneFilter.ic2 = 0.0;

    // A NaN or infinity in any state makes the sum non-finite. The voice is then reset and this
    // sample's frames are silenced before the decimator runs.
    if (!std::isfinite(toneFilter.ic1 + toneFilter.ic2 + hp5State))
    {
        resetState();
        for (int j = 0; j < osFactor; ++j)
            buffer[j] = 0.0;
    }
    return decimator.process(Path{}, buffer);
}

// renderMoving is defined here but called from the header's renderSample, so each path is
// instantiated explicitly.
template double SubVoice::renderMoving(PlainPath, Decimator&, int&) noexcept;
#if QVP_HAS_AVX2_PATH
template double SubVoice::renderMoving(Avx2Path, Decimator&, int&) noexcept;
#endif

} // namespace qvp
