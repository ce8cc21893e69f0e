#include "engine/effects/Delay.h"

#include <algorithm>

namespace qvp
{

void Delay::prepare(double sampleRate)
{
    rate = sampleRate;
    const int size = ringSizeFor(static_cast<int>(4.0 * rate) + 16);
    ring.assign(static_cast<size_t>(size) * 2, 0.0f);
    mask = size - 1;
    pos = 0;
    validLimit = mask + 4;
    xfadeStep = 1.0 / (0.045 * rate);
    duckAttack = smoothingCoef(0.004, rate);
    duckRelease = smoothingCoef(0.18, rate);
    feedback.coef = level.coef = duck.coef = smoothingCoef(0.020, rate);
    pingPong.coef = smoothingCoef(0.010, rate);
    hpCoef = onePoleCoef(140.0, rate);
    toneSet = -1.0;
    dirty = false;
    written = 0;
    // Taps are at most trunc(4 s x rate) - 1 samples and the cubic read
    // reaches two further back.
    readSpan = std::min(static_cast<int>(4.0 * rate) + 3, size);
    // The rings are fresh (dirty is false): reset() only clears the state.
    reset();
}

void Delay::clearNewest(int count) noexcept
{
    // The count slots ending at pos, which may wrap round the ring's start;
    // two floats (left, right) per slot.
    const int start = pos - count + 1;
    if (start >= 0)
    {
        std::fill_n(ring.begin() + 2 * start, 2 * count, 0.0f);
    }
    else
    {
        std::fill_n(ring.begin(), 2 * (pos + 1), 0.0f);
        std::fill(ring.end() + 2 * start, ring.end(), 0.0f);
    }
}

void Delay::reset() noexcept
{
    if (dirty)
    {
        // Slots beyond the written ones are still zero, and slots older than
        // the longest tap are rewritten before any tap can reach them.
        const int count = std::min(written, readSpan);
        clearNewest(count);
        written = 0;
        dirty = false;
    }
    clearFilters();
    tapsAhead = false; // the ring may have been cleared under them
    xfade = 1.0;
    timeOld = timeCur = -1.0;
    duckEnv = 0.0;
    first = idle = true;
    silentCount = 0;
    validCount = allValid;
}

void Delay::set(const DelayParams& p) noexcept
{
    const double t = p.time < 0.001 ? 0.001 : std::min(p.time, 4.0);
    timeTarget = std::max(1.0, std::min(t * rate, static_cast<double>(mask - 4)) - 1.0);

    feedback.target = std::clamp(p.feedback, 0.0, 1.0);
    level.target = levelGain(p.level, dbToGainOrOff);
    duck.target = p.duck;
    pingPong.target = p.pingPong ? 1.0 : 0.0;
    smoothing = true;

    if (p.tone != toneSet)
    {
        toneSet = p.tone;
        double fc = std::min(0.45 * rate, 500.0 * fastExp2(5.2 * p.tone));
        if (fc < 0.01)
            fc = 0.01;
        toneCoef = onePoleCoef(fc, rate);
    }

    if (first || idle)
    {
        first = false;
        timeOld = timeCur = timeTarget;
        xfade = 1.0;
        feedback.snap();
        level.snap();
        duck.snap();
        pingPong.snap();
    }
}

} // namespace qvp
