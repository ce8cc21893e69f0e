#include "engine/voices/BassVoice.h"

#include "engine/dsp/Decimator.h"
#include "engine/dsp/Lfo.h"
#include "engine/dsp/Oscillators.h"
#include "engine/dsp/RingRead.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qvp
{

namespace
{
using SmootherField = Smoother BassVoice::*;
constexpr SmootherField smoothers[] = {
    &BassVoice::osc1Shape, &BassVoice::osc1PulseWidth, &BassVoice::osc1Level, &BassVoice::detune,
    &BassVoice::width,     &BassVoice::osc2Shape,      &BassVoice::osc2Transpose, &BassVoice::osc2Level,
    &BassVoice::fm,        &BassVoice::noise,          &BassVoice::transpose,     &BassVoice::cutoffOct,
    &BassVoice::resonance, &BassVoice::filterDrive,    &BassVoice::filterEnv,     &BassVoice::keyTrack,
    &BassVoice::lfoCutoff, &BassVoice::lfoPitch,       &BassVoice::dist,          &BassVoice::distTone,
    &BassVoice::distMix};

// Detune skew per unison copy, so no two copies beat in lockstep.
constexpr double unisonSkew[BassVoice::maxUnison] = {0.0, 0.031, -0.047, 0.019, -0.023, 0.041, -0.011};
// Retriggered unison phases: spread so the copies start decorrelated.
constexpr double retriggerPhase[BassVoice::maxUnison] = {0.0, 0.382, 0.618, 0.146, 0.854, 0.271, 0.729};

bool sameBits(double a, double b) noexcept
{
    uint64_t x, y;
    std::memcpy(&x, &a, sizeof x);
    std::memcpy(&y, &b, sizeof y);
    return x == y;
}

// morphOscIn for one oscillator. The plain saw takes a short way between
// its edges: where the phase is at least two increments from the drop on
// both sides, every branch of blepResidual gives 0 and sawBlep is 2p - 1.
template <int Segment>
inline double oneCopyOsc(double phase, double dt, double shape, double width) noexcept
{
    if constexpr (Segment == 4)
    {
        double p = phase + 0.5;
        if (p >= 1.0)
            p -= 1.0;
        const double w = 2.0 * dt;
        if (p >= w && 1.0 - p >= w)
            return 2.0 * p - 1.0;
    }
    return morphOscIn<Segment>(phase, dt, shape, width);
}

uint64_t bitsOf(double v) noexcept
{
    uint64_t x;
    std::memcpy(&x, &v, sizeof x);
    return x;
}

int clampFilterType(int t) noexcept { return std::clamp(t, 0, 5); }
int clampDistType(int t) noexcept { return std::clamp(t, 0, 3); }
int clampUnison(int n) noexcept { return std::clamp(n, 1, BassVoice::maxUnison); }
} // namespace

bool BassVoice::DriveSetting::changed(int t, double a, double to, double m) noexcept
{
    if (t == type && sameBits(a, amount) && sameBits(to, tone) && sameBits(m, mix))
        return false;
    *this = {t, a, to, m};
    return true;
}

void BassVoice::FilterDriveGains::update(double d) noexcept
{
    if (d == drive)
        return;
    drive = d;
    const double m = 1.0 + 1.5 * d + 8.0 * d * d;
    inGain = 0.45 * m;
    outComp = 1.0 / (0.45 * std::pow(m, 0.7));
}

void BassVoice::FilterSettings::rebuild(int filterType, double res, const FilterDriveGains& gains,
                                        double cutoffHz, double innerRate) noexcept
{
    type = filterType;
    resonance = res;
    inGain = gains.inGain;
    outComp = gains.outComp;
    cutoff = cutoffHz;
    g = makeBassFilterSetup(setup, filterType, res, inGain, outComp, cutoffHz, innerRate);
}

void BassVoice::setRate(double baseRate, int factor, int iterations)
{
    sampleRate = baseRate;
    osFactor = std::clamp(factor, 1, maxFactor);
    innerRate = sampleRate * osFactor;
    filterSettings.type = -1; // the filter settings follow the new rate
    invOsFactor = 1.0 / osFactor;
    invInnerRate = 1.0 / innerRate;
    filterIterations = iterations;

    for (auto& f : filters)
        f.setRate(innerRate);
    for (auto& d : drive)
        d.setRate(innerRate);
    driveSetting.type = -1; // the left drive's next set() is not skipped
    clickPole = std::exp(-1.0 / (0.0008 * innerRate));
    postHpCoef = onePoleCoef(8.0, innerRate);

    const double smoothCoef = smoothingCoef(0.006, sampleRate);
    for (auto field : smoothers)
        (this->*field).coef = smoothCoef;
    const double velCoef = smoothingCoef(0.003, sampleRate);
    ampVelGain.coef = filterVelGain.coef = velCoef;
    lfoSmoothCoef = smoothingCoef(0.001, sampleRate);
    noiseHold = std::max(static_cast<int>(std::lround(sampleRate / 48000.0)), 1);
    invNoiseHold = 1.0 / noiseHold;
    fadeStep = 1.0 / std::max(0.003 * sampleRate, 1.0);
    waitLength = static_cast<int>(0.006 * sampleRate);
    if (waitLength < 97)
        waitLength = 96;
    parking.length = static_cast<int>(0.4 * sampleRate);

    ampEnvelope.setRate(sampleRate);
    filterEnvelope.setRate(sampleRate);
    punchEnv.setRate(sampleRate);
    fmEnv.setRate(sampleRate);
    // Times are held in seconds: the glide coefficient follows the new rate.
    glide.invalidate();
    filterDriveGains.drive = -1.0;

    resetState();
}

void BassVoice::clearFilters() noexcept
{
    for (auto& f : filters)
        f.clear();
    gTracked = false;
}

void BassVoice::resetState() noexcept
{
    clearFilters();
    for (int c = 0; c < 2; ++c)
    {
        drive[c].clearStates();
        clickOffset[c] = 0.0;
        lastMix[c] = 0.0;
        clickRestart[c] = false;
        postHpState[c] = 0.0;
    }
    ampEnvelope.clear();
    filterEnvelope.clear();
    punchEnv.value = 0.0;
    fmEnv.value = 0.0;

    lfoPhase = 0.0;
    lfoRandom = 0.0;
    lfoOut = 0.0;
    lfoOutPending = false;
    lfoDeferred = 0;
    lfoRng = lfoSeed;
    noiseRng = noiseSeed;
    lfoLocked = false;
    noiseCount = 0;
    noisePrev = noiseNext = 0.0;

    fadeState = 0;
    fadeGain = 1.0;
    fadeShape = 1.0;
    waitCount = 0;
    activeFilterType = clampFilterType(params.filterType);
    activeDistType = clampDistType(params.distType);
    activeUnison = clampUnison(params.unison);

    for (int k = 0; k < maxUnison; ++k)
        unisonPhase[k] = 0.0;
    unisonBuilt.count = -1;
    osc2Phase = 0.0;
    filterDriveGains.drive = -1.0;

    parking.clear();
    glide.reset();
    velocity = 1.0;
    ampVelGain.current = ampVelGain.target = 1.0;
    filterVelGain.current = filterVelGain.target = 1.0;
    velGainsMoving = true;
    amp = 0.0;
    gRunning = 0.0;

    gate = played = stereo = false;
    rightActive = false;
    monoTail = 0;
    snapNext = true;
}

void BassVoice::setParams(const BassParams& p) noexcept
{
    if (lfoDeferred > 0)
        applyDeferredLfo(PlainPath{}); // with the shape its steps were taken with
    params = p;
    osc1Shape.target = p.osc1Shape;
    osc1PulseWidth.target = p.osc1PulseWidth;
    osc1Level.target = p.osc1Level;
    detune.target = p.detune;
    width.target = p.width;
    osc2Shape.target = p.osc2Shape;
    osc2Transpose.target = p.osc2Transpose;
    osc2Level.target = p.osc2Level;
    fm.target = p.fm;
    noise.target = p.noise;
    transpose.target = p.transpose;
    cutoffOct.target = cutoffLog2(p.cutoff, [](double hz) { return std::log2(std::clamp(hz, 10.0, 22000.0)); });
    resonance.target = p.resonance;
    filterDrive.target = p.filterDrive;
    filterEnv.target = p.filterEnv;
    keyTrack.target = p.keyTrack;
    lfoCutoff.target = p.lfoCutoff;
    lfoPitch.target = p.lfoPitch;
    dist.target = p.dist;
    distTone.target = p.distTone;
    distMix.target = p.distMix;
    smoothing = true;

    if (snapNext || !isActive())
    {
        snapNext = false;
        for (auto field : smoothers)
            (this->*field).snap();
        const int type = clampFilterType(p.filterType);
        if (type != activeFilterType)
            clearFilters();
        activeFilterType = type;
        activeUnison = clampUnison(p.unison);
        activeDistType = clampDistType(p.distType);
        fadeState = 0;
        fadeGain = 1.0;
        fadeShape = 1.0;
        waitCount = 0;
    }

    velGainsMoving = true;
    ampEnvelope.setTimes(p.ampAttack, p.ampDecay, p.ampSustain, p.ampRelease);
    filterEnvelope.setTimes(p.filterAttack, p.filterDecay, p.filterSustain, p.filterRelease);
    punchEnv.setTime(p.punchTime);
    fmEnv.setTime(p.fmDecay);
    glide.setTime(p.glide, sampleRate);
}

void BassVoice::noteOn(int note, int noteVelocity, bool legatoNote) noexcept
{
    if (glide.press(note, legatoNote && gate, params.legato, played))
    {
        velocity = std::clamp(noteVelocity / 127.0, 0.0, 1.0);
        velGainsMoving = true;
        if (!isActive())
        {
            ampVelGain.current = ampVelGain.target = 1.0 - params.ampVelocity * (1.0 - velocity);
            filterVelGain.current = filterVelGain.target = 1.0 - params.filterVelocity * (1.0 - velocity);
        }
        ampEnvelope.gateOn();
        filterEnvelope.gateOn();
        fmEnv.trigger();
        punchEnv.trigger();
        if (params.lfoRetrigger)
        {
            lfoPhase = 0.0;
            lfoRandom = xorshiftBipolar(lfoRng);
        }
        if (params.phaseRetrigger)
        {
            for (int k = 0; k < maxUnison; ++k)
                unisonPhase[k] = retriggerPhase[k];
            osc2Phase = 0.0;
            clickRestart[0] = clickRestart[1] = true;
        }
        gate = true;
    }
    played = true;
}

void BassVoice::release() noexcept
{
    gate = false;
    ampEnvelope.gateOff();
    filterEnvelope.gateOff();
}

template <class Path>
void BassVoice::stepLfo(Path) noexcept
{
    if (lfoDeferred > 0)
        applyDeferredLfo(Path{});
    if (lfoOutPending)
        resolveLfoOut();
    const double phase = lfoPhase;
    lfoPhase += lfoIncrement;
    if (lfoPhase >= 1.0)
    {
        lfoPhase -= std::floor(lfoPhase);
        lfoRandom = xorshiftBipolar(lfoRng);
    }
    lfoOut += (lfoShapeValue(params.lfoShape, phase, lfoRandom) - lfoOut) * lfoSmoothCoef;
}

template <class Path>
void BassVoice::deferLfoStep(Path) noexcept
{
    lfoDeferredPhase[lfoDeferred] = lfoPhase;
    lfoPhase += lfoIncrement;
    if (lfoPhase >= 1.0)
    {
        lfoPhase -= std::floor(lfoPhase);
        lfoRandom = xorshiftBipolar(lfoRng);
    }
    if (++lfoDeferred == lfoBatch)
        applyDeferredLfo(Path{});
}

namespace
{
// The sine shape at the deferred phases, a whole vector at a time (the
// spare slots hold earlier phases, harmless to evaluate).
template <class V> QVP_KERNEL void sinesAt(const double* phase, int count, double* out) noexcept
{
    for (int i = 0; i < count; i += laneCount<V>)
        simd::store(out + i, sinTwoPi(simd::load<V>(phase + i)));
}
void deferredSines(PlainPath, const double* phase, int count, double* out) noexcept
{
    sinesAt<DoublePair>(phase, count, out);
}
#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION void deferredSines(Avx2Path, const double* phase, int count, double* out) noexcept
{
    sinesAt<DoubleQuad>(phase, count, out);
}
#endif
} // namespace

template <class Path>
void BassVoice::applyDeferredLfo(Path) noexcept
{
    double value[lfoBatch];
    deferredSines(Path{}, lfoDeferredPhase, lfoDeferred, value);
    for (int i = 0; i < lfoDeferred; ++i)
        lfoOut += (value[i] - lfoOut) * lfoSmoothCoef;
    lfoDeferred = 0;
}

void BassVoice::resolveLfoOut() noexcept
{
    lfoOut = lfoShapeValue(lfoOutShape, lfoOutPhase, lfoOutRandom);
    lfoOutPending = false;
}

void BassVoice::buildUnison(int count) noexcept
{
    const double d = detune.current;
    const double w = width.current;
    unisonBuilt = {count, d, w};
    const double norm = std::pow(static_cast<double>(count), -0.58) * 1.41421356237;
    for (int k = 0; k < count; ++k)
    {
        const double spread = count == 1 ? 0.0 : 2.0 * k / (count - 1) - 1.0;
        unisonRatio[k] = fastExp2((1.0 + unisonSkew[k]) * spread * d / 1200.0);
        const double pan = count < 2 ? 0.0 : w * std::fabs(spread) * ((k & 1) ? 1.0 : -1.0);
        unisonGainL[k] = norm * std::sqrt((1.0 - pan) * 0.5);
        unisonGainR[k] = norm * std::sqrt((1.0 + pan) * 0.5);
    }
}

namespace
{
// The gain ramp and soft clip of afterFiltersStereo(): both channels of a
// frame as the lanes of a pair, a register of frames at a time.
template <class V>
QVP_KERNEL void softClipRampIn(DoublePair* v, int n, double amp, double ampTarget, double inv) noexcept
{
    constexpr int per = frames::count<V, DoublePair>;
    int j = 0;
    for (; j + per <= n; j += per)
    {
        V a{};
        for (int k = 0; k < per; ++k)
        {
            const double ak = amp + (ampTarget - amp) * ((j + k + 1) * inv);
            a[2 * k] = a[2 * k + 1] = ak;
        }
        const V x = frames::load<V, DoublePair>(v + j);
        frames::store<V, DoublePair>(v + j, padeTanh(x * a * 0.75) * (1.0 / 0.75));
    }
    for (; j < n; ++j)
    {
        const double a = amp + (ampTarget - amp) * ((j + 1) * inv);
        v[j] = padeTanh(v[j] * a * 0.75) * (1.0 / 0.75);
    }
}
void softClipRamp(PlainPath, DoublePair* v, int n, double amp, double ampTarget, double inv) noexcept
{
    softClipRampIn<DoublePair>(v, n, amp, ampTarget, inv);
}
#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION void softClipRamp(Avx2Path, DoublePair* v, int n, double amp, double ampTarget,
                                    double inv) noexcept
{
    softClipRampIn<DoubleQuad>(v, n, amp, ampTarget, inv);
}
#endif
} // namespace

