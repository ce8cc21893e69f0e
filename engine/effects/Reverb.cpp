#include "engine/effects/Reverb.h"

#include <algorithm>
#include <cmath>

namespace qvp
{
namespace
{

// Damping low-pass, in-loop low cut and loop gain of two lines: stores
// their outputs.
inline void lineTailPair(__m128d r, __m128d damp, double* dampState, double* hpState, const double* hpCoef,
                         const double* gain, double* out) noexcept
{
    __m128d ds = _mm_load_pd(dampState);
    ds = _mm_add_pd(ds, _mm_mul_pd(_mm_sub_pd(r, ds), damp));
    _mm_store_pd(dampState, ds);
    // onePoleHighpass, per lane.
    const __m128d hs = _mm_load_pd(hpState);
    const __m128d v = _mm_mul_pd(_mm_sub_pd(ds, hs), _mm_load_pd(hpCoef));
    const __m128d low = _mm_add_pd(hs, v);
    _mm_store_pd(hpState, _mm_add_pd(low, v));
    _mm_store_pd(out, _mm_mul_pd(_mm_sub_pd(ds, low), _mm_load_pd(gain)));
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION inline void lineTailQuad(__m256d r, __m256d damp, double* dampState, double* hpState,
                                           const double* hpCoef, const double* gain, double* out) noexcept
{
    __m256d ds = _mm256_load_pd(dampState);
    ds = _mm256_add_pd(ds, _mm256_mul_pd(_mm256_sub_pd(r, ds), damp));
    _mm256_store_pd(dampState, ds);
    const __m256d hs = _mm256_load_pd(hpState);
    const __m256d v = _mm256_mul_pd(_mm256_sub_pd(ds, hs), _mm256_load_pd(hpCoef));
    const __m256d low = _mm256_add_pd(hs, v);
    _mm256_store_pd(hpState, _mm256_add_pd(low, v));
    _mm256_store_pd(out, _mm256_mul_pd(_mm256_sub_pd(ds, low), _mm256_load_pd(gain)));
}
#endif

} // namespace

void Reverb::Ring::clear() noexcept
{
    std::fill(data.begin(), data.end(), 0.0f);
}

void Reverb::prepare(double sampleRate)
{
    rate = sampleRate;
    preRing.allocate(static_cast<int>(0.16 * rate) + 16);
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        DiffuserPair& stage = diffusers[k];
        stage.delayA = std::max(static_cast<int>(diffMs[k] * 1.057 * 0.001 * rate), 2);
        stage.delayB = std::max(static_cast<int>(diffMs[k] * 0.001 * rate), 2);
        const int stageSize = ringSizeFor(std::max(stage.delayA, stage.delayB) + 12);
        stage.data.assign(static_cast<size_t>(stageSize) * 2, 0.0f);
        stage.mask = stageSize - 1;
        stage.pos = 0;
    }
    int longest = 0;
    for (size_t i = 0; i < numLines; ++i)
        longest = std::max(longest, static_cast<int>(1.75 * lineMs[i] * 0.001 * rate) + 72);
    const int lineSize = ringSizeFor(longest);
    lineData.assign(static_cast<size_t>(lineSize) * numLines, 0.0f);
    lineMask = lineSize - 1;
    linePos = 0;
    level.coef = smoothingCoef(0.020, rate);
    size.coef = smoothingCoef(0.250, rate);
    preDelay.coef = smoothingCoef(0.080, rate);
    toneSet = lowCutSet = sizeSet = decaySet = -1.0;
    quietLimit = static_cast<int>(0.7 * rate);
    const double lfoHz[4] = {0.31, 0.3503, 0.3906, 0.4309};
    for (size_t j = 0; j < 4; ++j)
        lfoInc[j] = lfoHz[j] / rate;
    modDepth = 0.00022 * rate;
    dirty = true;
    reset();
}

void Reverb::reset() noexcept
{
    if (dirty)
    {
        preRing.clear();
        for (auto& stage : diffusers)
            std::fill(stage.data.begin(), stage.data.end(), 0.0f);
        std::fill(lineData.begin(), lineData.end(), 0.0f);
        dirty = false;
    }
    dampState.fill(0.0);
    hpIc1.fill(0.0);
    hpIc2.fill(0.0);
    loopHpState.fill(0.0);
    lfoPhase = {0.0, 0.125, 0.25, 0.375};
    first = idle = true;
#if QVP_HAS_AVX2_PATH
    readsAhead = false;
#endif
    quietCount = 0;
}

void Reverb::set(const ReverbParams& p) noexcept
{
    size.target = 0.45 + 1.25 * std::clamp(p.size, 0.0, 1.0);
    level.target = levelGain(p.level, dbToGainOrOff);
    preDelay.target = std::clamp(p.preDelay, 0.0, 0.15) * rate + 2.0;
    decayTime = p.decay < 0.1 ? 0.114 : 1.14 * std::min(p.decay, 20.0);
    smoothing = true;

    if (p.tone != toneSet)
    {
        toneSet = p.tone;
        const double fc = std::min(0.45 * rate, 900.0 * fastExp2(4.2 * p.tone));
        damp = 1.0 - std::exp(-2.0 * 3.14159265358979323846 * fc / rate);
    }

    if (p.lowCut != lowCutSet)
    {
        lowCutSet = p.lowCut;
        const double fc = std::min(std::max(p.lowCut, 20.0), 0.49 * rate);
        const double g = std::tan(3.14159265358979323846 * fc / rate);
        hpA1 = 1.0 / (1.0 + g * (g + inputHpDamping));
        hpA2 = g * hpA1;
        hpA3 = g * hpA2;
        loopHpCoef.fill(onePoleCoef(std::max(0.35 * p.lowCut, 20.0), rate));
    }

    if (first || idle)
    {
        first = false;
        size.snap();
        level.snap();
        preDelay.snap();
        sizeSet = -1.0;
    }
}

// Two lines to an SSE2 register, modulated lines with modulated lines: the
// same operations per line as one at a time.
void Reverb::processPlain(double inL, double inR, double& outL, double& outR) noexcept
{
    const __m128d diffused = front(inL, inR);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d two = _mm_set1_pd(2.0);
    const __m128d depth = _mm_set1_pd(modDepth);
    const __m128d dampV = _mm_set1_pd(damp);
    const float* data = lineData.data();
    alignas(16) double o[numLines];
    for (size_t s = 0; s < numLines; s += 2)
    {
        __m128d delay = _mm_load_pd(lineSamples.data() + s);
        if (s < 4)
        {
            __m128d phase = _mm_add_pd(_mm_load_pd(lfoPhase.data() + s), _mm_load_pd(lfoInc.data() + s));
            phase = _mm_sub_pd(phase, _mm_and_pd(_mm_cmpge_pd(phase, one), one));
            _mm_store_pd(lfoPhase.data() + s, phase);
            delay = _mm_add_pd(delay, _mm_mul_pd(depth, sinTwoPiPair(phase)));
        }
        delay = _mm_max_pd(two, delay);
        const int ring = static_cast<int>(s);
        lineTailPair(ringReadCubicLanes<numLines, DoublePair>(data, lineMask, linePos, IntQuad{ring, ring + 1}, delay),
                     dampV, dampState.data() + s, loopHpState.data() + s, loopHpCoef.data() + s,
                     lineGain.data() + s, o + s);
    }
    finish(o, writeLines(o, diffused), inL, inR, outL, outR);
}

#if QVP_HAS_AVX2_PATH
// Four lines to a register: the modulated ones, then their neighbours.
QVP_AVX2_FUNCTION void Reverb::processWide(double inL, double inR, double& outL, double& outR) noexcept
{
    const __m128d diffused = front(inL, inR);
    const __m256d dampV = _mm256_set1_pd(damp);
    const __m256d phase = nextLfoPhase(_mm256_load_pd(lfoPhase.data()));
    _mm256_store_pd(lfoPhase.data(), phase);
    __m256d modulatedLines, fixedLines;
    if (readsAhead)
    {
        modulatedLines = aheadModulated;
        fixedLines = aheadFixed;
    }
    else
    {
        readLinesWide(phase, linePos, modulatedLines, fixedLines);
    }
    alignas(32) double o[numLines];
    lineTailQuad(modulatedLines, dampV, dampState.data(), loopHpState.data(), loopHpCoef.data(), lineGain.data(), o);
    lineTailQuad(fixedLines, dampV, dampState.data() + 4, loopHpState.data() + 4, loopHpCoef.data() + 4,
                 lineGain.data() + 4, o + 4);
    // The new samples four lines at a time: the same operations per line as
    // writeLines, and the loudest found lane by lane.
    const double mix = lineMix(o);
    const double dA = _mm_cvtsd_f64(diffused);
    const double dB = _mm_cvtsd_f64(_mm_unpackhi_pd(diffused, diffused));
    const double ea = 0.5 * dA, eb = 0.5 * dB;
    const __m256d mixV = _mm256_set1_pd(mix);
    const __m256d signBits = _mm256_set1_pd(-0.0);
    const __m256d wA =
        _mm256_add_pd(_mm256_sub_pd(_mm256_load_pd(o), mixV), _mm256_setr_pd(ea, -ea, ea, -ea));
    const __m256d wB =
        _mm256_add_pd(_mm256_sub_pd(_mm256_load_pd(o + 4), mixV), _mm256_setr_pd(eb, -eb, eb, -eb));
    linePos = (linePos + 1) & lineMask;
    float* slot = lineData.data() + static_cast<size_t>(linePos) * numLines;
    _mm_storeu_ps(slot, _mm256_cvtpd_ps(wA));
    _mm_storeu_ps(slot + 4, _mm256_cvtpd_ps(wB));
    // max_pd(a, b) is a > b ? a : b, as in writeLines.
    __m256d loud = _mm256_set1_pd(std::fabs(dA) + std::fabs(dB));
    loud = _mm256_max_pd(_mm256_andnot_pd(signBits, wA), loud);
    loud = _mm256_max_pd(_mm256_andnot_pd(signBits, wB), loud);
    const __m128d half = _mm_max_pd(_mm256_extractf128_pd(loud, 1), _mm256_castpd256_pd128(loud));
    const double loudest = _mm_cvtsd_f64(_mm_max_sd(_mm_unpackhi_pd(half, half), half));
    finish(o, loudest, inL, inR, outL, outR);

    // The next sample's line reads now: they take samples written before
    // this one (every line is at least two samples long) at the phase the
    // next call steps to, so their gathers and the sine do not hold up the
    // rest of the chain in the next sample. A change of size drops them; an
    // idle reverb makes none.
    readsAhead = !idle;
    if (readsAhead)
    {
        readLinesWide(nextLfoPhase(phase), linePos, aheadModulated, aheadFixed);
    }
}

QVP_AVX2_FUNCTION inline __m256d Reverb::nextLfoPhase(__m256d phase) const noexcept
{
    const __m256d one = _mm256_set1_pd(1.0);
    phase = _mm256_add_pd(phase, _mm256_load_pd(lfoInc.data()));
    return _mm256_sub_pd(phase, _mm256_and_pd(_mm256_cmp_pd(phase, one, _CMP_GE_OQ), one));
}

QVP_AVX2_FUNCTION __attribute__((always_inline)) inline void Reverb::readLinesWide(__m256d phase, int at, __m256d& modulatedLines,
                                                     __m256d& fixedLines) const noexcept
{
    const __m256d two = _mm256_set1_pd(2.0);
    const __m256d modulated =
        _mm256_max_pd(two, _mm256_add_pd(_mm256_load_pd(lineSamples.data()),
                                         _mm256_mul_pd(_mm256_set1_pd(modDepth), sinTwoPiQuad(phase))));
    const __m256d fixed = _mm256_max_pd(two, _mm256_load_pd(lineSamples.data() + 4));
    const float* data = lineData.data();
    modulatedLines = ringReadCubicLanes<numLines, DoubleQuad>(data, lineMask, at, IntQuad{0, 1, 2, 3}, modulated);
    fixedLines = ringReadCubicLanes<numLines, DoubleQuad>(data, lineMask, at, IntQuad{4, 5, 6, 7}, fixed);
}
#endif

} // namespace qvp
