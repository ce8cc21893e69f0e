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
    double cutoff = 420.0;      // Hz
    double resonance = 0.7;     // 0..1
    double envMod = 0.5;        // 0..1
    double decay = 0.4;         // s
    double accent = 0.6;        // 0..1
    double slideTime = 0.06;    // s
    double attack = 0.003;      // s
    double hold = 2.8;          // s (20 or more: no fall while held)
    double release = 0.012;     // s
    double accentDecay = 0.16;  // s
    int accentVelocity = 101;   // 1..127
    double keyTrack = 0.0;      // 0..1
    double filterDrive = 0.0;   // 0..1
    double filterFm = 0.0;      // 0..1
    int distType = 1;           // 0 Warm, 1 Crunch, 2 Fuzz, 3 Fold
    double dist = 0.0;          // 0..1
    double distTone = 0.7;      // 0..1
    double distMix = 1.0;       // 0..1
};

struct BassParams
{
    double transpose = 0.0;         // semitones
    double osc1Shape = 2.0;         // 0..3
    double osc1PulseWidth = 0.5;    // 0.05..0.95
    double osc1Level = 0.8;         // 0..1
    int unison = 1;                 // 1..7
    double detune = 12.0;           // cents
    double width = 0.0;             // 0..1
    double osc2Shape = 0.0;         // 0..3
    double osc2Transpose = 0.0;     // semitones
    double osc2Level = 0.0;         // 0..1
    double fm = 0.0;                // 0..1
    double fmDecay = 0.3;           // s
    double noise = 0.0;             // 0..1
    bool phaseRetrigger = true;
    double punch = 0.0;             // semitones
    double punchTime = 0.05;        // s
    double glide = 0.06;            // s
    bool legato = true;
    int filterType = 0;             // 0 Ladder 24, 1 Diode 24, 2 Low 12, 3 Band 12, 4 High 12, 5 Notch
    double cutoff = 900.0;          // Hz
    double resonance = 0.15;        // 0..1
    double filterDrive = 0.1;       // 0..1
    double filterEnv = 0.3;         // -1..1
    double keyTrack = 0.3;          // 0..1
    double filterVelocity = 0.0;    // 0..1
    double filterAttack = 0.001;    // s
    double filterDecay = 0.25;      // s
    double filterSustain = 0.2;     // 0..1
    double filterRelease = 0.15;    // s
    double ampAttack = 0.002;       // s
    double ampDecay = 0.4;          // s
    double ampSustain = 0.8;        // 0..1
    double ampRelease = 0.08;       // s
    double ampVelocity = 0.3;       // 0..1
    int lfoShape = 0;               // 0 Sine, 1 Triangle, 2 Saw Down, 3 Saw Up, 4 Square, 5 Random
    double lfoRate = 2.0;           // Hz
    double lfoSyncBeats = 0.0;      // quarter-note beats, 0 = free
    double lfoCutoff = 0.0;         // octaves -4..4
    double lfoPitch = 0.0;          // semitones
    bool lfoRetrigger = true;
    int distType = 0;               // 0 Warm, 1 Crunch, 2 Fuzz, 3 Fold
    double dist = 0.0;              // 0..1
    double distTone = 0.7;          // 0..1
    double distMix = 1.0;           // 0..1
    double chorus = 0.0;            // 0..1
};

struct SubParams
{
    double transpose = -12.0;   // semitones (one octave down)
    double shape = 0.0;         // 0..1
    double heat = 0.0;          // 0..1
    double tone = 400.0;        // Hz
    double punch = 0.0;         // semitones
    double punchTime = 0.04;    // s
    double glide = 0.06;        // s
    bool legato = true;
    double attack = 0.003;      // s
    double decay = 0.5;         // s
    double sustain = 1.0;       // 0..1
    double release = 0.06;      // s
    double velocity = 0.2;      // 0..1
};

struct PartParams
{
    bool on = false;
    int keys = 0;               // 0 all, 1 below split, 2 at or above split, 3/4/5 MIDI channel 1/2/3
    double level = 0.0;         // dB
    double lowCut = 20.0;       // Hz
    double delaySend = 0.0;     // 0..1
    double reverbSend = 0.0;    // 0..1
};

struct DelayParams
{
    double time = 0.1875;       // s (a dotted sixteenth at 120 beats per minute)
    double feedback = 0.4;      // 0..1
    double tone = 0.6;          // 0..1
    double duck = 0.3;          // 0..1
    double level = 0.0;         // dB
    bool pingPong = true;
};

struct ReverbParams
{
    double size = 0.5;          // 0..1
    double decay = 1.6;         // s
    double tone = 0.6;          // 0..1
    double lowCut = 220.0;      // Hz
    double preDelay = 0.01;     // s
    double level = 0.0;         // dB
};

struct MasterParams
{
    double monoBelow = 120.0;   // Hz
    double glue = 0.0;          // 0..1
    double output = 0.0;        // dB
    bool limiter = true;
    double ceiling = -0.3;      // dB
};

struct EngineParams
{
    AcidParams acid;
    BassParams bass;
    SubParams sub;
    // A fresh instance plays the acid part only.
    PartParams parts[3] = {{true, 0, 0.0, 20.0, 0.0, 0.0}, {false, 0, 0.0, 20.0, 0.0, 0.0}, {false, 0, 0.0, 20.0, 0.0, 0.0}};
    DelayParams delay;
    ReverbParams reverb;
    MasterParams master;
    int splitNote = 48;         // MIDI note
    double bendRange = 2.0;     // whole semitones
    double wheelToCutoff = 0.5; // 0..1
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