template <class Path>
__attribute__((noinline)) void BassVoice::afterFiltersStereo(Path, const FilterSetup& setup, double ampTarget,
                                                             double ease) noexcept
{
    // The post stage and the fade for every frame of both channels, in passes:
    // the high-pass, the gain ramp and tanh, the drives, the fade. The
    // channels are the two lanes of a register, the two drives' too.
    const int n = osFactor;
    const double inv = invOsFactor;
    DoublePair state = {postHpState[0], postHpState[1]};
    DoublePair v[maxFactor];
    for (int j = 0; j < n; ++j)
    {
        const DoublePair x = DoublePair{bufferL[j], bufferR[j]} * setup.outGain;
        const DoublePair hv = (x - state) * postHpCoef;
        const DoublePair low = hv + state;
        state = low + hv;
        v[j] = x - low;
    }
    postHpState[0] = state[0];
    postHpState[1] = state[1];
    softClipRamp(Path{}, v, n, amp, ampTarget, inv);
#if QVP_HAS_AVX2_PATH
    if constexpr (Path::wide)
        Drive::processStereoWide(drive[0], drive[1], v, n);
    else
#endif
        Drive::processStereo(drive[0], drive[1], v, n);
    for (int j = 0; j < n; ++j)
    {
        const double e = fadeShape + (ease - fadeShape) * ((j + 1) * inv);
        const DoublePair z = v[j] * e;
        bufferL[j] = z[0];
        bufferR[j] = z[1];
    }
}

