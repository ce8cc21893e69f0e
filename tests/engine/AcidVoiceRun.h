#pragma once

#include "engine/voices/AcidVoice.h"
#include "engine/dsp/Decimator.h"
#include "engine/simd/SimdPath.h"

#include <limits>
#include <vector>

namespace qvp::test
{

// One acid voice driven as the engine drives it, one base-rate sample at a
// time: render() with the decimator right after, or (ahead) renderAhead()
// with the held samples flushed at the ends of chunks of changing length
// and before every event. The stages move everything that reaches the
// stages after the filter while a note sounds (distortion type switches, the
// tone filter in and out of its bypass, the amount to zero and back), play
// accents, slides, filter FM and the square, release into silence until the
// voice parks, drive the filter's input beyond its tanh's rational range,
// and blow up the filter in the middle of a chunk.
template <class Path>
std::vector<double> acidVoiceRunOn(Path path, bool ahead, double rate, int factor, int iterations)
{
    AcidVoice voice;
    Decimator decimator;
    decimator.prepare(factor);
    voice.setRate(rate, factor, iterations);
    AcidParams p;
    p.dist = 0.4;
    p.subOsc = 0.3;
    voice.setParams(p);

    constexpr int stages = 16;
    const int unit = static_cast<int>(0.03 * rate);
    int length[stages];
    int total = 0;
    for (int s = 0; s < stages; ++s)
        total += length[s] = s == 9 ? 16 * unit : unit; // stage 9: silence until the voice parks
    std::vector<double> out(static_cast<size_t>(total), 0.0);
    double zeros[Decimator::maxFactor] = {};
    double buffer[Decimator::maxFactor];
    int at = 0, chunkLeft = 0, chunks = 0;
    for (int stage = 0; stage < stages; ++stage)
    {
        if (ahead)
            voice.flushHeld(path);
        switch (stage)
        {
            case 0: voice.noteOn(33, 100, false); break;
            case 1: voice.noteOn(45, 127, true); break;
            case 2:
                p.distType = 2;
                voice.noteOn(40, 127, false);
                break;
            case 3: p.distTone = 1.0; break;
            case 4: p.distTone = 0.4; break;
            case 5: p.dist = 0.0; break;
            case 6:
                p.dist = 0.7;
                p.distType = 3;
                p.wave = 0.6;
                break;
            case 7:
                p.filterFm = 0.5;
                voice.noteOn(36, 90, true);
                break;
            case 8: voice.release(); break;
            case 10:
                p.filterFm = 0.0;
                p.distType = 0;
                voice.noteOn(31, 127, false);
                break;
            case 11:
                p.resonance = 1.0;
                p.cutoff = 8000.0;
                break;
            case 12:
                p.filterDrive = 1.0;
                voice.noteOn(50, 80, true);
                break;
            case 14: voice.noteOn(38, 100, false); break;
            case 15: voice.release(); break;
            default: break;
        }
        voice.setParams(p);
        for (int i = 0; i < length[stage]; ++i, ++at)
        {
            if (ahead && --chunkLeft <= 0)
            {
                voice.flushHeld(path);
                chunkLeft = 5 + (chunks++ * 23) % 64;
            }
            if (stage == 13 && i == length[stage] / 2)
                voice.ladder.s2 = std::numeric_limits<double>::infinity();
            double& result = out[static_cast<size_t>(at)];
            if (voice.active())
            {
                if (ahead)
                    voice.renderAhead(path, decimator, &result);
                else
                {
                    voice.render(path, buffer);
                    result = decimator.process(path, buffer);
                }
            }
            else
            {
                if (ahead)
                    voice.flushHeld(path);
                voice.restStep();
                result = decimator.process(path, zeros);
            }
        }
    }
    if (ahead)
        voice.flushHeld(path);
    return out;
}

inline std::vector<double> acidVoiceRun(SimdPath path, bool ahead, double rate, int factor, int iterations)
{
    return withSimdPath(path, [&](auto p) { return acidVoiceRunOn(p, ahead, rate, factor, iterations); });
}

} // namespace qvp::test
