#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/dsp/RingRead.h"
#include "engine/simd/SimdPath.h"
#include "engine/dsp/SinePoly.h"
#include "engine/simd/Vector.h"

#include <array>
#include <cmath>
#include <vector>

namespace qvp
{

// Stereo reverb: input low cut, pre-delay on the mid signal, two chains of
// four allpass diffusers for mid + side and mid − side, then an eight-line
// feedback delay network with Householder mixing, per-line damping and an
// in-loop low cut; four lines are slowly modulated. Line lengths follow the
// size, loop gains the decay time. Switches itself off 0.7 s after input and
// network have fallen silent.
class Reverb
{
  public:
    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;
    static constexpr double inputHpDamping = 1.4144271570014144; // Q = 0.707

    // Sizes every ring for the largest size: the only allocation.
    void prepare(double sampleRate);

    // Silences the tail; the rings are only cleared when they hold data.
    void reset() noexcept;

    void set(const ReverbParams& p) noexcept;

    // One host-rate sample. sendAcid and sendBass are the smoothed reverb
    // sends, acid and bassL/bassR the parts after the strips, delayL/delayR
    // the delay's output.
    template <class Path>
    inline void process(Path, double sendAcid, double acid, double sendBass, double bassL, double bassR,
                        double delayL, double delayR, double& outL, double& outR) noexcept;

    // Reads the lines one sample ahead (the default); tests turn it off to
    // check the shortcut against reads made in turn.
    bool readAhead = true;

    bool isIdle() const noexcept { return idle; }
    bool isDirty() const noexcept { return dirty; }
    // Effective decay time (60 dB) in seconds and the loop gain of line i.
    double decaySeconds() const noexcept { return decayTime; }
    double loopGain(int i) const noexcept { return lineGain[slotOf(i)]; }
    double lineLength(int i) const noexcept { return lineSamples[slotOf(i)]; }

    static constexpr std::array<double, numDiffusers> diffMs{4.77, 3.59, 12.73, 9.31};
    static constexpr std::array<double, numLines> lineMs{31.7, 37.9, 41.3, 47.1, 53.9, 59.3, 67.1, 73.7};

  private:
    // Per-line state is kept in slot order: the four modulated lines (0, 2,
    // 4, 6) first, then their neighbours (1, 3, 5, 7), so a register of two
    // or four lanes holds lines of one kind.
    static constexpr size_t slotOf(int line) noexcept
    {
        return static_cast<size_t>((line & 1) != 0 ? 4 + line / 2 : line / 2);
    }

    struct Ring
    {
        std::vector<float> data;
        int mask = 0;
        int pos = 0;

        void allocate(int minSize)
        {
            const int size = ringSizeFor(minSize);
            data.assign(static_cast<size_t>(size), 0.0f);
            mask = size - 1;
            pos = 0;
        }
        void clear() noexcept;
        void push(float v) noexcept
        {
            pos = (pos + 1) & mask;
            data[static_cast<size_t>(pos)] = v;
        }
        double read(double delay) const noexcept { return ringReadCubic(data.data(), mask, pos, delay); }
    };

    // The A and B diffusers of one stage in one ring, interleaved (A at even
    // indices): both are pushed on every sample.
    struct DiffuserPair
    {
        std::vector<float> data;
        int mask = 0;
        int pos = 0;
        int delayA = 2, delayB = 2;

        // One allpass step of both, A in the low lane.
        DoublePair step(DoublePair x) noexcept
        {
            const float* d = data.data();
            const DoublePair z{d[static_cast<size_t>(((pos + 1 - delayA) & mask) * 2)],
                               d[static_cast<size_t>(((pos + 1 - delayB) & mask) * 2 + 1)]};
            const DoublePair w = x - 0.62 * z;
            pos = (pos + 1) & mask;
            simd::storeFloats(data.data() + static_cast<size_t>(pos) * 2, w);
            return z + 0.62 * w;
        }
    };

    // Everything up to the line network: returns the diffused pair (A low).
    inline DoublePair front(double inL, double inR) noexcept;
    // The line network, V wide: the lines' reads (made one sample ahead
    // while the reverb sounds, so their gathers and the sine do not hold up
    // the rest of the chain), damping, low cut and loop gain, the
    // Householder mix, the lines' new samples and the outputs.
    template <class V>
    QVP_KERNEL void network(double inL, double inR, double& outL, double& outR) noexcept;
    // The four LFO phases one sample after `phase`.
    template <class V>
    QVP_KERNEL void advanceLfo(V (&phase)[4 / laneCount<V>]) const noexcept;
    // The eight lines' reads, in slot order, at the LFO phases `phase` with
    // the newest sample at `at`.
    template <class V>
    QVP_KERNEL void readLines(const V (&phase)[4 / laneCount<V>], int at,
                              V (&reads)[numLines / laneCount<V>]) const noexcept;
    // The sum of the line outputs o (in slot order), in line order, over 4.
    static inline double lineMix(const double* o) noexcept;
    inline void finish(const double* o, double loudest, double inL, double inR, double& outL,
                       double& outR) noexcept;
    void processNetwork(PlainPath, double inL, double inR, double& outL, double& outR) noexcept;
#if QVP_HAS_AVX2_PATH
    QVP_AVX2_FUNCTION void processNetwork(Avx2Path, double inL, double inR, double& outL, double& outR) noexcept;
#endif
    // The next sample's line reads, made by network().
    bool readsAhead = false;
    alignas(32) std::array<double, numLines> aheadReads{};