namespace
{
// A copy's phase moved by the phase modulation, wrapped into [0, 1).
inline double modulatedPhase(double phase, double pm) noexcept
{
    if (pm != 0.0)
    {
        phase += pm;
        phase -= floorFast(phase);
        if (phase >= 1.0)
            phase = 0.0;
    }
    return phase;
}
} // namespace

template <int Segment, class V, class C>
QVP_KERNEL void BassVoice::stepCopies(int count, double pm, const double* dtk, double shape1, double pw,
                                      C& sum) noexcept
{
    // laneCount<V> copies at a time; a lane near an edge, or whose modulated
    // phase is out of the integer conversion's range, takes the scalar
    // oscillator alone. A last, partial vector leaves its spare lanes'
    // phases as they are. The sums keep the copies' order.
    constexpr int lanesPer = laneCount<V>;
    for (int k = 0; k < count; k += lanesPer)
    {
        const int lanes = count - k < lanesPer ? count - k : lanesPer;
        const V phase = simd::load<V>(unisonPhase + k);
        const V dt = simd::load<V>(dtk + k);
        V u;
        if constexpr (lanesPer == 1)
            u = morphOscIn<Segment>(modulatedPhase(phase, pm), dt, shape1, pw);
        else
        {
            const V zero{}, one = simd::broadcast<V>(1.0);
            V theta = phase;
            int redo = 0;
            if (pm != 0.0)
            {
                theta += pm;
                // floorFast through a 32-bit conversion, exact below 2^31.
                redo = ~simd::laneBits(simd::abs(theta) < 2147483648.0);
                const V t = simd::toDouble<V>(simd::truncToInt(theta));
                theta -= t - simd::select<V>(t > theta, one, zero);
                theta = simd::select<V>(theta >= 1.0, zero, theta);
            }
            morph::NearEdges<V> edges(dt);
            u = morph::oscillator<Segment>(theta, dt, shape1, pw, edges);
            redo = (redo | simd::laneBits(edges.near)) & ((1 << lanes) - 1);
            if (redo != 0)
            {
                double lane[lanesPer];
                simd::store(lane, u);
                for (int i = 0; redo != 0; ++i, redo >>= 1)
                    if ((redo & 1) != 0)
                        lane[i] = morphOscIn<Segment>(modulatedPhase(unisonPhase[k + i], pm), dtk[k + i],
                                                      shape1, pw);
                u = simd::load<V>(lane);
            }
        }
        const V l = simd::load<V>(unisonGainL + k) * u;
        if constexpr (laneCount<C> == 1)
        {
            for (int i = 0; i < lanes; ++i)
                sum += simd::lane(l, i);
        }
        else
        {
            DoublePair terms[lanesPer];
            zipLanes(l, simd::load<V>(unisonGainR + k) * u, terms);
            sum += terms[0];
            for (int i = 1; i < lanesPer; ++i)
                if (i < lanes)
                    sum += terms[i];
        }
        V next = phase + dt;
        if constexpr (lanesPer == 1)
        {
            if (next >= 1.0)
                next -= 1.0;
            unisonPhase[k] = next;
        }
        else
        {
            next -= simd::select<V>(next >= 1.0, simd::broadcast<V>(1.0), V{});
            simd::store(unisonPhase + k, lanes == lanesPer ? next : simd::select<V>(simd::firstLanes<V>(lanes), next, phase));
        }
    }
}

