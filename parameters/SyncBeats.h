#pragma once

#include <array>

namespace qvp
{

// Tempo-sync lengths in quarter-note beats, indexed by the sync choice of
// "d_sync" (0..11) and "b_lfo_sync" (0..14). Index 0 is "Free": not synced.
inline constexpr std::array<double, 15> syncBeats{
    0.0,       // Free
    1.0 / 8.0, // 1/32
    1.0 / 6.0, // 1/16 T
    1.0 / 4.0, // 1/16
    3.0 / 8.0, // 1/16 D
    1.0 / 3.0, // 1/8 T
    1.0 / 2.0, // 1/8
    3.0 / 4.0, // 1/8 D
    2.0 / 3.0, // 1/4 T
    1.0,       // 1/4
    3.0 / 2.0, // 1/4 D
    2.0,       // 1/2
    4.0,       // 1 Bar
    8.0,       // 2 Bars
    16.0,      // 4 Bars
};

} // namespace qvp
