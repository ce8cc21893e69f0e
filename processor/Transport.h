#pragma once

namespace qvp
{

// The host transport as one slice sees it.
struct Transport
{
    double bpm = 120.0; // beats per minute
    double ppq = 0.0;   // position of the slice's first sample in quarter notes, 0 when not given
    bool playing = false;
    bool ppqValid = false; // the host gave a finite musical position
};

} // namespace qvp