void BassVoice::park() noexcept
{
    for (auto& d : drive)
        d.clearStates();
    gTracked = false;
}

bool BassVoice::silentThrough(int tailCountdown) const noexcept
{
    return tailCountdown <= 0 && !isActive() && sameBits(glide.pitch, glide.target) &&
           filterEnvelope.stage == AdsrEnvelope::idle && sameBits(filterEnvelope.level, 0.0);
}

template <class Path>
void BassVoice::stepSilent(Path, int count) noexcept
{
    if (params.lfoShape != LfoShape::sine)
    {
        for (int k = 0; k < count; ++k)
            stepLfo(Path{});
        return;
    }
    int k = 0;
    if (lfoOutPending && count > 0)
    {
        stepLfo(Path{});
        ++k;
    }
    // deferLfoStep() in a row, the phase kept in a register.
    double phase = lfoPhase;
    for (; k < count; ++k)
    {
        lfoDeferredPhase[lfoDeferred] = phase;
        phase += lfoIncrement;
        if (phase >= 1.0)
        {
            phase -= std::floor(phase);
            lfoRandom = xorshiftBipolar(lfoRng);
        }
        if (++lfoDeferred == lfoBatch)
            applyDeferredLfo(Path{});
    }
    lfoPhase = phase;
}

template <class Path>
void BassVoice::renderSample(Path, Decimator& left, Decimator& right, int& tailCountdown, double& outL,
                             double& outR, FrameHook* between) noexcept
{
    if (isActive())
    {
        tailCountdown = 96;
        renderActive(Path{}, left, right, outL, outR, between);
        return;
    }

    // A settled glide and an idle envelope at zero would step to the same
    // bits: skipped.
    if (!sameBits(glide.pitch, glide.target))
        glide.stepIdle();
    if (params.lfoShape == LfoShape::sine && !lfoOutPending)
        deferLfoStep(Path{});
    else
        stepLfo(Path{});
    if (filterEnvelope.stage != AdsrEnvelope::idle || !sameBits(filterEnvelope.level, 0.0))
        filterEnvelope.step();

    if (tailCountdown <= 0)
    {
        outL = outR = 0.0;
        return;
    }
    for (int j = 0; j < osFactor; ++j)
        bufferL[j] = bufferR[j] = 0.0;
    outL = left.process(Path{}, bufferL);
    outR = rightActive ? right.process(Path{}, bufferR) : outL;
    if (--tailCountdown <= 0)
    {
        tailCountdown = 0;
        left.clear();
        right.clear();
        // A later stereo note starts its right channel from the left again.
        stereo = false;
        rightActive = false;
        monoTail = 0;
    }
}

