/*
 * Prepares and retunes the reverb: prepare sizes each ring from the host rate and the fixed
 * millisecond tables and ends with reset, which silences the state but clears the rings only when
 * they are marked dirty, as prepare and process do. set turns the parameters into smoother targets
 * and coefficients that process reads, rebuilding the tone and low-cut filters only when those
 * values change. On the first call and while idle, set snaps the smoothers so a new tail starts at
 * its settings instead of ramping.
 */
#include "engine/Reverb.h"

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
    preRing.allocate(static_cast<int>(0.16 * rate) + 16);
    for (size_t k = 0; k < numDiffusers; ++k)
    {
        // The A chain's diffusers are 5.7% longer than the B chain's, and each is at least 2
        // samples.
        diffDelayA[k] = std::max(static_cast<int>(diffMs[k] * 1.057 * 0.001 * rate), 2);
        diffDelayB[k] = std::max(static_cast<int>(diffMs[k] * 0.001 * rate), 2);
        diffA[k].allocate(diffDelayA[k] + 12);
        diffB[k].allocate(diffDelayB[k] + 12);
    }
    for (size_t i = 0; i < numLines; ++i)
        lines[i].allocate(static_cast<int>(1.75 * lineMs[i] * 0.001 * rate) + 72);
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
        for (auto& r : diffA)
            r.clear();
        for (auto& r : diffB)
            r.clear();
        for (auto& r : lines)
            r.clear();
        dirty = false;
    }
    dampState.fill(0.0);
    for (auto& hp : inHp)
        hp.clear();
    loopHpState.fill(0.0);
    lfoPhase = {0.0, 0.125, 0.25, 0.375};
    first = idle = true;
    quietCount = 0;
}

void Reverb::set(const ReverbParams& p) noexcept
{
    size.target = 0.45 + 1.25 * std::clamp(p.size, 0.0, 1.0);
    level.target = levelGain(p.level, dbToGainOrOff);
    preDelay.target = std::clamp(p.preDelay, 0.0, 0.15) * rate + 2.0;
    // A decay under 0.1 s becomes 0.114; otherwise the time is 1.14 times the decay, capped at 20
    // s: 1.6 gives 1.824.
    decayTime = p.decay < 0.1 ? 0.114 : 1.14 * std::min(p.decay, 20.0);

    if (p.tone != toneSet)
    {
        toneSet = p.tone;
        // Tone 0 damps from 900 Hz and tone 1 from about 16.5 kHz, never above 0.45 of the rate.
        const double fc = std::min(0.45 * rate, 900.0 * fastExp2(4.2 * p.tone));
        damp = 1.0 - std::exp(-2.0 * 3.14159265358979323846 * fc / rate);
    }

    if (p.lowCut != lowCutSet)
    {
        lowCutSet = p.lowCut;
        const double fc = std::min(std::max(p.lowCut, 20.0), 0.49 * rate);
        const double g = std::tan(3.14159265358979323846 * fc / rate);
        for (auto& hp : inHp)
            hp.setG(g);
        // The in-loop low cut sits at 35% of the input one, at least 20 Hz: 220 gives 77 Hz.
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

} // namespace qvp
