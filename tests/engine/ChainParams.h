#pragma once

#include "engine/EngineParams.h"

namespace qvp::test
{

// Every part on (or, with partsOn false, off) at 0 dB with no low cut and no
// sends, no chorus, mono-below or glue, output 0 dB, limiter off: the effects
// chain passes the mix through, only delayed by its look-ahead.
inline EngineParams neutralParams(bool partsOn = true)
{
    EngineParams p;
    for (auto& part : p.parts)
        part = PartParams{partsOn, 0, 0.0, 20.0, 0.0, 0.0};
    p.bass.chorus = 0.0;
    p.master = MasterParams{20.0, 0.0, 0.0, false, 0.0};
    return p;
}

} // namespace qvp::test
