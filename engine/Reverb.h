#pragma once

#include "engine/DspMath.h"
#include "engine/EngineParams.h"
#include "engine/LinearSvf.h"
#include "engine/RingRead.h"
#include "engine/SinePoly.h"

#include <array>
#include <emmintrin.h>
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

    // Sizes every ring for the largest size: the only allocation.
    void prepare(double sampleRate);

    // Silences the tail; the rings are only cleared when they hold data.
    void reset() noexcept;

    void set(const ReverbParams& p) noexcept;

    // One host-rate sample. sendAcid and sendBass are the smoothed reverb
    // sends, acid and bassL/bassR the parts after the strips, delayL/delayR
    // the delay's output.
    inline void process(double sendAcid, double acid, double sendBass, double bassL, double bassR, double delayL,
                        double delayR, double& outL, double& outR) noexcept;

    bool isIdle() const noexcept { return idle; }
    bool isDirty() const noexcept { return dirty; }
    // Effective decay time (60 dB) in seconds and the loop gain of line i.
    double decaySeconds() const noexcept { return decayTime; }
    double loopGain(int i) const noexcept { return lineGain[static_cast<size_t>(i)]; }
    double lineLength(int i) const noexcept { return lineSamples[static_cast<size_t>(i)]; }

    static constexpr std::array<double, numDiffusers> diffMs{4.77, 3.59, 12.73, 9.31};
    static constexpr std::array<double, numLines> lineMs{31.7, 37.9, 41.3, 47.1, 53.9, 59.3, 67.1, 73.7};

private:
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
        // read() of this ring and another one at once, one per lane: the same
        // operations per lane.
        __m128d readPair(const Ring& other, double delay, double otherDelay) const noexcept
        {
            const int i = static_cast<int>(delay);
            const int k = static_cast<int>(otherDelay);
            const float* a = data.data();
            const float* b = other.data.data();
            const int m = mask, n = other.mask, p = pos, q = other.pos;
            const __m128d f = _mm_sub_pd(_mm_set_pd(otherDelay, delay), _mm_set_pd(k, i));
            const __m128d ym = _mm_set_pd(b[(q - k + 1) & n], a[(p - i + 1) & m]);
            const __m128d y0 = _mm_set_pd(b[(q - k) & n], a[(p - i) & m]);
            const __m128d y1 = _mm_set_pd(b[(q - k - 1) & n], a[(p - i - 1) & m]);
            const __m128d y2 = _mm_set_pd(b[(q - k - 2) & n], a[(p - i - 2) & m]);
            const __m128d half = _mm_set1_pd(0.5);
            const __m128d c1 = _mm_mul_pd(half, _mm_sub_pd(y1, ym));
            const __m128d c2 = _mm_sub_pd(
                _mm_add_pd(_mm_sub_pd(ym, _mm_mul_pd(_mm_set1_pd(2.5), y0)), _mm_mul_pd(_mm_set1_pd(2.0), y1)),
                _mm_mul_pd(half, y2));
            const __m128d c3 =
                _mm_add_pd(_mm_mul_pd(_mm_set1_pd(1.5), _mm_sub_pd(y0, y1)), _mm_mul_pd(half, _mm_sub_pd(y2, ym)));
            return _mm_add_pd(y0, _mm_mul_pd(f, _mm_add_pd(c1, _mm_mul_pd(f, _mm_add_pd(c2, _mm_mul_pd(f, c3))))));
        }
    };

    static double allpass(Ring& r, int delay, double x) noexcept
    {
        const double z = r.data[static_cast<size_t>((r.pos + 1 - delay) & r.mask)];
        const double w = x - 0.62 * z;
        r.push(static_cast<float>(w));
        return z + 0.62 * w;
    }

    double rate = 48000.0;
    double decayTime = 0.114;
    double damp = 1.0;
    double toneSet = -1.0, lowCutSet = -1.0, sizeSet = -1.0, decaySet = -1.0;
    double modDepth = 0.0;
    std::array<double, 4> lfoPhase{};
    std::array<double, 4> lfoInc{};
    int quietCount = 0;
    int quietLimit = 0;
    bool first = true;
    bool idle = true;
    bool dirty = false;
    Ring preRing;
    std::array<Ring, numDiffusers> diffA, diffB;
    std::array<Ring, numLines> lines;
    std::array<int, numDiffusers> diffDelayA{}, diffDelayB{};
    std::array<double, numLines> lineSamples{};
    std::array<double, numLines> lineGain{};
    std::array<double, numLines> dampState{};
    std::array<LinearSvf, 2> inHp{LinearSvf(1.4144271570014144), LinearSvf(1.4144271570014144)};
    std::array<double, numLines> loopHpCoef{}, loopHpState{};
    Smoother level, size, preDelay;
    LastValue levelGain;
};