template <class Path, int Segment, class C, bool Simple, bool Hooked, bool InRegisters>
QVP_KERNEL double BassVoice::frameLoop(const Frames& f) noexcept
{
    // The frame loop of renderActive(), one source for both paths, one or
    // two channels (C: double, or DoublePair with a channel to a lane) and
    // every filter. Oscillator 2 and the noise of every frame come first, a
    // register of frames at a time; then, frame by frame, the stack, the mix
    // and the click suppressors, the filter and, for one channel, the post
    // stage up to the drive, with the states in locals. The drive, the fade
    // and a stereo voice's post stage follow in passes. Returns the frames'
    // peak.
    // Simple (one channel): one copy, no oscillator 2, no noise, a dry drive
    // and no click offset. Hooked: f.between runs after each frame.
    // InRegisters (the 24 dB ladder on the avx2 path): the ladders' states
    // stay in registers through the frames, and a stereo voice forms the
    // sources of the next frame during this frame's solve, between its
    // iterations, where the solve waits on its own results.
    using V = PathVector<Path>;
    constexpr int lanes = laneCount<V>;
    constexpr bool twoChannels = laneCount<C> == 2;
    static_assert(!(Simple && twoChannels), "a simple voice has one channel");
    const FilterSetup& setup = *f.setup;
    // The settings in locals: the stores to the voice's state could
    // otherwise reach them, as far as the compiler can tell.
    const int frames = osFactor, iterations = filterIterations, count = f.count;
    const double inv = invOsFactor, pole = clickPole;
    const double inGain = setup.inGain, feedback = setup.k;
    const double level1 = f.level1, level2 = f.level2, shape1 = f.shape1, pw = f.pw, beta = f.beta, dt2 = f.dt2;
    const bool pairs = f.pairs, runOsc2 = f.runOsc2;
    const double* const dtk = f.dtk;
    FrameHook* const between = f.between;

    // Oscillator 2 of every frame first: its phases follow each other
    // alone, and its values take a register of frames at a time.
    alignas(32) double osc2Values[maxFactor];
    alignas(32) double sharedValues[maxFactor];
    // Without oscillator 2 its phase still moves: a simple voice moves it
    // in a local, frame by frame.
    double phase2 = osc2Phase;
    if constexpr (!Simple)
    {
        alignas(32) double osc2Phases[maxFactor];
        for (int j = 0; j < frames; ++j)
        {
            osc2Phases[j] = osc2Phase;
            osc2Phase += dt2;
            if (osc2Phase >= 1.0)
                osc2Phase -= 1.0;
        }
        for (int j = frames; j % lanes != 0; ++j)
            osc2Phases[j] = 0.0; // the spare lanes of the last register
        if (runOsc2)
            morphOscFrames<V>(osc2Phases, frames, dt2, f.shape2, 0.5, osc2Values);
        // The part both channels share (oscillator 2 and noise).
        int j = 0;
        for (; j + lanes <= frames; j += lanes)
        {
            const V y2 = runOsc2 ? simd::load<V>(osc2Values + j) : V{};
            V shared = y2 * level2;
            if (f.noiseLevel > 0.0)
            {
                V at{};
                for (int k = 0; k < lanes; ++k)
                    at[k] = static_cast<double>(j + k);
                V t = (at * inv + static_cast<double>(noiseHold) - static_cast<double>(noiseCount)) * invNoiseHold;
                t = simd::select<V>(t < 0.0, V{}, simd::select<V>(1.0 < t, simd::broadcast<V>(1.0), t));
                shared += (noisePrev + (noiseNext - noisePrev) * t) * f.noiseLevel * 0.9;
            }
            simd::store(sharedValues + j, shared);
        }
        for (; j < frames; ++j)
        {
            double shared = (runOsc2 ? osc2Values[j] : 0.0) * level2;
            if (f.noiseLevel > 0.0)
            {
                const double t = std::clamp((j * inv + noiseHold - noiseCount) * invNoiseHold, 0.0, 1.0);
                shared += (noisePrev + (noiseNext - noisePrev) * t) * f.noiseLevel * 0.9;
            }
            sharedValues[j] = shared;
        }
    }

    // One copy alone (one channel only) keeps its phase in a local.
    const bool one = !twoChannels && (Simple || (count == 1 && !pairs));
    const double dt1 = dtk[0], gain1 = unisonGainL[0];
    double phase1 = unisonPhase[0];
    C offset, last;
    if constexpr (twoChannels)
    {
        offset = C{clickOffset[0], clickOffset[1]};
        last = C{lastMix[0], lastMix[1]};
    }
    else
    {
        offset = clickOffset[0];
        last = lastMix[0];
    }
    bool restart[2] = {clickRestart[0], twoChannels && clickRestart[1]};

    // A frame's input to the filters: the stack, the mix and the click
    // suppressors.
    auto frameInput = [&](int j) __attribute__((always_inline)) -> C {
        const double y2 = !Simple && runOsc2 ? osc2Values[j] : 0.0;
        // Without oscillator 2 the modulation is beta times zero: a zero.
        const double pm = Simple ? 0.0 : beta * y2;
        if constexpr (Simple)
        {
            phase2 += dt2;
            if (phase2 >= 1.0)
                phase2 -= 1.0;
        }
        C sum{};
        if (one)
        {
            if constexpr (!twoChannels)
            {
                sum += gain1 * oneCopyOsc<Segment>(Simple ? phase1 : modulatedPhase(phase1, pm), dt1, shape1,
                                                   pw);
                phase1 += dt1;
                if (phase1 >= 1.0)
                    phase1 -= 1.0;
            }
        }
        else if (pairs)
            stepCopies<Segment, V>(count, pm, dtk, shape1, pw, sum);
        else
            stepCopies<Segment, double>(count, pm, dtk, shape1, pw, sum);

        const C m = sum * level1 + (Simple ? y2 * level2 : sharedValues[j]);
        // Simple also means the click offset is a settled +0, which stays so.
        if (!Simple && (restart[0] || restart[1]))
        {
            for (int c = 0; c < laneCount<C>; ++c)
            {
                if (restart[c])
                {
                    restart[c] = false;
                    if constexpr (twoChannels)
                        offset[c] = last[c] - m[c];
                    else
                        offset = last - m;
                }
            }
        }
        const C x = m + offset;
        last = x;
        if constexpr (!Simple)
        {
            offset *= pole;
            offset = simd::select<C>(simd::abs(offset) < 1e-12, C{}, offset);
        }
        return x;
    };

    const double g0 = f.gRunning, gStep = f.gTarget - f.gRunning;
    double peak = 0.0;
    if constexpr (twoChannels)
    {
        if constexpr (InRegisters)
        {
#if QVP_HAS_AVX2_PATH
            Ladder24::PairWide ladders;
            ladders.load(filters[0].ladder, filters[1].ladder);
            DoublePair input = frameInput(0) * inGain;
            for (int j = 0; j < frames; ++j)
            {
                const double g = g0 + gStep * ((j + 1) * inv);
                DoublePair y, next = input;
                ladders.step(input, g, feedback, iterations, y, [&]() __attribute__((always_inline)) {
                    if (j + 1 < frames)
                        next = frameInput(j + 1) * inGain;
                });
                input = next;
                bufferL[j] = y[0];
                bufferR[j] = y[1];
                if (Hooked && between != nullptr)
                    between->frame();
            }
            ladders.store(filters[0].ladder, filters[1].ladder);
#endif
        }
        else
        {
            for (int j = 0; j < frames; ++j)
            {
                const DoublePair x = frameInput(j);
                const double g = g0 + gStep * ((j + 1) * inv);
                // The channels share every coefficient: both filters in one pass.
                BassFilterChannel::processStereo(Path{}, filters[0], filters[1], x[0], x[1], setup, g,
                                                 iterations, bufferL[j], bufferR[j]);
                if (Hooked && between != nullptr)
                    between->frame();
            }
        }
        afterFiltersStereo(Path{}, setup, f.ampTarget, f.ease);
        for (int j = 0; j < frames; ++j)
            peak = std::max(peak, std::fabs(bufferL[j]));
    }
    else
    {
        const double outGain = setup.outGain, hpCoef = postHpCoef;
        const double a0 = amp, aStep = f.ampTarget - amp;
        const double e0 = fadeShape, eStep = f.ease - fadeShape;
        double hp = postHpState[0];
        Drive& dr = drive[0];
        // A drive with nothing to mix passes its input and stays unprimed.
        const bool dry = Simple || dr.wet <= 0.0;
        if (dry)
            dr.primed = false;
#if QVP_HAS_AVX2_PATH
        Ladder24::WideState state;
        if constexpr (InRegisters)
            state = filters[0].ladder.loadWide();
#endif
        for (int j = 0; j < frames; ++j)
        {
            const double x = frameInput(j);
            const double frac = (j + 1) * inv;
            const double g = g0 + gStep * frac;
            double y;
#if QVP_HAS_AVX2_PATH
            if constexpr (InRegisters)
                y = Ladder24::stepWide(state, x * inGain, g, feedback, iterations);
            else
#endif
                y = filters[0].process(x, setup, g, iterations);
            if (Hooked && between != nullptr)
                between->frame();

            // The post stage up to the drive: the filter's output gain, an
            // 8 Hz high-pass (the DC a driven, resonant filter builds up),
            // the gain ramp and a soft clip.
            double v = y * outGain;
            const double hv = (v - hp) * hpCoef;
            const double low = hv + hp;
            hp = low + hv;
            v -= low;
            const double z = padeTanh(v * (a0 + aStep * frac) * 0.75) * (1.0 / 0.75);
            if (dry)
            {
                const double out = z * (e0 + eStep * frac);
                bufferL[j] = out;
                peak = std::max(peak, std::fabs(out));
            }
            else
                bufferL[j] = z;
        }
#if QVP_HAS_AVX2_PATH
        if constexpr (InRegisters)
            filters[0].ladder.storeWide(state);
#endif
        postHpState[0] = hp;
        if (!dry)
        {
            // The drive over the frames with its states in locals, then the fade.
            if constexpr (Path::wide)
                dr.processBlockWide(bufferL, frames);
            else
                dr.processBlock(bufferL, frames);
            for (int j = 0; j < frames; ++j)
            {
                const double out = bufferL[j] * (e0 + eStep * ((j + 1) * inv));
                bufferL[j] = out;
                peak = std::max(peak, std::fabs(out));
            }
        }
    }
    if (one)
        unisonPhase[0] = phase1;
    if constexpr (Simple)
        osc2Phase = phase2;
    if constexpr (twoChannels)
    {
        clickOffset[0] = offset[0];
        clickOffset[1] = offset[1];
        lastMix[0] = last[0];
        lastMix[1] = last[1];
    }
    else
    {
        clickOffset[0] = offset;
        lastMix[0] = last;
    }
    clickRestart[0] = restart[0];
    if constexpr (twoChannels)
        clickRestart[1] = restart[1];
    return peak;
}

