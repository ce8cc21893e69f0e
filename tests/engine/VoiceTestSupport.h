/*
 * Bundles the voice rigs and signal measures for the voice tests, and adds a zero-crossing pitch
 * estimator, the equal-tempered note frequency, and neutral Bass and Sub settings that tests start
 * from and then change.
 */
#pragma once

#include "tests/engine/VoiceRigs.h"
#include "tests/engine/FlushDenormals.h"
#include "tests/engine/SignalMeasures.h"

#include <cmath>
#include <vector>

namespace qvp::test
{

// Frequency from the upward zero crossings of x[from..], linearly interpolated.
inline double zeroCrossingHz(const std::vector<double>& x, size_t from, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < x.size(); ++i)
    {
        if (x[i - 1] < 0.0 && x[i] >= 0.0)
        {
            // The crossing point is found by linear interpolation between the two samples: x[i-1]
            // = -0.25 and x[i] = 0.75 give 0.25 / 1.0 = 0.25, so t = (i - 1) + 0.25.
            const double t = (i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (crossings == 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // With fewer than two crossings there is no full period to measure, so it returns 0. Otherwise
    // crossings - 1 periods span last - first samples: 5 crossings over 400 samples at 48000 Hz
    // give 4 * 48000 / 400 = 480 Hz.
    return crossings < 2 ? 0.0 : (crossings - 1) * rate / (last - first);
}

// Note 69 is 440 Hz, and each 12 notes double it, so note 57 gives 220 Hz.
inline double noteHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// A plain, clean Bass sound: one sine, filter wide open, no envelopes to
// speak of, no drive, no modulation.
inline BassParams plainBass()
{
    BassParams p;
    p.transpose = 0.0;
    p.osc1Shape = 0.0;
    p.osc1PulseWidth = 0.5;
    p.osc1Level = 0.3;
    p.unison = 1;
    p.detune = 0.0;
    p.width = 0.0;
    p.osc2Shape = 0.0;
    p.osc2Transpose = 0.0;
    p.osc2Level = 0.0;
    p.fm = 0.0;
    p.fmDecay = 0.3;
    p.noise = 0.0;
    p.phaseRetrigger = false;
    p.punch = 0.0;
    p.punchTime = 0.05;
    p.glide = 0.0;
    p.legato = false;
    p.filterType = 2;
    p.cutoff = 20000.0;
    p.resonance = 0.0;
    p.filterDrive = 0.0;
    p.filterEnv = 0.0;
    p.keyTrack = 0.0;
    p.filterVelocity = 0.0;
    p.filterAttack = 0.001;
    p.filterDecay = 0.2;
    p.filterSustain = 1.0;
    p.filterRelease = 0.1;
    p.ampAttack = 0.001;
    p.ampDecay = 0.1;
    p.ampSustain = 1.0;
    p.ampRelease = 0.01;
    p.ampVelocity = 0.0;
    p.lfoShape = 0;
    p.lfoRate = 1.0;
    p.lfoSyncBeats = 0.0;
    p.lfoCutoff = 0.0;
    p.lfoPitch = 0.0;
    p.lfoRetrigger = false;
    p.distType = 0;
    p.dist = 0.0;
    p.distTone = 1.0;
    p.distMix = 1.0;
    p.chorus = 0.0;
    return p;
}

// A pure Sub sine: no shape, no heat, tone filter bypassed.
inline SubParams plainSub()
{
    SubParams p;
    p.transpose = 0.0;
    p.shape = 0.0;
    p.heat = 0.0;
    p.tone = 20000.0;
    p.punch = 0.0;
    p.punchTime = 0.05;
    p.glide = 0.0;
    p.legato = false;
    p.attack = 0.001;
    p.decay = 0.1;
    p.sustain = 1.0;
    p.release = 0.01;
    p.velocity = 0.0;
    return p;
}

} // namespace qvp::test