inline void Reverb::process(double sendAcid, double acid, double sendBass, double bassL, double bassR, double delayL,
                            double delayR, double& outL, double& outR) noexcept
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

    const double sz = size.step();
    if (sz != sizeSet || decayTime != decaySet)
    {
        sizeSet = sz;
        decaySet = decayTime;
        for (size_t i = 0; i < numLines; ++i)
        {
            const double seconds = lineMs[i] * sz * 0.001;
            lineSamples[i] = seconds * rate;
            lineGain[i] = std::pow(10.0, -3.0 * seconds / decayTime);
        }
    }

    const double hL = inHp[0].highpass(inL);
    const double hR = inHp[1].highpass(inR);
    preRing.push(static_cast<float>(0.5 * (hL + hR)));
    const double side = 0.5 * (hL - hR);
    const double pd = preRing.read(preDelay.step());

    double a = pd + side;
    double b = pd - side;
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        a = allpass(diffA[k], diffDelayA[k], a);
        b = allpass(diffB[k], diffDelayB[k], b);
    }
    const double dA = a, dB = b;

    // The lines two to an SSE2 register (a modulated line and its
    // neighbour): the same operations per line as one at a time, the sum
    // taken in line order.
    alignas(16) std::array<double, numLines> o;
    double sum = 0.0;
    const __m128d dampV = _mm_set1_pd(damp);
    for (size_t i = 0; i < numLines; i += 2)
    {
        const size_t j = i / 2;
        lfoPhase[j] += lfoInc[j];
        if (lfoPhase[j] >= 1.0)
            lfoPhase[j] -= 1.0;
        double d0 = lineSamples[i] + modDepth * sinTwoPi(lfoPhase[j]);
        double d1 = lineSamples[i + 1];
        if (d0 < 2.0)
            d0 = 2.0;
        if (d1 < 2.0)
            d1 = 2.0;
        const __m128d r = lines[i].readPair(lines[i + 1], d0, d1);
        __m128d ds = _mm_loadu_pd(dampState.data() + i);
        ds = _mm_add_pd(ds, _mm_mul_pd(_mm_sub_pd(r, ds), dampV));
        _mm_storeu_pd(dampState.data() + i, ds);
        // onePoleHighpass, per lane.
        const __m128d hs = _mm_loadu_pd(loopHpState.data() + i);
        const __m128d v = _mm_mul_pd(_mm_sub_pd(ds, hs), _mm_loadu_pd(loopHpCoef.data() + i));
        const __m128d low = _mm_add_pd(hs, v);
        _mm_storeu_pd(loopHpState.data() + i, _mm_add_pd(low, v));
        const __m128d ov = _mm_mul_pd(_mm_sub_pd(ds, low), _mm_loadu_pd(lineGain.data() + i));
        _mm_store_pd(o.data() + i, ov);
        sum += o[i];
        sum += o[i + 1];
    }

    const double mix = 0.25 * sum;
    const double ea = 0.5 * dA, eb = 0.5 * dB;
    // Diffused input enters with the signs + A, + B, − A, − B, repeated.
    const double feed[numLines] = {ea, eb, -ea, -eb, ea, eb, -ea, -eb};
    double loudest = std::fabs(dA) + std::fabs(dB);
    for (size_t i = 0; i < numLines; ++i)
    {
        const double w = o[i] - mix + feed[i];
        lines[i].push(static_cast<float>(w));
        const double aw = std::fabs(w);
        loudest = aw > loudest ? aw : loudest;
    }
    dirty = true;

    const double gain = level.step() * 0.62;
    outL = (o[0] - o[2] + o[4] - o[6] + 0.35 * (o[1] + o[5])) * gain;
    outR = (o[1] - o[3] + o[5] - o[7] + 0.35 * (o[2] + o[6])) * gain;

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
