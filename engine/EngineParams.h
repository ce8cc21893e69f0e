#pragma once

#include <cstdint>

namespace qvp
{

// Every engine setting for one audio block, in plain units. The processor
// fills it from the parameter reader once per block. Initial values are the
// parameter table's defaults, so an engine driven without the processor
// starts from the same sound as the plug-in.
struct AcidParams
{
    double wave = 0.0;          // 0 saw .. 1 square
    double subOsc = 0.0;        // 0..1
    double transpose = 0.0;     // semitones
    double cutoff = 500.0;      // Hz
    double resonance = 0.5;     // 0..1
    double envMod = 0.5;        // 0..1
    double decay = 0.3;         // s
    double accent = 0.5;        // 0..1
    double slideTime = 0.06;    // s
    double attack = 0.003;      // s
    double hold = 20.0;         // s (20 or more: no fall while held)
    double release = 0.01;      // s
    double accentDecay = 0.2;   // s
    int accentVelocity = 100;   // 1..127
    double keyTrack = 0.0;      // 0..1
    double filterDrive = 0.0;   // 0..1
    double filterFm = 0.0;      // 0..1
    int distType = 0;           // 0 Warm, 1 Crunch, 2 Fuzz, 3 Fold
    double dist = 0.0;          // 0..1
    double distTone = 0.5;      // 0..1
    double distMix = 1.0;       // 0..1
};

struct BassParams
{
    double transpose = 0.0;
    double osc1Shape = 0.0;         // 0..3
    double osc1PulseWidth = 0.5;    // 0.05..0.95
    double osc1Level = 1.0;
    int unison = 1;                 // 1..7
    double detune = 0.0;            // cents
    double width = 0.0;             // 0..1
    double osc2Shape = 0.0;         // 0..3
    double osc2Transpose = 0.0;     // semitones
    double osc2Level = 0.0;
    double fm = 0.0;
    double fmDecay = 0.0;           // s
    double noise = 0.0;
    bool phaseRetrigger = false;
    double punch = 0.0;             // semitones
    double punchTime = 0.0;         // s
    double glide = 0.0;             // s
    bool legato = false;
    int filterType = 0;             // 0 Ladder 24, 1 Diode 24, 2 Low 12, 3 Band 12, 4 High 12, 5 Notch
    double cutoff = 1000.0;         // Hz
    double resonance = 0.0;
    double filterDrive = 0.0;
    double filterEnv = 0.0;         // -1..1
    double keyTrack = 0.0;
    double filterVelocity = 0.0;
    double filterAttack = 0.0, filterDecay = 0.0; // s
    double filterSustain = 0.0;
    double filterRelease = 0.0;     // s
    double ampAttack = 0.0, ampDecay = 0.0; // s
    double ampSustain = 1.0;
    double ampRelease = 0.0;        // s
    double ampVelocity = 0.0;
    int lfoShape = 0;               // 0 Sine, 1 Triangle, 2 Saw Down, 3 Saw Up, 4 Square, 5 Random
    double lfoRate = 1.0;           // Hz
    double lfoSyncBeats = 0.0;      // quarter-note beats, 0 = free
    double lfoCutoff = 0.0;         // octaves -4..4
    double lfoPitch = 0.0;          // semitones
    bool lfoRetrigger = false;
    int distType = 0;
    double dist = 0.0, distTone = 0.5, distMix = 1.0;
    double chorus = 0.0;
};

struct SubParams
{
    double transpose = 0.0;
    double shape = 0.0;     // 0..1
    double heat = 0.0;      // 0..1
    double tone = 0.0;      // Hz
    double punch = 0.0;     // semitones
    double punchTime = 0.0; // s
    double glide = 0.0;     // s
    bool legato = false;
    double attack = 0.0, decay = 0.0; // s
    double sustain = 1.0;
    double release = 0.0;   // s
    double velocity = 0.0;
};

struct PartParams
{
    bool on = false;
    int keys = 0;           // 0 all, 1 below split, 2 at or above split, 3/4/5 MIDI channel 1/2/3
    double level = 0.0;     // dB
    double lowCut = 20.0;   // Hz
    double delaySend = 0.0;
    double reverbSend = 0.0;
};

struct DelayParams
{
    double time = 0.0;      // s
    double feedback = 0.0;
    double tone = 0.0;
    double duck = 0.0;
    double level = -60.0;   // dB
    bool pingPong = false;
};

struct ReverbParams
{
    double size = 0.0;
    double decay = 0.0;     // s
    double tone = 0.0;
    double lowCut = 20.0;   // Hz
    double preDelay = 0.0;  // s
    double level = -60.0;   // dB
};

struct MasterParams
{
    double monoBelow = 20.0; // Hz
    double glue = 0.0;
    double output = 0.0;     // dB
    bool limiter = true;
    double ceiling = 0.0;    // dB
};

struct EngineParams
{
    AcidParams acid;
    BassParams bass;
    SubParams sub;
    PartParams parts[3];
    DelayParams delay;
    ReverbParams reverb;
    MasterParams master;
    int splitNote = 48;         // MIDI note
    double bendRange = 2.0;     // whole semitones
    double wheelToCutoff = 0.0; // 0..1
};

// One timed channel-voice MIDI message.
struct MidiEvent
{
    int32_t time = 0;   // sample offset from the start of the slice
    uint8_t status = 0; // 0x80..0xEF
    uint8_t data1 = 0;
    uint8_t data2 = 0;
    uint8_t pad = 0;
};

} // namespace qvp
