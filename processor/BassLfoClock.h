#pragma once

#include "processor/Transport.h"

#include <cstdint>

namespace qvp
{

// The Bass LFO's clock fields as the processor sets them before each slice.
struct LfoClock
{
    double increment = 0.0; // phase step per base-rate sample, in cycles
    double phase = 0.0;     // 0 <= phase < 1
    double random = 0.0;    // value of the Random shape for the current cycle
    uint32_t rng = 0;       // xorshift state behind `random`
    bool locked = false;    // the phase follows the host position
};

// Sets the clock for one slice: free-running at `rateHz` when `syncBeats` is
// 0, at the synced rate otherwise, and locked to the host's musical position
// while a synced, non-retriggered LFO sees a playing transport with a valid
// position.
void updateLfoClock(LfoClock& clock, double syncBeats, double rateHz, bool retrigger, double sampleRate,
                    const Transport& transport) noexcept;

} // namespace qvp
