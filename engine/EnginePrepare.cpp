// Preparation for a host rate, the choice of oversampling and quality switching.
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace qvp
{
namespace
{
// Oversampled rate each quality needs at least: Eco, Standard, Studio.
constexpr double qualityTargets[Engine::numQualities] = {80000.0, 160000.0, 320000.0};

int clampQuality(int q) noexcept
{
    return std::clamp(q, 0, Engine::numQualities - 1);
}
} // namespace

// Returns the smallest power of two whose multiple of the host rate reaches the quality's target,
// capped at Decimator::maxFactor. At 48000 Hz, Standard needs 160000: factor 2 gives 96000, too
// low, and 4 gives 192000, so the result is 4 when 4 is below maxFactor. A host rate at or above
// the target gets 1.
int Engine::factorFor(double hostRate, int qualityIndex) noexcept
{
    const double target = qualityTargets[clampQuality(qualityIndex)];
    if (target <= hostRate)
        return 1;
    for (int factor = 2; factor < Decimator::maxFactor; factor *= 2)
        if (target <= factor * hostRate)
            return factor;
    return Decimator::maxFactor;
}

bool Engine::prepare(double newSampleRate, int maxSlice)
{
    // The negated test also turns away NaN; on failure nothing is changed.
    if (!(newSampleRate > 0.0 && newSampleRate <= maxSampleRate))
        return false;
    sampleRate = newSampleRate;
    // Decimators of every quality are prepared here, so a quality switch only has to clear the set
    // it uses.
    for (int q = 0; q < numQualities; ++q)
    {
        const int factor = factorFor(sampleRate, q);
        for (auto& d : decimators[static_cast<size_t>(q)])
            d.prepare(factor);
    }
    prepareChain(maxSlice);

    const double bendCoef = smoothingCoef(0.003, sampleRate);
    const double modCoef = smoothingCoef(0.02, sampleRate);
    for (int p = 0; p < numParts; ++p)
    {
        bendSmooth[p].coef = bendCoef;
        modSmooth[p].coef = modCoef;
    }
    // A 0..1 ramp at this step lasts 4 ms: 1/192 per sample at 48000 Hz.
    qualityFadeStep = 1.0 / (0.004 * sampleRate);

    prepared = true;
    // Runs after the rate and chain are set, since it derives osFactor and the voice rates from
    // sampleRate.
    applyQuality(quality);
    reset();
    return true;
}

void Engine::prepareChain(int maxSlice)
{
    chain.prepare(sampleRate);
    const size_t slice = static_cast<size_t>(std::max(maxSlice, 1));
    for (auto& buffer : partBuffers)
        buffer.assign(slice, 0.0f);
}

void Engine::applyQuality(int newQuality) noexcept
{
    leaveIdle();
    quality = clampQuality(newQuality);
    osFactor = factorFor(sampleRate, quality);
    // Studio, index 2, gets two solver iterations; the others get one.
    const int iterations = quality == 2 ? 2 : 1;

    acid.setRate(sampleRate, osFactor, iterations);
    bass.setRate(sampleRate, osFactor, iterations);
    sub.setRate(sampleRate, osFactor);
    for (bool& rests : voiceRestsOnRecord) // new rates: every voice takes its record again
        rests = false;

    if (!snapPending)
    {
        acid.setParams(params.acid);
        bass.setParams(params.bass);
        sub.setParams(params.sub);
    }

    for (auto& d : decimators[static_cast<size_t>(quality)])
        d.clear();

    for (int p = 0; p < numParts; ++p)
    {
        tailCountdown[p] = 0;
        // A part with a held key restarts its newest note at the new rate, non-legato, with the
        // last velocity.
        if (!held[p].empty())
            voiceOn(p, NoteList::noteOf(held[p].newest()), lastVelocity[p], false);
    }
    updateControllers();
}

} // namespace qvp
