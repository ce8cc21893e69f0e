#pragma once

#include "engine/dsp/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/dsp/RingRead.h"
#include "engine/simd/SimdPath.h"
#include "engine/dsp/SinePoly.h"
#include "engine/simd/Sse2.h"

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
        __m128d step(__m128d x) noexcept
        {
            const float* d = data.data();
            const __m128d z = _mm_set_pd(d[static_cast<size_t>(((pos + 1 - delayB) & mask) * 2 + 1)],
                                         d[static_cast<size_t>(((pos + 1 - delayA) & mask) * 2)]);
            const __m128d g = _mm_set1_pd(0.62);
            const __m128d w = _mm_sub_pd(x, _mm_mul_pd(g, z));
            pos = (pos + 1) & mask;
            _mm_storel_pi(reinterpret_cast<__m64*>(data.data() + static_cast<size_t>(pos) * 2),
                          _mm_cvtpd_ps(w));
            return _mm_add_pd(z, _mm_mul_pd(g, w));
        }
    };

    // Everything up to the line network: returns the diffused pair (A low).
    inline __m128d front(double inL, double inR) noexcept;
    // From the line outputs o (in slot order): the Householder mix; the
    // lines' new samples written (returns the loudest of them and the
    // diffused input); the outputs and the silence count.
    static inline double lineMix(const double* o) noexcept;
    inline double writeLines(const double* o, __m128d diffused) noexcept;
    inline void finish(const double* o, double loudest, double inL, double inR, double& outL,
                       double& outR) noexcept;
    void processPlain(double inL, double inR, double& outL, double& outR) noexcept;
#if QVP_HAS_AVX2_PATH
    QVP_AVX2_FUNCTION void processWide(double inL, double inR, double& outL, double& outR) noexcept;
    // The four LFO phases one sample after `phase`.
    QVP_AVX2_FUNCTION __m256d nextLfoPhase(__m256d phase) const noexcept;
    // The eight lines' reads at an LFO phase with the newest sample at `at`.
    QVP_AVX2_FUNCTION void readLinesWide(__m256d phase, int at, __m256d& modulatedLines,
                                         __m256d& fixedLines) const noexcept;
    // The next sample's line reads, made by processWide().
    bool readsAhead = false;
    __m256d aheadModulated{}, aheadFixed{};
#endif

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
    if (idle)
    {
        if (std::fabs(inL) + std::fabs(inR) <= 1e-9)
        {
            outL = outR = 0.0;
            return;
        }
        idle = false;
        quietCount = 0;
    }
#if QVP_HAS_AVX2_PATH
    if constexpr (Path::wide)
    {
        processWide(inL, inR, outL, outR);
        return;
    }
#endif
    processPlain(inL, inR, outL, outR);
}

inline __m128d Reverb::front(double inL, double inR) noexcept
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
#if QVP_HAS_AVX2_PATH
        readsAhead = false; // made with the old lengths
#endif
    }

    // Input low cut (a trapezoidal state-variable high-pass), left and right
    // in two lanes.
    const __m128d x = _mm_set_pd(inR, inL);
    const __m128d ic1 = _mm_load_pd(hpIc1.data());
    const __m128d ic2 = _mm_load_pd(hpIc2.data());
    const __m128d a1 = _mm_set1_pd(hpA1), a2 = _mm_set1_pd(hpA2), a3 = _mm_set1_pd(hpA3);
    const __m128d dx = _mm_sub_pd(x, ic2);
    const __m128d band = _mm_add_pd(_mm_mul_pd(a1, ic1), _mm_mul_pd(a2, dx));
    const __m128d low = _mm_add_pd(_mm_add_pd(ic2, _mm_mul_pd(a2, ic1)), _mm_mul_pd(a3, dx));
    const __m128d two = _mm_set1_pd(2.0);
    _mm_store_pd(hpIc1.data(), _mm_sub_pd(_mm_mul_pd(two, band), ic1));
    _mm_store_pd(hpIc2.data(), _mm_sub_pd(_mm_mul_pd(two, low), ic2));
    const __m128d hp = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(_mm_set1_pd(inputHpDamping), band)), low);
    const double hL = _mm_cvtsd_f64(hp);
    const double hR = _mm_cvtsd_f64(_mm_unpackhi_pd(hp, hp));

    preRing.push(static_cast<float>(0.5 * (hL + hR)));
    const double side = 0.5 * (hL - hR);
    const double pd = preRing.read(preDelay.current);

    __m128d ab = _mm_set_pd(pd - side, pd + side);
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

inline double Reverb::writeLines(const double* o, __m128d diffused) noexcept
{
    const double mix = lineMix(o);
    const double dA = _mm_cvtsd_f64(diffused);
    const double dB = _mm_cvtsd_f64(_mm_unpackhi_pd(diffused, diffused));
    const double ea = 0.5 * dA, eb = 0.5 * dB;
    // Diffused input enters with the signs + A, + B, − A, − B, repeated:
    // slots 0-3 (lines 0, 2, 4, 6) take + A, − A, slots 4-7 + B, − B.
    const double feed[numLines] = {ea, -ea, ea, -ea, eb, -eb, eb, -eb};
    double loudest = std::fabs(dA) + std::fabs(dB);
    linePos = (linePos + 1) & lineMask;
    float* slot = lineData.data() + static_cast<size_t>(linePos) * numLines;
    for (size_t s = 0; s < numLines; ++s)
    {
        const double w = o[s] - mix + feed[s];
        slot[s] = static_cast<float>(w);
        const double aw = std::fabs(w);
        loudest = aw > loudest ? aw : loudest;
    }
    return loudest;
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
