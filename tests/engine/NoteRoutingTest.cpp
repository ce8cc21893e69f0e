/*
 * Checks how the engine routes MIDI to the acid part and keeps its held-key lists. The table tests
 * build a fresh EngineHarness for each case, set the keys mode and split note, call apply(), then
 * send events one at a time. After each event they compare the acid part's target pitch, gate and
 * held-key count. The other tests drive the harness directly to cover slides and retriggers, soft
 * versus hard all-off, switched-off parts, the 32-key limit under the pedal, and the bend and
 * wheel smoother targets and their time constants. Every test changes h.params and then calls
 * apply() before sending any events.
 */
#include "EngineHarness.h"

#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using qvp::test::EngineHarness;

// One MIDI event and the acid part's state expected right after it.
struct Step
{
    // These are checked right after the event is sent, before the harness renders anything; cases
    // expect a target of 36 while no key has yet reached the acid part.
    int status, d1, d2;
    double target; // acid target pitch
    bool gate;     // acid gate
    int held;      // acid held keys
};

struct RoutingCase
{
    const char* name;
    int keys;  // acid keys mode
    int split; // split note
    std::vector<Step> steps;
};

// Keys modes as the case names use them: 0 takes every key, 1 below the split, 2 at or above it, 4
// channel 2 only. In the reset-controllers case, the pedal keeps 45 held after its note-off, so
// the count stays 2; CC 121 then lifts the pedal, which drops 45 and returns the pitch to 40.
const std::vector<RoutingCase> routingCases = {
    {"last note priority and return to a held note",
     0, 48,
     {{0x90, 48, 100, 48, true, 1}, {0x90, 52, 100, 52, true, 2}, {0x80, 52, 0, 48, true, 1},
      {0x80, 48, 0, 48, false, 0}}},
    {"releasing an older key keeps the pitch",
     0, 48,
     {{0x90, 48, 100, 48, true, 1}, {0x90, 52, 100, 52, true, 2}, {0x80, 48, 0, 52, true, 1}}},
    {"note-on with velocity 0 is a note-off",
     0, 48,
     {{0x90, 40, 100, 40, true, 1}, {0x90, 40, 0, 40, false, 0}}},
    {"sustain pedal holds until lifted",
     0, 48,
     {{0xB0, 64, 127, 36, false, 0}, {0x90, 50, 100, 50, true, 1}, {0x80, 50, 0, 50, true, 1},
      {0xB0, 64, 0, 50, false, 0}}},
    {"pedal on another channel does not hold",
     0, 48,
     {{0xB1, 64, 127, 36, false, 0}, {0x90, 50, 100, 50, true, 1}, {0x80, 50, 0, 50, false, 0}}},
    {"below split takes only lower notes",
     1, 48,
     {{0x90, 48, 100, 36, false, 0}, {0x90, 47, 100, 47, true, 1}}},
    {"at or above split takes only upper notes",
     2, 48,
     {{0x90, 47, 100, 36, false, 0}, {0x90, 48, 100, 48, true, 1}}},
    {"channel 2 mode ignores channel 1",
     4, 48,
     {{0x90, 60, 100, 36, false, 0}, {0x91, 61, 100, 61, true, 1}, {0x80, 61, 0, 61, true, 1},
      {0x81, 61, 0, 61, false, 0}}},
    {"same key on two channels is two keys",
     0, 48,
     {{0x90, 60, 100, 60, true, 1}, {0x92, 60, 100, 60, true, 2}, {0x80, 60, 0, 60, true, 1}}},
    {"all notes off releases the channel's keys",
     0, 48,
     {{0x90, 40, 100, 40, true, 1}, {0x91, 43, 100, 43, true, 2}, {0xB1, 123, 0, 40, true, 1},
      {0xB0, 123, 0, 40, false, 0}}},
    {"all notes off on another channel leaves a channel mode alone",
     3, 48,
     {{0x90, 40, 100, 40, true, 1}, {0xB1, 123, 0, 40, true, 1}, {0xB1, 120, 0, 40, true, 1}}},
    {"all notes off lifts the pedal",
     0, 48,
     {{0xB0, 64, 127, 36, false, 0}, {0x90, 40, 100, 40, true, 1}, {0xB0, 123, 0, 40, false, 0},
      {0x90, 41, 100, 41, true, 1}, {0x80, 41, 0, 41, false, 0}}},
    {"reset controllers lifts the pedal but keeps held notes",
     0, 48,
     {{0xB0, 64, 127, 36, false, 0}, {0x90, 40, 100, 40, true, 1}, {0x90, 45, 100, 45, true, 2},
      {0x80, 45, 0, 45, true, 2}, {0xB0, 121, 0, 40, true, 1}}},
    {"other messages are ignored",
     0, 48,
     {{0x90, 40, 100, 40, true, 1}, {0xA0, 40, 50, 40, true, 1}, {0xC0, 5, 0, 40, true, 1},
      {0xD0, 90, 0, 40, true, 1}, {0xB0, 7, 0, 40, true, 1}, {0xF0, 0, 0, 40, true, 1}}},
};