// The builds of the frame loop, one function each, so that each inlines
// what it calls as a loop of its own would.
template <int Segment, class C, bool Simple, bool Hooked, bool InRegisters>
__attribute__((noinline)) double BassVoice::frameBuild(PlainPath, const Frames& f) noexcept
{
    return frameLoop<PlainPath, Segment, C, Simple, Hooked, InRegisters>(f);
}
#if QVP_HAS_AVX2_PATH
template <int Segment, class C, bool Simple, bool Hooked, bool InRegisters>
QVP_AVX2_FUNCTION __attribute__((noinline)) double BassVoice::frameBuild(Avx2Path, const Frames& f) noexcept
{
    return frameLoop<Avx2Path, Segment, C, Simple, Hooked, InRegisters>(f);
}
#endif

template <class Path, int Segment>
QVP_KERNEL double BassVoice::framesFor(Path, const Frames& f) noexcept
{
    // The ladder's states in registers where the path has that form.
    constexpr bool wide = Path::wide && QVP_HAS_AVX2_PATH;
    const bool ladder = wide && f.setup->type == BassFilterType::ladder24;
    if (stereo)
    {
        if (ladder)
            return frameBuild<Segment, DoublePair, false, true, wide>(Path{}, f);
        return frameBuild<Segment, DoublePair, false, true, false>(Path{}, f);
    }
    if (!ladder)
        return frameBuild<Segment, double, false, true, false>(Path{}, f);
    if constexpr (wide)
    {
        // One copy, no oscillator 2, no noise, a dry drive and no click offset:
        // a build of the frame loop without those branches. A simple voice
        // with another voice's frames between its own runs the full build,
        // which gives it the same results.
        const bool simple = f.count == 1 && !f.runOsc2 && !(f.noiseLevel > 0.0) && drive[0].wet <= 0.0 &&
                            !clickRestart[0] && sameBits(clickOffset[0], 0.0) && f.between == nullptr;
        if (simple)
            return frameBuild<Segment, double, true, false, true>(Path{}, f);
    }
    return frameBuild<Segment, double, false, true, wide>(Path{}, f);
}

