#pragma once

#include "engine/dsp/DspMath.h"

#include <cmath>

namespace qvp
{

// The sounding pitch of a monophonic voice and its exponential glide towards
// the newest key: a third of the glide time per time constant, so 95 % of
// the way after the glide time. Times are held in seconds; the coefficient
// is rebuilt when the time or the rate changes.
struct Glide
{
    double pitch = 36.0;  // sounding pitch, semitones
    double target = 36.0; // the newest key
    double coef = 1.0;
    double time = -1.0;   // the glide time coef was built for; -1 rebuilds it

    void setTime(double seconds, double sampleRate) noexcept
    {
        if (seconds == time)
            return;
        time = seconds;
        coef = seconds <= 0.0005 ? 1.0 : smoothingCoef(seconds / 3.0, sampleRate);
    }

    // After a rate change the next setTime() rebuilds the coefficient.
    void invalidate() noexcept { time = -1.0; }

    void reset() noexcept { pitch = target = 36.0; }

    // A key press. Returns whether it starts a new note: false for a key
    // pressed while another is held with legato on, which only glides. A new
    // note jumps to its key with legato on or as the first note ever, and
    // glides there from the last pitch otherwise.
    bool press(int note, bool overlapping, bool legato, bool played) noexcept
    {
        target = note;
        if (overlapping && legato)
            return false;
        if (legato || !played)
            pitch = note;
        return true;
    }

    void step() noexcept { pitch += (target - pitch) * coef; }

    // The step of a voice at rest, which lands exactly on its target.
    void stepIdle() noexcept
    {
        step();
        if (std::fabs(target - pitch) < 1e-6)
            pitch = target;
    }

    bool settled() const noexcept { return pitch == target; }
};

} // namespace qvp
