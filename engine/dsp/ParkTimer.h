#pragma once

namespace qvp
{

// When a released voice may stop rendering: a fixed time after its envelope
// has gone idle, or sooner once its output has stayed below 1e-6 for 64
// samples in a row. Stepped once per base-rate sample.
struct ParkTimer
{
    int countdown = 0; // samples left; above 0 the voice still renders
    int length = 24000;
    int silentCount = 0;

    bool running() const noexcept { return countdown > 0; }

    void clear() noexcept { countdown = silentCount = 0; }

    // sounding: the envelope is not idle; peak: the sample's largest output.
    // Returns true on the sample the voice parks.
    bool step(bool sounding, double peak) noexcept
    {
        if (sounding)
        {
            countdown = length;
            silentCount = 0;
            return false;
        }
        if (countdown <= 0)
            return false;
        --countdown;
        if (peak >= 1e-6)
            silentCount = 0;
        else if (silentCount++ > 63)
            countdown = 0;
        if (countdown > 0)
            return false;
        countdown = 0;
        return true;
    }
};

} // namespace qvp