TEST(NoteRouting, KeyRulesPriorityPedalAndChannelMessages)
{
    for (const RoutingCase& c : routingCases)
    {
        EngineHarness h;
        h.params.parts[0].keys = c.keys;
        h.params.splitNote = c.split;
        h.apply();
        int index = 0;
        for (const Step& s : c.steps)
        {
            h.send(s.status, s.d1, s.d2);
            const std::string where = std::string(c.name) + ", step " + std::to_string(index++);
            // Exact comparison on a double is intended: targets are whole MIDI note numbers.
            EXPECT_EQ(h.engine.acid.targetPitch, s.target) << where;
            EXPECT_EQ(h.engine.acid.gate, s.gate) << where;
            EXPECT_EQ(h.engine.held[0].count, s.held) << where;
            h.render(64);
        }
    }
}

// An overlapping note-on slides, so pitch, attack state and amp envelope stay as they were. After
// 9600 samples (0.2 s) the pitch has glided to within 1e-3 of 52.
TEST(NoteRouting, SlideRetriggerAndHardAllSoundOff)
{
    EngineHarness h;
    h.noteOn(48);
    h.render(480);
    const double envBefore = h.engine.acid.ampEnv;
    h.noteOn(52); // overlap: slide, envelopes keep running
    EXPECT_EQ(h.engine.acid.pitch, 48.0);
    EXPECT_FALSE(h.engine.acid.attacking);
    EXPECT_EQ(h.engine.acid.ampEnv, envBefore);
    h.render(9600);
    EXPECT_NEAR(h.engine.acid.pitch, 52.0, 1e-3);

    h.noteOff(48); // an older key: nothing audible changes
    EXPECT_EQ(h.engine.acid.targetPitch, 52.0);
    h.noteOn(52); // the only key struck again: pitch and filter envelope restart, gate stays
    EXPECT_EQ(h.engine.acid.filterEnv, 1.0);
    EXPECT_TRUE(h.engine.acid.attacking);
    EXPECT_TRUE(h.engine.acid.gate);

    h.cc(123, 0); // soft: releases, the sound decays
    EXPECT_FALSE(h.engine.acid.gate);
    EXPECT_GT(h.engine.acid.ampEnv, 0.0);
    h.noteOn(50);
    h.render(256);
    // Unlike 123 above, this clears the amp envelope, the parking and tail countdowns, and the
    // held keys at once.
    h.cc(120, 0); // hard: silent at once
    EXPECT_FALSE(h.engine.acid.gate);
    EXPECT_EQ(h.engine.acid.ampEnv, 0.0);
    EXPECT_EQ(h.engine.acid.parking.countdown, 0);
    EXPECT_EQ(h.engine.tailCountdown[0], 0);
    EXPECT_EQ(h.engine.held[0].count, 0);
}

// The bass takes the key and the sub does not. Switching the acid part off empties its held list
// and drops its gate; the note-off that follows still reaches the bass.
TEST(NoteRouting, PartsSwitchedOffTakeNoKeysAndReleaseOnSwitchOff)
{
    EngineHarness h;
    h.params.parts[1].on = true;
    h.apply();
    h.noteOn(40);
    EXPECT_EQ(h.engine.held[1].count, 1);
    EXPECT_EQ(h.engine.held[2].count, 0);
    h.params.parts[0].on = false;
    h.apply();
    EXPECT_EQ(h.engine.held[0].count, 0);
    EXPECT_FALSE(h.engine.acid.gate);
    h.noteOff(40);
    EXPECT_EQ(h.engine.held[1].count, 0);
}

TEST(NoteRouting, ThirtyThirdKeyPushesOutTheOldest)
{
    EngineHarness h;
    // With the pedal down, the later note-off moves the key to the sustained list instead of
    // dropping it.
    h.cc(64, 127);
    for (int n = 0; n < 33; ++n)
        h.noteOn(30 + n);
    // Keys 30 to 62 make 33 keys; the list caps at 32, drops the oldest (30) and shifts 31 to the
    // front.
    EXPECT_EQ(h.engine.held[0].count, 32);
    EXPECT_FALSE(h.engine.held[0].contains(30));
    EXPECT_EQ(h.engine.held[0].keys[0], 31);
    h.noteOff(62);
    EXPECT_EQ(h.engine.sustained[0].count, 1);
}

