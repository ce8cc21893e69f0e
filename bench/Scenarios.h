#pragma once
// The scenarios the benchmarks and the instruction counts share: note
// sequences and parameter records.
#include "engine/Engine.h"
#include "tests/engine/VoiceRigs.h"

#include <algorithm>
#include <cstdint>

namespace qvp::bench
{

// Host block of the engine scenarios.
constexpr int blockLength = 256;

// A 16-step acid line at 120 bpm: 16th notes, some accented, some sliding
// into the next step (the next note starts before this one ends).
struct AcidStep
{
    int note;
    bool accent;
    bool slide;
};
constexpr AcidStep acidSteps[16] = {{33, true, false}, {33, false, false}, {45, false, true},  {36, true, false},
                                 {33, false, false}, {40, false, true}, {43, true, true},   {45, false, false},
                                 {33, true, false}, {33, false, false}, {31, false, false}, {43, true, true},
                                 {45, false, false}, {36, true, false}, {33, false, true},  {38, false, false}};

struct AcidSequencer
{
    static constexpr int stepLength = static_cast<int>(48000.0 * 0.125); // a 16th at 120 bpm
    static constexpr int gateLength = stepLength * 3 / 5;
    long long position = 0;
    int sounding = -1;

    // Renders one block, sending the line's events at their sample positions.
    void renderBlock(Engine& engine, float* left, float* right)
    {
        int at = 0;
        while (at < blockLength)
        {
            const long long inStep = position % stepLength;
            const int untilOn = static_cast<int>(inStep == 0 ? 0 : stepLength - inStep);
            const int untilOff = static_cast<int>(inStep < gateLength ? gateLength - inStep : stepLength);
            const int next = std::min({untilOn == 0 ? stepLength : untilOn, untilOff, blockLength - at});
            if (inStep == 0)
            {
                const AcidStep& s = acidSteps[(position / stepLength) % 16];
                engine.handle({0, 0x90, static_cast<uint8_t>(s.note), static_cast<uint8_t>(s.accent ? 127 : 90), 0});
                if (sounding >= 0 && sounding != s.note)
                    engine.handle({0, 0x80, static_cast<uint8_t>(sounding), 0, 0});
                sounding = s.note;
            }
            else if (inStep == gateLength && !acidSteps[(position / stepLength) % 16].slide && sounding >= 0)
            {
                engine.handle({0, 0x80, static_cast<uint8_t>(sounding), 0, 0});
                sounding = -1;
            }
            engine.render(left + at, right + at, next, at);
            at += next;
            position += next;
        }
    }
};

// The acid line's patch.
inline EngineParams acidParams()
{
    EngineParams p;
    p.acid.dist = 0.35;
    p.acid.subOsc = 0.25;
    return p;
}

// Every part on and playing, sends and chorus up, glue and limiter working.
inline EngineParams everyEffectOn()
{
    EngineParams p;
    for (int part = 0; part < 3; ++part)
    {
        p.parts[part].on = true;
        p.parts[part].level = -3.0;
    }
    p.parts[0].lowCut = 60.0;
    p.parts[1].lowCut = 35.0;
    p.parts[0].delaySend = 0.6;
    p.parts[1].delaySend = 0.4;
    p.parts[0].reverbSend = 0.5;
    p.parts[1].reverbSend = 0.4;
    p.bass.chorus = 0.7;
    p.acid.dist = 0.5;
    p.bass.dist = 0.4;
    p.delay.feedback = 0.6;
    p.reverb.decay = 3.0;
    p.master.glue = 0.8;
    p.master.output = 6.0;
    p.master.limiter = true;
    p.master.ceiling = -1.0;
    return p;
}

// A bass line of overlapping and separate 8th notes at 120 bpm on all parts.
struct EighthNoteLine
{
    double rate;
    long long position = 0;
    int sounding = -1;
    int step = 0;

    void renderBlock(Engine& engine, float* left, float* right)
    {
        static constexpr int notes[8] = {33, 45, 36, 33, 40, 43, 31, 38};
        const int stepLength = static_cast<int>(rate * 0.25);
        int at = 0;
        while (at < blockLength)
        {
            const int inStep = static_cast<int>(position % stepLength);
            if (inStep == 0)
            {
                const int note = notes[step++ % 8];
                engine.handle(
                    {at, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(step % 3 ? 90 : 127), 0});
                if (sounding >= 0 && sounding != note)
                    engine.handle({at, 0x80, static_cast<uint8_t>(sounding), 0, 0});
                sounding = note;
            }
            const int n = std::min(stepLength - inStep, blockLength - at);
            engine.render(left + at, right + at, n, at);
            at += n;
            position += n;
        }
    }
};

// The bass part's most costly settings.
inline BassParams worstBass()
{
    BassParams p;
    p.unison = 7;
    p.width = 1.0;
    p.detune = 25.0;
    p.filterType = 0;
    p.resonance = 0.8;
    p.filterDrive = 1.0;
    p.dist = 1.0;
    p.distType = 2;
    p.distTone = 0.5;
    p.fm = 1.0;
    p.fmDecay = 100.0;
    p.osc2Level = 0.5;
    p.osc1Shape = 2.5;
    p.osc2Shape = 1.5;
    p.noise = 0.5;
    p.lfoCutoff = 1.0;
    p.ampSustain = 1.0;
    p.filterEnv = 0.5;
    return p;
}

// One held bass note through the voice and its two decimators, as the
// engine runs them, at an engine quality at 48 kHz.
struct BassVoiceRun
{
    test::BassRig rig;
    BassParams params;

    BassVoiceRun(const BassParams& p, int quality)
        : rig(48000.0, Engine::factorFor(48000.0, quality), p, quality == 2 ? 2 : 1), params(p)
    {
        rig.voice.lfoIncrement = 2.0 / 48000.0;
        rig.voice.noteOn(36, 100, false);
    }

    // Renders `samples` host samples, then sets the parameters again as a
    // new host block would; returns the sum of the output.
    double render(int samples)
    {
        double sum = 0.0;
        rig.renderEach(samples, [&](double l, double r) { sum += l + r; });
        rig.voice.setParams(params);
        return sum;
    }
};

} // namespace qvp::bench