    double rate = 48000.0;
    double decayTime = 0.114;
    double damp = 1.0;
    double toneSet = -1.0, lowCutSet = -1.0, sizeSet = -1.0, decaySet = -1.0;
    double modDepth = 0.0;
    alignas(32) std::array<double, 4> lfoPhase{};
    alignas(32) std::array<double, 4> lfoInc{};
    int quietCount = 0;
    int quietLimit = 0;
    bool first = true;
    bool idle = true;
    bool dirty = false;
    bool smoothing = true; // some smoother has not reached its target
    Ring preRing;
    std::array<DiffuserPair, numDiffusers> diffusers;
    // The eight lines in one ring, interleaved in slot order: all are pushed
    // on every sample.
    std::vector<float> lineData;
    int lineMask = 0;
    int linePos = 0;
    alignas(32) std::array<double, numLines> lineSamples{};
    alignas(32) std::array<double, numLines> lineGain{};
    alignas(32) std::array<double, numLines> dampState{};
    alignas(32) std::array<double, numLines> loopHpCoef{};
    alignas(32) std::array<double, numLines> loopHpState{};
    // The input low cut, left and right: one set of coefficients.
    double hpA1 = 1.0, hpA2 = 0.0, hpA3 = 0.0;
    alignas(16) std::array<double, 2> hpIc1{}, hpIc2{};
    Smoother level, size, preDelay;
    LastValue levelGain;
};

template <class Path>
inline void Reverb::process(Path, double sendAcid, double acid, double sendBass, double bassL, double bassR,
                            double delayL, double delayR, double& outL, double& outR) noexcept
{
    const double delaySend = 0.35 * (sendAcid > sendBass ? sendAcid : sendBass);
    const double inL = sendAcid * acid + sendBass * bassL + delaySend * delayL;
    const double inR = sendAcid * acid + sendBass * bassR + delaySend * delayR;
    if (staysIdle(idle, quietCount, inL, inR))
    {
        outL = outR = 0.0;
        return;
    }
    processNetwork(Path{}, inL, inR, outL, outR);
}

inline DoublePair Reverb::front(double inL, double inR) noexcept
{
    // Settled smoothers stay put until the next set().
    if (smoothing)
    {
        size.step();
        preDelay.step();
        level.step();
        smoothing = !(size.settled() && preDelay.settled() && level.settled());
    }
    const double sz = size.current;
    if (sz != sizeSet || decayTime != decaySet)
    {
        sizeSet = sz;
        decaySet = decayTime;
        for (int i = 0; i < numLines; ++i)
        {
            const double seconds = lineMs[static_cast<size_t>(i)] * sz * 0.001;
            lineSamples[slotOf(i)] = seconds * rate;
            lineGain[slotOf(i)] = std::pow(10.0, -3.0 * seconds / decayTime);
        }
        readsAhead = false; // made with the old lengths
    }

    // Input low cut (a trapezoidal state-variable high-pass), left and right
    // in two lanes.
    const DoublePair x{inL, inR};
    const DoublePair ic1 = simd::load<DoublePair>(hpIc1.data());
    const DoublePair ic2 = simd::load<DoublePair>(hpIc2.data());
    const DoublePair dx = x - ic2;
    const DoublePair band = hpA1 * ic1 + hpA2 * dx;
    const DoublePair low = (ic2 + hpA2 * ic1) + hpA3 * dx;
    simd::store(hpIc1.data(), 2.0 * band - ic1);
    simd::store(hpIc2.data(), 2.0 * low - ic2);
    const DoublePair hp = (x - inputHpDamping * band) - low;
    const double hL = hp[0];
    const double hR = hp[1];

    preRing.push(static_cast<float>(0.5 * (hL + hR)));
    const double side = 0.5 * (hL - hR);
    const double pd = preRing.read(preDelay.current);

    DoublePair ab{pd + side, pd - side};
    for (auto& stage : diffusers)
        ab = stage.step(ab);
    return ab;
}

inline double Reverb::lineMix(const double* o) noexcept
{
    // The sum in line order.
    double sum = 0.0;
    for (int i = 0; i < numLines; ++i)
        sum += o[slotOf(i)];
    return 0.25 * sum;
}

template <class V>
QVP_KERNEL void Reverb::advanceLfo(V (&phase)[4 / laneCount<V>]) const noexcept
{
#pragma GCC unroll 4
    for (int r = 0; r < 4 / laneCount<V>; ++r)
    {
        const V p = phase[r] + simd::load<V>(lfoInc.data() + r * laneCount<V>);
        phase[r] = p - simd::select<V>(p >= 1.0, simd::broadcast<V>(1.0), simd::broadcast<V>(0.0));
    }
}

template <class V>
QVP_KERNEL void Reverb::readLines(const V (&phase)[4 / laneCount<V>], int at,
                                  V (&reads)[numLines / laneCount<V>]) const noexcept
{
    // Modulated lines with modulated lines (slots 0-3), then their neighbours.
    constexpr int lanes = laneCount<V>;
    const V two = simd::broadcast<V>(2.0);
#pragma GCC unroll 4
    for (int r = 0; r < numLines / lanes; ++r)
    {
        const int s = r * lanes;
        V delay = simd::load<V>(lineSamples.data() + s);
        if (s < 4)
            delay += modDepth * sinTwoPi(phase[r]);
        delay = simd::max(two, delay);
        reads[r] = ringReadCubicLanes<numLines, V>(lineData.data(), lineMask, at, IntQuad{s, s + 1, s + 2, s + 3},
                                                   delay);
    }
}

template <class V>
QVP_KERNEL void Reverb::network(double inL, double inR, double& outL, double& outR) noexcept
{
    constexpr int lanes = laneCount<V>, regs = numLines / lanes;
    const DoublePair diffused = front(inL, inR);
    V phase[4 / lanes];
    for (int r = 0; r < 4 / lanes; ++r)
        phase[r] = simd::load<V>(lfoPhase.data() + r * lanes);
    advanceLfo<V>(phase);
    for (int r = 0; r < 4 / lanes; ++r)
        simd::store(lfoPhase.data() + r * lanes, phase[r]);
    V reads[regs];
    if (readsAhead)
        for (int r = 0; r < regs; ++r)
            reads[r] = simd::load<V>(aheadReads.data() + r * lanes);
    else
        readLines<V>(phase, linePos, reads);

    // Damping low-pass, in-loop low cut (onePoleHighpass) and loop gain.
    alignas(32) double o[numLines];
#pragma GCC unroll 4
    for (int s = 0; s < numLines; s += lanes)
    {
        const V r = reads[s / lanes];
        V ds = simd::load<V>(dampState.data() + s);
        ds = ds + (r - ds) * damp;
        simd::store(dampState.data() + s, ds);
        const V hs = simd::load<V>(loopHpState.data() + s);
        const V v = (ds - hs) * simd::load<V>(loopHpCoef.data() + s);
        const V low = hs + v;
        simd::store(loopHpState.data() + s, low + v);
        simd::store(o + s, (ds - low) * simd::load<V>(lineGain.data() + s));
    }

    // The lines' new samples: the diffused input enters with the signs + A,
    // + B, − A, − B, repeated: slots 0-3 (lines 0, 2, 4, 6) take + A, − A,
    // slots 4-7 + B, − B. The loudest of them and of the input counts
    // towards silence.
    const double mix = lineMix(o);
    const double ea = 0.5 * diffused[0], eb = 0.5 * diffused[1];
    V loud = simd::broadcast<V>(std::fabs(diffused[0]) + std::fabs(diffused[1]));
    linePos = (linePos + 1) & lineMask;
    float* slot = lineData.data() + static_cast<size_t>(linePos) * numLines;
#pragma GCC unroll 4
    for (int s = 0; s < numLines; s += lanes)
    {
        const V w = (simd::load<V>(o + s) - mix) + simd::alternating<V>(s < 4 ? ea : eb);
        simd::storeFloats(slot + s, w);
        const V aw = simd::abs(w);
        loud = simd::max(aw, loud);
    }
    double loudest = loud[0];
    for (int k = 1; k < lanes; ++k)
        loudest = simd::max(loud[k], loudest);
    finish(o, loudest, inL, inR, outL, outR);

    // The next sample's reads take samples written before it (every line
    // is at least two samples long). A change of size drops them; an idle
    // reverb makes none.
    readsAhead = readAhead && !idle;
    if (readsAhead)
    {
        advanceLfo<V>(phase);
        readLines<V>(phase, linePos, reads);
        for (int r = 0; r < regs; ++r)
            simd::store(aheadReads.data() + r * lanes, reads[r]);
    }
}

inline void Reverb::finish(const double* o, double loudest, double inL, double inR, double& outL,
                           double& outR) noexcept
{
    dirty = true;
    const double gain = level.current * 0.62;
    const double o0 = o[0], o1 = o[4], o2 = o[1], o3 = o[5], o4 = o[2], o5 = o[6], o6 = o[3], o7 = o[7];
    outL = (o0 - o2 + o4 - o6 + 0.35 * (o1 + o5)) * gain;
    outR = (o1 - o3 + o5 - o7 + 0.35 * (o2 + o6)) * gain;

    if (loudest < 1e-8 && std::fabs(inL) + std::fabs(inR) <= 1e-9)
    {
        if (quietCount++ >= quietLimit)
        {
            idle = true;
            dampState.fill(0.0);
        }
    }
    else
    {
        quietCount = 0;
    }
}

} // namespace qvp