// Controller messages and the bend/mod targets they give the acid part.
struct ControllerCase
{
    const char* name;
    int keys;
    double bendRange, wheel;
    std::vector<qvp::MidiEvent> events;
    double bend, mod;
};

// Sample offset 0; the last field is always 0 here.
qvp::MidiEvent ev(int status, int d1, int d2)
{
    return {0, uint8_t(status), uint8_t(d1), uint8_t(d2), 0};
}

const std::vector<ControllerCase> controllerCases = {
    {"bend minimum", 0, 2.0, 0.5, {ev(0xE0, 0, 0)}, -2.0, 0.0},
    {"bend maximum", 0, 12.0, 0.5, {ev(0xE0, 127, 127)}, 12.0 * 8191.0 / 8192.0, 0.0},
    {"bend centre", 0, 2.0, 0.5, {ev(0xE0, 0, 64)}, 0.0, 0.0},
    {"bend range zero", 0, 0.0, 0.5, {ev(0xE0, 0, 0)}, 0.0, 0.0},
    {"mod wheel full", 0, 2.0, 0.5, {ev(0xB0, 1, 127)}, 0.0, 2.0},
    {"all mode follows the latest channel", 0, 2.0, 1.0, {ev(0xE0, 0, 0), ev(0xB3, 1, 127)}, 0.0, 4.0},
    {"channel mode follows only its channel", 4, 2.0, 1.0, {ev(0xE1, 0, 0), ev(0xB0, 1, 127), ev(0xE0, 0, 96)},
     -2.0, 0.0},
    {"reset controllers recentres", 0, 2.0, 1.0, {ev(0xE0, 0, 0), ev(0xB0, 1, 127), ev(0xB0, 121, 0)}, 0.0, 0.0},
    {"data bytes are masked", 0, 2.0, 1.0, {ev(0xE0, 0x80, 0x80 | 64)}, 0.0, 0.0},
};

TEST(NoteRouting, BendAndModulationTargets)
{
    for (const ControllerCase& c : controllerCases)
    {
        EngineHarness h;
        h.params.parts[0].keys = c.keys;
        h.params.bendRange = c.bendRange;
        h.params.wheelToCutoff = c.wheel;
        h.apply();
        for (const auto& e : c.events)
            h.engine.handle(e);
        // DOUBLE_EQ allows a few ULPs, so 12 * 8191 / 8192 need not come out bit-identical.
        EXPECT_DOUBLE_EQ(h.engine.bendSmooth[0].target, c.bend) << c.name;
        EXPECT_DOUBLE_EQ(h.engine.modSmooth[0].target, c.mod) << c.name;
    }
}

TEST(NoteRouting, ControllersSnapWhileIdleAndGlideWhilePlaying)
{
    EngineHarness h;
    h.render(64); // idle
    // With nothing sounding, the smoother's current value jumps straight to the target.
    h.send(0xE0, 0, 0);
    EXPECT_EQ(h.engine.bendSmooth[0].current, -2.0);
    h.noteOn(45);
    h.render(64);
    h.send(0xE0, 0, 64);
    EXPECT_EQ(h.engine.bendSmooth[0].target, 0.0);
    // With a note playing, the change only moves the target; current keeps its old value until
    // audio is rendered.
    EXPECT_EQ(h.engine.bendSmooth[0].current, -2.0);
    // While playing, bend glides with a 3 ms and the wheel with a 20 ms time
    // constant: the time each takes to cover 1 - 1/e of its way, to 1 %.
    auto timeConstant = [&h](const qvp::Smoother& s, double from, double to)
    {
        int n = 0;
        // One sample at a time until the remaining distance is at most 1/e of the start, capped at
        // one second of samples.
        while (std::fabs(s.current - to) > std::fabs(from - to) * std::exp(-1.0) && n < 48000)
        {
            h.render(1);
            ++n;
        }
        // An exponential approach covers ln(from / rest) time constants in n samples.
        return n / std::log(std::fabs(from - to) / std::fabs(s.current - to)) / 48000.0;
    };
    EXPECT_NEAR(timeConstant(h.engine.bendSmooth[0], -2.0, 0.0), 0.003, 0.00003);
    h.cc(1, 127);
    // The wheel goes up only after the bend measurement, so the mod smoother starts at 0.
    EXPECT_NEAR(timeConstant(h.engine.modSmooth[0], 0.0, 0.5 * 4.0), 0.020, 0.0002);
}
} // namespace
