#include "processor/BassLfoClock.h"

#include <algorithm>
#include <cmath>

namespace qvp
{

namespace
{
// The same xorshift step the voice uses when its phase wraps.
void drawRandom(LfoClock& clock) noexcept
{
    auto x = clock.rng;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    clock.rng = x;
    clock.random = (double)(int32_t)x / 2147483648.0;
}
} // namespace

void updateLfoClock(LfoClock& clock, double syncBeats, double rateHz, bool retrigger, double sampleRate,
                    const Transport& transport) noexcept
{
    if (syncBeats <= 0.0)
    {
        clock.increment = rateHz / sampleRate;
        clock.locked = false;
        return;
    }

    clock.increment = (std::max(transport.bpm, 1.0) / 60.0) / (sampleRate * syncBeats);

    if (retrigger || !transport.playing || !transport.ppqValid)
    {
        clock.locked = false;
        return;
    }

    const auto x = transport.ppq / syncBeats;
    auto target = x - std::floor(x);
    if (target >= 1.0)
        target = 0.0;

    const auto error = target - clock.phase;
    const auto wrapped = error - std::floor(error + 0.5);

    if (!clock.locked || std::abs(wrapped) > 0.0001)
    {
        // Going back by more than half a cycle means the host crossed into a
        // new cycle (or looped): the Random shape gets a fresh value.
        if (clock.phase - 0.5 > target)
            drawRandom(clock);
        clock.phase = target;
    }
    clock.locked = true;
}

} // namespace qvp