__attribute__((always_inline)) inline void BassVoice::stepChangeFade() noexcept
{
    // Change fade for filter type, distortion type and unison count.
    const int reqFilter = clampFilterType(params.filterType);
    const int reqDist = clampDistType(params.distType);
    const int reqUnison = clampUnison(params.unison);
    const bool same = reqFilter == activeFilterType && reqDist == activeDistType && reqUnison == activeUnison;
    auto takeRequest = [&] {
        if (reqFilter != activeFilterType)
            clearFilters();
        activeFilterType = reqFilter;
        activeDistType = reqDist;
        activeUnison = reqUnison;
    };
    if (same)
    {
        if (fadeState == 3)
        {
            fadeGain += fadeStep;
            if (fadeGain >= 1.0)
            {
                fadeGain = 1.0;
                fadeState = 0;
            }
        }
        else if (fadeState == 2)
        {
            if (waitCount-- <= 1)
                fadeState = 3;
        }
    }
    else if (fadeState == 0 || fadeState == 3)
    {
        fadeState = 1;
    }
    else if (fadeState == 2)
    {
        // Another change during the silent wait: the voice is silent, so
        // it applies at once and the wait starts over.
        takeRequest();
        waitCount = waitLength;
    }
    if (fadeState == 1)
    {
        fadeGain -= fadeStep;
        if (fadeGain <= 0.0)
        {
            fadeGain = 0.0;
            fadeState = 2;
            waitCount = waitLength;
            takeRequest();
        }
    }
    const bool fastDc = fadeState == 2;
    drive[0].useFastDcBlocker(fastDc);
    drive[1].useFastDcBlocker(fastDc);
}

template <class Path>
BassVoice::Frames BassVoice::stepModulation(Path) noexcept
{
    // Glide, LFO, smoothing, punch and FM envelopes.
    glide.step();
    if (smoothing)
    {
        bool moving = false;
        for (auto field : smoothers)
        {
            Smoother& s = this->*field;
            s.step();
            moving = moving || !s.settled();
        }
        smoothing = moving;
        lfoUnheard = lfoPitch.current == 0.0 && lfoCutoff.current == 0.0 && params.lfoShape == LfoShape::sine;
    }
    // With both LFO amounts at zero its output only adds a zero to the pitch
    // and the cutoff below (a zero whose sign cannot reach the results), so
    // the sine's steps are batched as in a silent voice. Each batched phase
    // lies in [+0, 1) and the output was finite, so it stays finite and
    // every skipped product is a zero.
    if (lfoUnheard && !lfoOutPending && bitsOf(lfoPhase) < bitsOf(1.0) && std::fabs(lfoOut) < 1e300)
        deferLfoStep(Path{});
    else
        stepLfo(Path{});
    const double punchValue = punchEnv.step();
    const double fmAmount = fm.current * fmEnv.step();

    Frames f;
    // Oscillator increments and FM index.
    const double note = punchValue * params.punch + glide.pitch + transpose.current + bendSemis + lfoOut * lfoPitch.current;
    f.dt = std::min(
        pitchExp2((note - 69.0) / 12.0, [](double v) { return fastExp2(v); }) * 440.0 * invInnerRate, 0.2);
    const double ratio2 = osc2Ratio(osc2Transpose.current, [](double v) { return fastExp2(v / 12.0); });
    f.dt2 = std::min(ratio2 * f.dt, 0.25);
    f.beta = 1.3 * fmAmount * fmAmount + 0.2 * fmAmount;

    // Unison table and stereo state.
    f.count = clampUnison(activeUnison);
    if (unisonBuilt.changed(f.count, detune.current, width.current))
        buildUnison(f.count);
    const bool nowStereo = f.count > 1 && width.current > 0.001;
    if (nowStereo && !stereo)
    {
        filters[1] = filters[0];
        drive[1] = drive[0];
        clickOffset[1] = clickOffset[0];
        lastMix[1] = lastMix[0];
        clickRestart[1] = clickRestart[0];
        postHpState[1] = postHpState[0];
    }
    stereo = nowStereo;

    // Noise: a new random value every noiseHold base samples.
    f.noiseLevel = noise.current;
    if (f.noiseLevel > 0.0)
    {
        if (noiseCount-- <= 1)
        {
            noiseCount = noiseHold;
            noisePrev = noiseNext;
            noiseNext = xorshiftBipolar(noiseRng);
        }
    }

    // Envelopes, velocity gains, cutoff.
    filterEnvelope.step();
    ampEnvelope.step();
    // Gains at their targets, with the same inputs, would step to the same
    // bits (finite ones): skipped until a note or the parameters move them.
    if (velGainsMoving)
    {
        ampVelGain.target = 1.0 - params.ampVelocity * (1.0 - velocity);
        filterVelGain.target = 1.0 - params.filterVelocity * (1.0 - velocity);
        ampVelGain.step();
        filterVelGain.step();
        auto still = [](const Smoother& s) {
            return sameBits(s.current, s.target) && std::fabs(s.current) <= 1e300;
        };
        velGainsMoving = !(still(ampVelGain) && still(filterVelGain));
    }
    const double w = (note - 36.0) / 12.0 * keyTrack.current +
                     filterEnv.current * filterVelGain.current * 6.0 * filterEnvelope.level + cutoffOct.current +
                     lfoCutoff.current * lfoOut + modOctaves;
    cutoffHz = std::clamp(cutoffExp2(w, [](double v) { return fastExp2(v); }), 12.0, 21000.0);

    // Filter settings and coefficient target.
    filterDriveGains.update(filterDrive.current);
    filterSettings.update(activeFilterType, resonance.current, filterDriveGains, cutoffHz, innerRate);
    f.setup = &filterSettings.setup;
    f.gTarget = filterSettings.g;
    if (!gTracked)
    {
        gRunning = f.gTarget;
        gTracked = true;
    }
    f.gRunning = gRunning;

    // Amplitude, eased fade and drive settings.
    f.ampTarget = ampEnvelope.level * ampVelGain.current;
    f.ease = (3.0 - 2.0 * fadeGain) * fadeGain * fadeGain;
    if (driveSetting.changed(activeDistType, dist.current, distTone.current, distMix.current))
        drive[0].set(activeDistType, dist.current, distTone.current, distMix.current);
    if (stereo)
        drive[1].set(activeDistType, dist.current, distTone.current, distMix.current);

    // What the frames read of the oscillators.
    f.shape1 = osc1Shape.current;
    f.pw = osc1PulseWidth.current;
    f.level1 = osc1Level.current;
    f.shape2 = osc2Shape.current;
    f.level2 = osc2Level.current;
    f.runOsc2 = f.beta != 0.0 || f.level2 > 0.0;
    return f;
}

