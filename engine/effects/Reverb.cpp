/*
 * Sizes, clears and configures the reverb and binds its network to the plain and AVX2 lane widths.
 * prepare() allocates for the largest size and ends in reset(). set() turns parameters into
 * smoother targets and coefficients, and recomputes tone and low cut only when they change.
 */
#include "engine/effects/Reverb.h"

#include <algorithm>
#include <cmath>

namespace qvp
{
void Reverb::Ring::clear() noexcept
{
    std::fill(data.begin(), data.end(), 0.0f);
}

void Reverb::prepare(double sampleRate)
{
    rate = sampleRate;
    // Pre-delay reaches 0.15 s plus two samples; the extra 16 samples leave a margin for the cubic
    // read.
    preRing.allocate(static_cast<int>(0.16 * rate) + 16);
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        DiffuserPair& stage = diffusers[k];
        // Each stage's A diffuser is about 5.7 % longer than its B; the interleaved ring holds
        // both, hence twice the size.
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
    // -1 forces set() to recompute tone and low cut, and front() to recompute the line lengths and
    // gains.
    toneSet = lowCutSet = sizeSet = decaySet = -1.0;
    quietLimit = static_cast<int>(0.7 * rate);
    const double lfoHz[4] = {0.31, 0.3503, 0.3906, 0.4309};
    for (size_t j = 0; j < 4; ++j)
        lfoInc[j] = lfoHz[j] / rate;
    modDepth = 0.00022 * rate;
    // Makes reset() go through its full ring clear.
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
    // The modulated lines start an eighth of a cycle apart.
    lfoPhase = {0.0, 0.125, 0.25, 0.375};
    // The next set() snaps the smoothers.
    first = idle = true;
    readsAhead = false;
    quietCount = 0;
}

void Reverb::set(const ReverbParams& p) noexcept
{
    size.target = 0.45 + 1.25 * std::clamp(p.size, 0.0, 1.0);
    level.target = levelGain(p.level, dbToGainOrOff);
    // Pre-delay in samples, never below two.
    preDelay.target = std::clamp(p.preDelay, 0.0, 0.15) * rate + 2.0;
    // A decay below 0.1 is fixed at 0.114 s; otherwise it is 1.14 times the value, at most 22.8 s.
    decayTime = p.decay < 0.1 ? 0.114 : 1.14 * std::min(p.decay, 20.0);
    smoothing = true;

    if (p.tone != toneSet)
    {
        toneSet = p.tone;
        // Tone 0..1 spans 900 Hz to about 16.5 kHz, capped at 0.45 of the rate.
        const double fc = std::min(0.45 * rate, 900.0 * fastExp2(4.2 * p.tone));
        damp = 1.0 - std::exp(-2.0 * 3.14159265358979323846 * fc / rate);
    }

    if (p.lowCut != lowCutSet)
    {
        lowCutSet = p.lowCut;
        const double fc = std::min(std::max(p.lowCut, 20.0), 0.49 * rate);
        const double g = std::tan(3.14159265358979323846 * fc / rate);
        // Trapezoidal state-variable high-pass coefficients used by front(); the in-loop low cut
        // sits at 0.35 of the frequency, 20 Hz at least.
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
        // An idle or fresh reverb starts at its targets, and the line lengths are recomputed from
        // the snapped size.
        sizeSet = -1.0;
    }
}

// Two lines to a register on the plain path, four on the avx2 path: the
// same operations per line.
void Reverb::processNetwork(PlainPath, double inL, double inR, double& outL, double& outR) noexcept
{
    network<DoublePair>(inL, inR, outL, outR);
}

#if QVP_HAS_AVX2_PATH
QVP_AVX2_FUNCTION void Reverb::processNetwork(Avx2Path, double inL, double inR, double& outL, double& outR) noexcept
{
    network<DoubleQuad>(inL, inR, outL, outR);
}
#endif

} // namespace qvp