template <class Path>
double BassVoice::renderFrames(Path, Frames& f) noexcept
{
    const int segment1 = morphSegment(f.shape1);
    // The paired oscillators need increments in (0, 0.25).
    f.pairs = f.count >= 2;
    for (int k = f.count; k <= maxUnison; ++k)
        f.dtk[k] = 0.0; // lanes beyond the stack
    for (int k = 0; k < f.count; ++k)
    {
        f.dtk[k] = unisonRatio[k] * f.dt;
        f.pairs = f.pairs && f.dtk[k] > 0.0 && f.dtk[k] < 0.25;
    }
    return withSegment(segment1, [&](auto segment) { return framesFor<Path, segment>(Path{}, f); });
}


__attribute__((always_inline)) inline void BassVoice::parkAndGuard(double peak) noexcept
{
    if (parking.step(ampEnvelope.stage != AdsrEnvelope::idle, peak))
        park();

    // A non-finite filter state restarts the voice, and its block becomes
    // silence. Only a stereo block runs the right filter, and the last one
    // left it finite (or reset), so a mono block checks the left.
    if (!filters[0].finite() || (stereo && !filters[1].finite()))
    {
        resetState();
        for (int j = 0; j < osFactor; ++j)
            bufferL[j] = bufferR[j] = 0.0;
    }
}

template <class Path>
__attribute__((always_inline)) inline void BassVoice::decimate(Path, Decimator& left, Decimator& right, double& outL, double& outR) noexcept
{
    // The right decimator starts as a copy of the left one and, once the
    // voice is mono again, is fed the left signal for a short tail so the
    // two paths converge without a step.
    if (stereo)
    {
        if (!rightActive)
        {
            right = left;
            rightActive = true;
        }
        monoTail = monoTailLength;
        outL = left.process(Path{}, bufferL);
        outR = right.process(Path{}, bufferR);
        return;
    }
    if (rightActive && monoTail > 0)
    {
        for (int j = 0; j < osFactor; ++j)
            bufferR[j] = bufferL[j];
        outL = left.process(Path{}, bufferL);
        outR = right.process(Path{}, bufferR);
        if (--monoTail <= 0)
            rightActive = false;
        return;
    }
    rightActive = false;
    outL = left.process(Path{}, bufferL);
    outR = outL;
}

template <class Path>
void BassVoice::renderActive(Path, Decimator& left, Decimator& right, double& outL, double& outR,
                             FrameHook* between) noexcept
{
    stepChangeFade();
    Frames f = stepModulation(Path{});
    f.between = between;
    const double peak = renderFrames(Path{}, f);
    gRunning = f.gTarget;
    amp = f.ampTarget;
    fadeShape = f.ease;
    parkAndGuard(peak);
    decimate(Path{}, left, right, outL, outR);
}

template void BassVoice::renderSample(PlainPath, Decimator&, Decimator&, int&, double&, double&, FrameHook*) noexcept;
template void BassVoice::stepSilent(PlainPath, int) noexcept;
template void BassVoice::applyDeferredLfo(PlainPath) noexcept;
#if QVP_HAS_AVX2_PATH
template void BassVoice::renderSample(Avx2Path, Decimator&, Decimator&, int&, double&, double&, FrameHook*) noexcept;
template void BassVoice::stepSilent(Avx2Path, int) noexcept;
#endif

} // namespace qvp
