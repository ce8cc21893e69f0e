/*
 * Tests the plugin processor from the host's side and checks its engine state directly. The areas
 * covered are preparation and rate checks, latency and tail reporting, quality selection, and the
 * parameter-to-engine snapshot. They also cover MIDI from host buffers and from the on-screen
 * queue, bypass and reset, saving and restoring state, realtime heap and lock use, and the bass
 * LFO's lock to the host play head. The anonymous-namespace helpers set plain parameter values,
 * inspect buffers, read the held-note bitset, write raw MIDI events, fake a play head and render
 * one note across blocks. Most tests build a fresh Processor, call prepareToPlay before
 * processBlock, and then read its public atomics and engine fields.
 */
#include "AllocationHooks.h"

#include "processor/BassLfoClock.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace
{
using qvp::Processor;

// Converts a plain value to the 0..1 range through the parameter's own range and sets it with host
// notification, the same path host automation takes, so the raw value atomics update at once. A
// missing id fails the ASSERT, which returns from this helper only; the calling test goes on.
void setPlain(Processor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

// Stops at the first NaN or infinity. A buffer with no channels or no samples counts as finite.
bool allFinite(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(ch, i)))
                return false;
    return true;
}

// Exact comparison with zero. A negative zero compares equal to 0.0f, so it counts as silent.
bool allZero(const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (buffer.getSample(ch, i) != 0.0f)
                return false;
    return true;
}

bool noteHeld(const Processor& p, int note)
{
    // heldNotes is a pair of 64-bit words, one bit per note. Note 70, for example, is bit 6 of
    // word 1. The note must lie in 0..127 to index one of the two words.
    return (p.heldNotes[(size_t)(note / 64)].load() >> (note % 64)) & 1u;
}

// Appends one message to a MIDI buffer exactly as given, bypassing the
// length the framework would infer from the status byte.
void addRawEvent(juce::MidiBuffer& midi, int position, std::initializer_list<uint8_t> bytes)
{
    // The length is stored as 16 bits, so one message can hold at most 65535 bytes.
    const auto size = (uint16_t)bytes.size();
    const auto offset = (size_t)midi.data.size();
    // Appends zeroed space at the end for the record: a 32-bit sample position, a 16-bit length,
    // then the bytes. A three-byte message adds 4 + 2 + 3 = 9 bytes.
    midi.data.insertMultiple(-1, 0, (int)(sizeof(int32_t) + sizeof(uint16_t) + size));
    // The pointer is taken after the insert, because growing the array can move its storage.
    auto* d = midi.data.getRawDataPointer() + offset;
    const auto pos = (int32_t)position;
    // The record can start at any byte offset, so the fields are written with memcpy rather than
    // through typed pointers.
    std::memcpy(d, &pos, sizeof pos);
    std::memcpy(d + sizeof pos, &size, sizeof size);
    if (size > 0) // an empty list has no data pointer to copy from
        std::memcpy(d + sizeof pos + sizeof size, std::data(bytes), size);
}

// Returns the same position on every call until a test edits info. Tests change info between
// blocks to simulate tempo or transport changes.
struct FixedPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

// Renders `total` samples in blocks of `blockSize` with one note-on at
// absolute sample `at`, and returns the left channel.
std::vector<float> renderNote(int blockSize, int at, int total)
{
    // A fresh processor per render means every call starts from the same state. Renders use 48 kHz
    // and note 45 at velocity 100.
    Processor p;
    p.prepareToPlay(48000.0, blockSize);
    std::vector<float> out;
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        midi.clear();
        // The note-on goes into the block that contains sample `at`, at its offset there. With
        // blockSize 37 and at 700, the block starting at 666 gets the event at offset 34.
        if (at >= start && at < start + blockSize)
            midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8)100), at - start);
        p.processBlock(buffer, midi);
        out.insert(out.end(), buffer.getReadPointer(0), buffer.getReadPointer(0) + blockSize);
    }
    // The last block can run past `total`, so the result is trimmed. Blocks of 16 for 3037 samples
    // render 3040, and 3 are dropped.
    out.resize((size_t)total);
    return out;
}
} // namespace

// Two cases must give silence: an unprepared processor with a stereo buffer, and a prepared one
// with a mono buffer. In both, the host MIDI must be consumed and the queued on-screen note left
// untouched.
TEST(Processor, SilentBeforePreparationAndWithoutTwoChannels)
{
    struct Case
    {
        bool prepare;
        int channels;
    };
    for (const auto c : {Case{false, 2}, Case{true, 1}})
    {
        Processor p;
        if (c.prepare)
            p.prepareToPlay(48000.0, 256);
        p.noteQueue.push({true, 60, 100});

        juce::AudioBuffer<float> buffer(c.channels, 256);
        buffer.clear();
        // A non-zero input sample proves the block actively cleared the buffer rather than simply
        // leaving it alone.
        buffer.setSample(0, 3, 0.5f);
        juce::MidiBuffer midi;
        midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8)100), 0);
        p.processBlock(buffer, midi);

        EXPECT_TRUE(allZero(buffer)) << c.prepare << c.channels;
        EXPECT_TRUE(midi.isEmpty());
        EXPECT_EQ(p.noteQueue.numReady(), 1) << "a silent block leaves the queue alone";
        EXPECT_FALSE(noteHeld(p, 45));
    }
}

// Channels beyond the first two must be zeroed in every block, even though they are refilled with
// 0.25 before each call. The note in block 0 must still reach channel 0 and the meters.
TEST(Processor, ExtraChannelsAreClearedAndTheFirstTwoPlay)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(4, 512);
    float peak = 0.0f;
    for (int block = 0; block < 8; ++block)
    {
        for (int ch = 0; ch < 4; ++ch)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.25f, 512);
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8)110), 0);
        p.processBlock(buffer, midi);
        // The check runs every block, so a single block that leaves the 0.25 fill in place fails.
        EXPECT_EQ(buffer.getMagnitude(2, 0, 512), 0.0f);
        EXPECT_EQ(buffer.getMagnitude(3, 0, 512), 0.0f);
        peak = std::max(peak, buffer.getMagnitude(0, 0, 512));
    }
    EXPECT_GT(peak, 1e-3f);
    EXPECT_GT(p.meters.peakL.load(), 1e-3f);
}

// The slice size is the block size clamped to 16..4096: 8, 0 and -5 give 16, 512 stays 512, and
// 8192 gives 4096.
TEST(Processor, PreparationClampsTheSliceAndIgnoresBadRates)
{
    struct Case
    {
        int blockSize;
        int slice;
    };
    for (const auto c : {Case{8, 16}, Case{0, 16}, Case{-5, 16}, Case{512, 512}, Case{8192, 4096}})
    {
        Processor p;
        p.prepareToPlay(48000.0, c.blockSize);
        EXPECT_EQ(p.maxSlice, c.slice) << c.blockSize;
    }

    // Refused at once, before a prepared or a fresh processor changes at all;
    // absurdly high rates would overflow the ring sizes.
    Processor ready;
    // A processor already prepared at 48 kHz and 512 samples must keep its rate, the engine's
    // rate, its slice and its latency of 105 through every refused rate.
    ready.prepareToPlay(48000.0, 512);
    // The list covers zero, negative, NaN and infinite rates, plus values just over 1536000 and
    // far above it.
    for (const auto rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1536001.0, 3e8, 1e10})
    {
        // A fresh processor given a bad rate stays unprepared and keeps its starting rate of
        // 48000.
        Processor p;
        p.prepareToPlay(rate, 256);
        EXPECT_FALSE(p.prepared) << rate;
        EXPECT_EQ(p.sampleRate.load(), 48000.0);

        ready.prepareToPlay(rate, 256);
        EXPECT_TRUE(ready.prepared) << rate;
        EXPECT_EQ(ready.sampleRate.load(), 48000.0) << rate;
        EXPECT_EQ(ready.engine.sampleRate, 48000.0) << rate;
        EXPECT_EQ(ready.maxSlice, 512) << rate;
        EXPECT_EQ(ready.getLatencySamples(), 105) << rate;
    }
}

// One processor is prepared again at each rate, so the latency must be recomputed each time rather
// than kept from the first preparation.
TEST(Processor, LatencyIsTheLimiterLookAheadPlusTheVoicePaths)
{
    struct Case
    {
        double rate;
        int latency;
    };
    Processor p;
    for (const auto c : {Case{44100.0, 101}, Case{48000.0, 105}, Case{88200.0, 147}, Case{96000.0, 155},
                         Case{192000.0, 255}})
    {
        p.prepareToPlay(c.rate, 512);
        EXPECT_EQ(p.getLatencySamples(), c.latency) << c.rate;
    }
}

// Online, the engine's quality follows the 0..2 parameter. When rendering offline, it is always 2.
// The oversampling factor shown to the editor must match the engine's.
TEST(Processor, QualityFollowsTheParameterAndOfflineRenderingTakesTheHighest)
{
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    for (const auto offline : {false, true})
    {
        for (const float wanted : {0.0f, 1.0f, 2.0f})
        {
            Processor p;
            setPlain(p, "quality", wanted);
            p.setNonRealtime(offline);
            p.prepareToPlay(48000.0, 64);
            // For example, offline with wanted 0 expects 2, and online with wanted 1 expects 1.
            const int expected = offline ? 2 : (int)wanted;
            EXPECT_EQ(p.engine.quality, expected);
            EXPECT_EQ(p.osFactorShown.load(), p.engine.osFactor);

            // A later change goes through the engine's crossfade; offline
            // rendering stays at the highest quality.
            p.processBlock(buffer, midi);
            // A different target: 0 switches to 2, while 1 and 2 switch to 0.
            const float other = wanted == 0.0f ? 2.0f : 0.0f;
            setPlain(p, "quality", other);
            p.processBlock(buffer, midi);
            EXPECT_EQ(p.engine.quality, expected);
            // Online, the new value waits in pendingQuality while the current quality stays, which
            // starts the crossfade. Offline, nothing is pending (-1), because the parameter is
            // ignored.
            EXPECT_EQ(p.engine.pendingQuality, offline ? -1 : (int)other);
        }
    }
}

TEST(EngineSnapshot, WholeNumbersRoundHalfToEvenClampAndFallBack)
{
    // As the cases show, the three values act as lower bound, upper bound and fallback. Ties round
    // to even (0.5 gives 0, 1.5 and 2.5 give 2), out-of-range values clamp, and NaN or infinity
    // give 1.
    const qvp::EngineSnapshot::Whole range{0.0, 2.0, 1.0};
    struct Case
    {
        float raw;
        int expected;
    };
    for (const auto c :
         {Case{0.5f, 0}, Case{1.5f, 2}, Case{1.49f, 1}, Case{2.5f, 2}, Case{-3.0f, 0}, Case{7.0f, 2},
          Case{std::numeric_limits<float>::quiet_NaN(), 1}, Case{std::numeric_limits<float>::infinity(), 1}})
    {
        // The functor reads through a pointer to an atomic, the same form the state tree's raw
        // values take.
        std::atomic<float> raw{c.raw};
        EXPECT_EQ(range(&raw), c.expected) << c.raw;
    }
}

// Worked conversions: -2 octaves plus 0.5 gives -23.5. +1 octave with -50 cents gives 11.5. 7
// semitones with 25 cents gives 7.25. Sync index 12 is 4 beats, and index 9 at 90 BPM is 60/90 s.
// The sub part takes a fixed 20 Hz low cut and no sends.
TEST(EngineSnapshot, ConvertsTheParameterTable)
{
    Processor p;
    setPlain(p, "a_oct", -2.0f);
    setPlain(p, "a_tune", 0.5f);
    setPlain(p, "b_oct", 1.0f);
    setPlain(p, "b_fine", -50.0f);
    setPlain(p, "b_o2_semi", 7.0f);
    setPlain(p, "b_o2_fine", 25.0f);
    setPlain(p, "b_lfo_sync", 12.0f);
    setPlain(p, "d_sync", 9.0f);
    setPlain(p, "split", 60.0f);
    setPlain(p, "bend", 12.0f);

    qvp::EngineParams e;
    p.snapshot.fill(p.reader, 90.0, e);
    EXPECT_DOUBLE_EQ(e.acid.transpose, -23.5);
    EXPECT_NEAR(e.bass.transpose, 11.5, 1e-6);
    EXPECT_NEAR(e.bass.osc2Transpose, 7.25, 1e-6);
    EXPECT_DOUBLE_EQ(e.sub.transpose, -12.0);
    EXPECT_DOUBLE_EQ(e.bass.lfoSyncBeats, 4.0);
    EXPECT_DOUBLE_EQ(e.delay.time, 60.0 / 90.0);
    EXPECT_EQ(e.splitNote, 60);
    EXPECT_DOUBLE_EQ(e.bendRange, 12.0);
    EXPECT_TRUE(e.parts[0].on);
    EXPECT_FALSE(e.parts[1].on);
    EXPECT_DOUBLE_EQ(e.parts[2].lowCut, 20.0);
    EXPECT_DOUBLE_EQ(e.parts[2].delaySend, 0.0);
    EXPECT_DOUBLE_EQ(e.parts[2].reverbSend, 0.0);

    // Synced delay at a crawling tempo is floored at 20 beats per minute.
    setPlain(p, "d_sync", 4.0f);
    p.snapshot.fill(p.reader, 10.0, e);
    EXPECT_DOUBLE_EQ(e.delay.time, 0.375 * 60.0 / 20.0);
    // Sync index 0 switches to the free time, which is read directly in seconds whatever the
    // tempo.
    setPlain(p, "d_sync", 0.0f);
    setPlain(p, "d_time", 0.25f);
    p.snapshot.fill(p.reader, 120.0, e);
    EXPECT_NEAR(e.delay.time, 0.25, 1e-6);
}

// Each seed gives every parameter its own random normalised value. Every engine field is then
// compared against a value recomputed from its parameter's plain value.
TEST(EngineSnapshot, EveryFieldComesFromItsOwnParameter)
{
    // Every control at its own random position, so a field read from the
    // wrong parameter or converted the wrong way shows.
    for (const unsigned seed : {3u, 11u, 29u})
    {
        Processor p;
        std::mt19937 random{seed};
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        for (auto* parameter : p.getParameters())
            parameter->setValueNotifyingHost(unit(random));

        // The raw value is the plain, denormalised value the state tree stores for the id.
        const auto raw = [&p](const char* id) { return (double)p.apvts.getRawParameterValue(id)->load(); };
        // nearbyint in the default rounding mode rounds ties to even, the same rule the Whole
        // conversion follows.
        const auto whole = [&](const char* id) { return std::nearbyint(raw(id)); };
        // Switches count as on only when strictly above 0.5.
        const auto on = [&](const char* id) { return raw(id) > 0.5 ? 1.0 : 0.0; };
        const auto flag = [](bool b) { return b ? 1.0 : 0.0; };
        const double tempo = 97.0;

        qvp::EngineParams e;
        p.snapshot.fill(p.reader, tempo, e);
        const auto& a = e.acid;
        const auto& b = e.bass;
        const auto& s = e.sub;
        const auto& d = e.delay;
        const auto& r = e.reverb;
        const auto& m = e.master;
        // A sync index of 1 or more takes that entry's beats at the fixed tempo of 97. Index 0
        // falls back to the free d_time.
        const auto syncedDelay = whole("d_sync") >= 1.0
                                     ? qvp::syncBeats[(size_t)whole("d_sync")] * 60.0 / tempo
                                     : raw("d_time");

        struct Row
        {
            const char* field;
            double actual, expected;
        };
        const Row rows[]{
            {"acid.wave", a.wave, raw("a_wave")},
            {"acid.subOsc", a.subOsc, raw("a_sub")},
            {"acid.transpose", a.transpose, 12.0 * whole("a_oct") + raw("a_tune")},
            {"acid.cutoff", a.cutoff, raw("a_cutoff")},
            {"acid.resonance", a.resonance, raw("a_reso")},
            {"acid.envMod", a.envMod, raw("a_env")},
            {"acid.decay", a.decay, raw("a_decay")},
            {"acid.accent", a.accent, raw("a_accent")},
            {"acid.slideTime", a.slideTime, raw("a_slide")},
            {"acid.attack", a.attack, raw("a_attack")},
            {"acid.hold", a.hold, raw("a_hold")},
            {"acid.release", a.release, raw("a_release")},
            {"acid.accentDecay", a.accentDecay, raw("a_accdecay")},
            {"acid.accentVelocity", (double)a.accentVelocity, whole("a_accvel")},
            {"acid.keyTrack", a.keyTrack, raw("a_track")},
            {"acid.filterDrive", a.filterDrive, raw("a_fdrive")},
            {"acid.filterFm", a.filterFm, raw("a_ffm")},
            {"acid.distType", (double)a.distType, whole("a_dist_type")},
            {"acid.dist", a.dist, raw("a_dist")},
            {"acid.distTone", a.distTone, raw("a_dist_tone")},
            {"acid.distMix", a.distMix, raw("a_dist_mix")},
            {"bass.transpose", b.transpose, 12.0 * whole("b_oct") + 0.01 * raw("b_fine")},
            {"bass.osc1Shape", b.osc1Shape, raw("b_o1_shape")},
            {"bass.osc1PulseWidth", b.osc1PulseWidth, raw("b_o1_pw")},
            {"bass.osc1Level", b.osc1Level, raw("b_o1_level")},
            {"bass.unison", (double)b.unison, whole("b_unison")},
            {"bass.detune", b.detune, raw("b_detune")},
            {"bass.width", b.width, raw("b_width")},
            {"bass.osc2Shape", b.osc2Shape, raw("b_o2_shape")},
            {"bass.osc2Transpose", b.osc2Transpose, whole("b_o2_semi") + 0.01 * raw("b_o2_fine")},
            {"bass.osc2Level", b.osc2Level, raw("b_o2_level")},
            {"bass.fm", b.fm, raw("b_fm")},
            {"bass.fmDecay", b.fmDecay, raw("b_fm_decay")},
            {"bass.noise", b.noise, raw("b_noise")},
            {"bass.phaseRetrigger", flag(b.phaseRetrigger), on("b_retrig")},
            {"bass.punch", b.punch, raw("b_punch")},
            {"bass.punchTime", b.punchTime, raw("b_punch_time")},
            {"bass.glide", b.glide, raw("b_glide")},
            {"bass.legato", flag(b.legato), on("b_legato")},
            {"bass.filterType", (double)b.filterType, whole("b_ftype")},
            {"bass.cutoff", b.cutoff, raw("b_cutoff")},
            {"bass.resonance", b.resonance, raw("b_reso")},
            {"bass.filterDrive", b.filterDrive, raw("b_fdrive")},
            {"bass.filterEnv", b.filterEnv, raw("b_fenv")},
            {"bass.keyTrack", b.keyTrack, raw("b_track")},
            {"bass.filterVelocity", b.filterVelocity, raw("b_fvel")},
            {"bass.filterAttack", b.filterAttack, raw("b_fa")},
            {"bass.filterDecay", b.filterDecay, raw("b_fd")},
            {"bass.filterSustain", b.filterSustain, raw("b_fs")},
            {"bass.filterRelease", b.filterRelease, raw("b_fr")},
            {"bass.ampAttack", b.ampAttack, raw("b_aa")},
            {"bass.ampDecay", b.ampDecay, raw("b_ad")},
            {"bass.ampSustain", b.ampSustain, raw("b_as")},
            {"bass.ampRelease", b.ampRelease, raw("b_ar")},
            {"bass.ampVelocity", b.ampVelocity, raw("b_avel")},
            {"bass.lfoShape", (double)b.lfoShape, whole("b_lfo_shape")},
            {"bass.lfoRate", b.lfoRate, raw("b_lfo_rate")},
            {"bass.lfoSyncBeats", b.lfoSyncBeats, qvp::syncBeats[(size_t)whole("b_lfo_sync")]},
            {"bass.lfoCutoff", b.lfoCutoff, raw("b_lfo_cut")},
            {"bass.lfoPitch", b.lfoPitch, raw("b_lfo_pitch")},
            {"bass.lfoRetrigger", flag(b.lfoRetrigger), on("b_lfo_retrig")},
            {"bass.distType", (double)b.distType, whole("b_dist_type")},
            {"bass.dist", b.dist, raw("b_dist")},
            {"bass.distTone", b.distTone, raw("b_dist_tone")},
            {"bass.distMix", b.distMix, raw("b_dist_mix")},
            {"bass.chorus", b.chorus, raw("b_chorus")},
            {"sub.transpose", s.transpose, 12.0 * whole("s_oct")},
            {"sub.shape", s.shape, raw("s_shape")},
            {"sub.heat", s.heat, raw("s_heat")},
            {"sub.tone", s.tone, raw("s_tone")},
            {"sub.punch", s.punch, raw("s_punch")},
            {"sub.punchTime", s.punchTime, raw("s_punch_time")},
            {"sub.glide", s.glide, raw("s_glide")},
            {"sub.legato", flag(s.legato), on("s_legato")},
            {"sub.attack", s.attack, raw("s_a")},
            {"sub.decay", s.decay, raw("s_d")},
            {"sub.sustain", s.sustain, raw("s_s")},
            {"sub.release", s.release, raw("s_r")},
            {"sub.velocity", s.velocity, raw("s_vel")},
            {"parts[0].on", flag(e.parts[0].on), on("a_on")},
            {"parts[0].keys", (double)e.parts[0].keys, whole("a_keys")},
            {"parts[0].level", e.parts[0].level, raw("a_level")},
            {"parts[0].lowCut", e.parts[0].lowCut, raw("a_lowcut")},
            {"parts[0].delaySend", e.parts[0].delaySend, raw("a_delay")},
            {"parts[0].reverbSend", e.parts[0].reverbSend, raw("a_reverb")},
            {"parts[1].on", flag(e.parts[1].on), on("b_on")},
            {"parts[1].keys", (double)e.parts[1].keys, whole("b_keys")},
            {"parts[1].level", e.parts[1].level, raw("b_level")},
            {"parts[1].lowCut", e.parts[1].lowCut, raw("b_lowcut")},
            {"parts[1].delaySend", e.parts[1].delaySend, raw("b_delay")},
            {"parts[1].reverbSend", e.parts[1].reverbSend, raw("b_reverb")},
            {"parts[2].on", flag(e.parts[2].on), on("s_on")},
            {"parts[2].keys", (double)e.parts[2].keys, whole("s_keys")},
            {"parts[2].level", e.parts[2].level, raw("s_level")},
            {"parts[2].lowCut", e.parts[2].lowCut, 20.0},
            {"parts[2].delaySend", e.parts[2].delaySend, 0.0},
            {"parts[2].reverbSend", e.parts[2].reverbSend, 0.0},
            {"delay.time", d.time, syncedDelay},
            {"delay.feedback", d.feedback, raw("d_feedback")},
            {"delay.tone", d.tone, raw("d_tone")},
            {"delay.duck", d.duck, raw("d_duck")},
            {"delay.level", d.level, raw("d_level")},
            {"delay.pingPong", flag(d.pingPong), on("d_pingpong")},
            {"reverb.size", r.size, raw("r_size")},
            {"reverb.decay", r.decay, raw("r_decay")},
            {"reverb.tone", r.tone, raw("r_tone")},
            {"reverb.lowCut", r.lowCut, raw("r_lowcut")},
            {"reverb.preDelay", r.preDelay, raw("r_predelay")},
            {"reverb.level", r.level, raw("r_level")},
            {"master.monoBelow", m.monoBelow, raw("m_mono")},
            {"master.glue", m.glue, raw("m_glue")},
            {"master.output", m.output, raw("m_out")},
            {"master.limiter", flag(m.limiter), on("m_limit")},
            {"master.ceiling", m.ceiling, raw("m_ceiling")},
            {"splitNote", (double)e.splitNote, whole("split")},
            {"bendRange", e.bendRange, whole("bend")},
            {"wheelToCutoff", e.wheelToCutoff, raw("wheel")},
        };
        // The double comparison allows only a few units in the last place. Each field must
        // therefore match the expected column's arithmetic closely, not just approximately.
        for (const auto& row : rows)
            EXPECT_DOUBLE_EQ(row.actual, row.expected) << row.field << " seed " << seed;
    }
}

// The expected tails are: 1.152 s with default settings; 2.58 s with a reverb send and 1.6 decay;
// 8 s for 0.4 feedback at 0.375 s; 120 s for 0.9 feedback at 2 s; and infinite for 0.97 feedback
// once any part sends to the delay. The same 0.97 feedback with no send leaves the default.
TEST(Processor, TailFollowsReleasesReverbAndDelay)
{
    struct Case
    {
        std::vector<std::pair<const char*, float>> settings;
        double tail;
    };
    const auto inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases{
        {{}, 1.152},
        {{{"a_reverb", 0.5f}, {"r_decay", 1.6f}}, 2.58},
        {{{"a_delay", 0.5f}, {"d_feedback", 0.4f}, {"d_time", 0.375f}}, 8.0},
        {{{"b_delay", 0.1f}, {"d_feedback", 0.97f}}, inf},
        {{{"d_feedback", 0.97f}}, 1.152},
        {{{"a_delay", 0.5f}, {"d_feedback", 0.9f}, {"d_time", 2.0f}}, 120.0},
        // The delay time counts even while the delay is synced.
        {{{"a_delay", 0.5f}, {"d_feedback", 0.4f}, {"d_time", 0.375f}, {"d_sync", 11.0f}}, 8.0},
    };
    for (size_t i = 0; i < cases.size(); ++i)
    {
        Processor p;
        for (const auto& [id, value] : cases[i].settings)
            setPlain(p, id, value);
        // An infinite tail is checked with isinf, because EXPECT_NEAR would compute infinity minus
        // infinity, which is NaN, and fail.
        if (std::isinf(cases[i].tail))
            EXPECT_TRUE(std::isinf(p.getTailLengthSeconds())) << i;
        else
            EXPECT_NEAR(p.getTailLengthSeconds(), cases[i].tail, 1e-4) << i;
    }
}

// A note started at sample 0 with 512-sample blocks is the reference. The same note at any block
// size and offset must give exact silence before its start and the same samples, within 1e-6,
// after it.
TEST(Processor, ANoteSoundsTheSameWhereverItFallsInTheBlock)
{
    constexpr int length = 3000;
    const auto reference = renderNote(512, 0, length);
    float peak = 0.0f;
    for (const auto v : reference)
        peak = std::max(peak, std::abs(v));
    // A silent reference would make every later comparison pass trivially, so the test stops here
    // if the reference never exceeds 1e-3.
    ASSERT_GT(peak, 1e-3f);

    struct Case
    {
        int blockSize;
        int at;
    };
    // The cases include single-sample blocks and notes in later blocks. For example, 1024 with
    // 1500 lands in the second block at offset 476, and 4096 with 2049 lands in the first block at
    // offset 2049.
    for (const auto c : {Case{512, 100}, Case{512, 511}, Case{16, 37}, Case{37, 700}, Case{1024, 1500},
                         Case{4096, 2049}, Case{1, 5}})
    {
        const auto out = renderNote(c.blockSize, c.at, c.at + length);
        for (int i = 0; i < c.at; ++i)
            ASSERT_EQ(out[(size_t)i], 0.0f) << c.blockSize << " " << c.at << " " << i;
        for (int i = 0; i < length; ++i)
            ASSERT_NEAR(out[(size_t)(c.at + i)], reference[(size_t)i], 1e-6f)
                << c.blockSize << " " << c.at << " " << i;
    }
}

TEST(Processor, AudioPathNeitherAllocatesNorLocksAfterWarmUp)
{
    {
        // The hooks themselves see what they should.
        juce::CriticalSection mutex;
        // First checks the hooks: within the watch's lifetime, one make_unique counts as one
        // allocation and one ScopedLock as one lock.
        RealtimeWatch watch;
        auto box = std::make_unique<int>(1);
        const juce::ScopedLock lock(mutex);
        EXPECT_EQ(watch.allocations(), 1);
        EXPECT_EQ(watch.locks(), 1);
    }

    Processor p;
    // A playing host at 128 BPM and beat 3.25 makes the synced bass LFO take its locking path.
    FixedPlayHead playHead;
    playHead.info.setBpm(128.0);
    playHead.info.setPpqPosition(3.25);
    playHead.info.setIsPlaying(true);
    p.setPlayHead(&playHead);
    // All three parts, a synced free-phase LFO and both sends are switched on before preparing, so
    // every processing path runs.
    setPlain(p, "b_on", 1.0f);
    setPlain(p, "s_on", 1.0f);
    setPlain(p, "b_lfo_sync", 9.0f);
    setPlain(p, "b_lfo_retrig", 0.0f);
    setPlain(p, "a_delay", 0.5f);
    setPlain(p, "a_reverb", 0.5f);
    p.prepareToPlay(48000.0, 256);

    juce::AudioBuffer<float> buffer(2, 256);
    // Twelve prepared MIDI blocks. Each holds 40 note-ons across channels 1 to 3, notes 36 to 75
    // and positions k × 13 mod 256, plus a note-off and a pitch bend.
    std::vector<juce::MidiBuffer> blocks(12);
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // Reserving space up front keeps later additions from growing the buffers during setup.
        blocks[i].ensureSize(2048);
        for (int k = 0; k < 40; ++k)
            blocks[i].addEvent(
                juce::MidiMessage::noteOn(1 + k % 3, 36 + (int)(i * 7 + (size_t)k) % 40, (juce::uint8)90),
                (k * 13) % 256);
        blocks[i].addEvent(juce::MidiMessage::noteOff(1, 40), 250);
        blocks[i].addEvent(juce::MidiMessage::pitchWheel(1, 9000), 10);
    }
    for (int round = 0; round < 2; ++round)
    {
        // The first round warms up; the second must stay off the heap and
        // off every mutex, including a quality crossfade and a reset.
        auto work = blocks;
        // Processing empties the MIDI buffers, so each round works on fresh copies. Both copies
        // are made before the watch starts, so their allocations are not counted.
        juce::MidiBuffer bypassed = blocks[0];
        std::unique_ptr<RealtimeWatch> watch;
        if (round == 1)
        {
            // The quality change is set before watching begins, so the watched blocks include the
            // engine's crossfade.
            setPlain(p, "quality", 2.0f);
            watch = std::make_unique<RealtimeWatch>();
        }
        for (size_t i = 0; i < blocks.size(); ++i)
        {
            // Every block also feeds the on-screen queue and the mod wheel, and block 6 calls
            // reset() mid-stream, so those paths run under the watch too.
            p.noteQueue.push({true, 50 + (int)i, 100});
            p.pendingModWheel.exchange(64);
            if (i == 6)
                p.reset();
            p.processBlock(buffer, work[i]);
        }
        // The bypassed call runs under the same watch as the normal blocks.
        p.processBlockBypassed(buffer, bypassed);
        if (watch != nullptr)
        {
            EXPECT_EQ(watch->allocations(), 0);
            EXPECT_EQ(watch->locks(), 0);
        }
    }
    EXPECT_TRUE(allFinite(buffer));
    // The play head is declared after the processor and is destroyed first, so it is detached
    // while still alive.
    p.setPlayHead(nullptr);
}

TEST(Processor, OnScreenNotesAndWheelsBecomeChannelOneEvents)
{
    Processor p;
    p.prepareToPlay(48000.0, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;

    // Velocity 0 still marks note 60 as held, and velocity 200 still holds 127. The on-then-off
    // pair for 64 leaves it released.
    p.noteQueue.push({true, 60, 0});
    p.noteQueue.push({true, 127, 200});
    p.noteQueue.push({true, 64, 100});
    p.noteQueue.push({false, 64, 0});
    p.pendingPitchWheel.exchange(8192);
    p.pendingModWheel.exchange(127);
    p.processBlock(buffer, midi);

    EXPECT_EQ(p.noteQueue.numReady(), 0);
    EXPECT_TRUE(noteHeld(p, 60));
    EXPECT_TRUE(noteHeld(p, 127));
    EXPECT_FALSE(noteHeld(p, 64));
    // -1 marks that no wheel value is pending. Both wheels must be consumed by the block.
    EXPECT_EQ(p.pendingPitchWheel.load(), -1);
    EXPECT_EQ(p.pendingModWheel.load(), -1);
    // 8192 is the wheel's centre (low seven bits first); 127 is the full wheel.
    EXPECT_EQ(p.engine.channels[0].bend, 0.0);
    EXPECT_EQ(p.engine.channels[0].mod, 1.0);

    // All notes off on any channel clears the whole set.
    midi.addEvent(juce::MidiMessage::allNotesOff(5), 3);
    p.processBlock(buffer, midi);
    // Both 64-bit words must be zero, which covers all 128 notes.
    EXPECT_EQ(p.heldNotes[0].load() | p.heldNotes[1].load(), 0u);
}

// A note held for four blocks is in progress when the bypassed block arrives.
TEST(Processor, BypassSilencesDropsQueuedNotesAndResetsTheNextBlock)
{
    Processor p;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 45, (juce::uint8)120), 0);
    for (int i = 0; i < 4; ++i)
    {
        p.processBlock(buffer, midi);
        // Clearing after the first block means the note-on is sent only once.
        midi.clear();
    }
    ASSERT_TRUE(noteHeld(p, 45));
    ASSERT_NE(p.meters.voiceActivity.load(), 0);

    p.noteQueue.push({true, 70, 100});
    // The planted sample, queued note and host note-on must all vanish in the bypassed block.
    buffer.setSample(0, 0, 1.0f);
    midi.addEvent(juce::MidiMessage::noteOn(1, 71, (juce::uint8)120), 0);
    p.processBlockBypassed(buffer, midi);
    EXPECT_TRUE(allZero(buffer));
    EXPECT_TRUE(midi.isEmpty());
    EXPECT_EQ(p.noteQueue.numReady(), 0);
    EXPECT_EQ(p.meters.voiceActivity.load(), 0);
    // Bypass only asks for a reset. The next normal block performs it and clears the flag.
    EXPECT_TRUE(p.resetRequested.load());

    // The first block after the bypass starts from a reset engine: nothing
    // of the old note, not even what sat in the limiter's look-ahead.
    p.processBlock(buffer, midi);
    EXPECT_TRUE(allZero(buffer));
    EXPECT_FALSE(p.resetRequested.load());
    EXPECT_FALSE(noteHeld(p, 45));
    // Note 70 was dropped from the queue by the bypass, so it never becomes held.
    EXPECT_FALSE(noteHeld(p, 70));
}

// 1101 events share one sample position, and note 120 is the last of them. It being held shows
// that events far down a long list still reach the engine. Note 99 occurs eleven times among the
// first 1100 events.
TEST(Processor, AFullEventListIsHandedOnInsteadOfDroppingMessages)
{
    Processor p;
    p.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    for (int i = 0; i < 1100; ++i)
        midi.addEvent(juce::MidiMessage::noteOn(1, i % 100, (juce::uint8)100), 10);
    midi.addEvent(juce::MidiMessage::noteOn(1, 120, (juce::uint8)100), 10);
    p.processBlock(buffer, midi);
    EXPECT_TRUE(noteHeld(p, 120));
    EXPECT_TRUE(noteHeld(p, 99));
    EXPECT_TRUE(allFinite(buffer));
}

TEST(Processor, MalformedMidiIsHarmless)
{
    Processor p;
    p.prepareToPlay(44100.0, 256);
    juce::MidiBuffer midi;
    addRawEvent(midi, 0, {0x90, 0xc5, 0xff});       // data bytes with the top bit set
    addRawEvent(midi, 2, {0x90, 60, 100, 0x12});    // four bytes
    addRawEvent(midi, 3, {0x45, 0x40});             // running-status fragment
    addRawEvent(midi, 4, {0xf0, 0x7e, 0x01, 0xf7}); // system exclusive
    addRawEvent(midi, 5, {0xf8});                   // clock
    addRawEvent(midi, 6, {});                       // empty
    addRawEvent(midi, 7, {0xe0, 0xff, 0xff});       // bend with bad data bytes
    addRawEvent(midi, 9000, {0x90, 50, 100});       // far past the block end

    // Block sizes 256, 0, 1 and 256 all take a fresh copy, because processing empties it. The
    // event at 9000 lies beyond every block, yet it must still be applied.
    for (const int blockSize : {256, 0, 1, 256})
    {
        juce::AudioBuffer<float> buffer(2, blockSize);
        auto copy = midi;
        p.processBlock(buffer, copy);
        EXPECT_TRUE(allFinite(buffer)) << blockSize;
        EXPECT_TRUE(copy.isEmpty());
    }
    // The note number is masked to 7 bits: 0xc5 plays note 69.
    EXPECT_TRUE(noteHeld(p, 0x45));
    // The four-byte note-on must not start a note.
    EXPECT_FALSE(noteHeld(p, 60));
    EXPECT_TRUE(noteHeld(p, 50));
}

// Host tempos from 1.5 to 1999 BPM are taken. At 1 and 2000, the stored 120 stays. A playing host
// with a valid position locks the phase to the beat fraction: 10.5 gives 0.5, and 7.25 gives 0.25.
// A stopped host or a NaN position leaves the LFO free at phase 0.
TEST(Processor, BassLfoClockFollowsTheHostPlayHead)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        double hostBpm;
        double ppq;
        bool playing;
        double tempoUsed;
        bool locked;
        double phase; // after locking, before the block advances it
    };
    const Case cases[]{
        {120.0, 10.5, true, 120.0, true, 0.5},
        {90.0, 7.25, true, 90.0, true, 0.25},
        {1999.0, 3.0, true, 1999.0, true, 0.0},
        {1.5, 0.75, true, 1.5, true, 0.75},
        {2000.0, 10.5, true, 120.0, true, 0.5}, // out of range: the stored tempo stays
        {1.0, 10.5, true, 120.0, true, 0.5},
        {120.0, 10.5, false, 120.0, false, 0.0}, // stopped: free-running
        {120.0, nan, true, 120.0, false, 0.0},   // no valid position
    };
    for (const auto& c : cases)
    {
        Processor p;
        setPlain(p, "b_lfo_sync", 9.0f); // one beat
        setPlain(p, "b_lfo_retrig", 0.0f);
        FixedPlayHead playHead;
        playHead.info.setBpm(c.hostBpm);
        playHead.info.setPpqPosition(c.ppq);
        playHead.info.setIsPlaying(c.playing);
        p.setPlayHead(&playHead);
        p.prepareToPlay(48000.0, 64);

        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        // The play head is declared after the processor in this scope and is destroyed before it,
        // so it is detached now.
        p.setPlayHead(nullptr);

        // The per-sample step for a one-beat cycle: at 120 BPM, 120 / 60 / 48000 ≈ 4.17e-5.
        const auto increment = c.tempoUsed / 60.0 / 48000.0;
        EXPECT_FLOAT_EQ(p.bpm.load(), (float)c.tempoUsed) << c.hostBpm;
        const auto& bass = p.engine.bass;
        EXPECT_NEAR(bass.lfoIncrement, increment, 1e-15) << c.hostBpm << " " << c.ppq;
        EXPECT_EQ(bass.lfoLocked, c.locked) << c.hostBpm << " " << c.ppq << " " << c.playing;
        // The block advances the phase by 64 steps. At 120 BPM from 0.5, that gives about 0.50267.
        const auto expected = std::fmod(c.phase + 64 * increment, 1.0);
        EXPECT_NEAR(bass.lfoPhase, expected, 1e-9) << c.hostBpm << " " << c.ppq << " " << c.playing;
    }
}

// The expected phase is the host position modulo the cycle in beats. A jump back to the cycle's
// start relocks and draws from the generator, while a short step back relocks without drawing. A
// drift within tolerance keeps the phase, and an unlocked clock snaps to the host. Retrigger, a
// stopped transport or zero beats unlock the clock and leave the phase unchanged.
TEST(BassLfoClock, LocksJumpsAndDrawsOnlyWhenTheHostStartsANewCycle)
{
    struct Case
    {
        double beats;
        bool retrigger;
        qvp::Transport transport;
        double phaseBefore;
        bool lockedBefore;
        double phaseAfter;
        bool lockedAfter;
        bool draws;
    };
    const Case cases[]{
        {4.0, false, {120.0, 4.0, true, true}, 0.75, true, 0.0, true, true},      // loop back to the start
        {4.0, false, {120.0, 13.0, true, true}, 0.625, true, 0.25, true, false},  // short step back
        {1.0, false, {120.0, 10.50005, true, true}, 0.5, true, 0.5, true, false}, // within tolerance
        {1.0, false, {120.0, 10.50005, true, true}, 0.5, false, 0.50005, true, false}, // relock
        {1.0, true, {120.0, 10.25, true, true}, 0.6, true, 0.6, false, false},         // retrigger on
        {1.0, false, {120.0, 10.25, false, true}, 0.6, true, 0.6, false, false},       // stopped
        {0.0, false, {120.0, 10.25, true, true}, 0.6, true, 0.6, false, false},        // free
    };
    for (const auto& c : cases)
    {
        qvp::LfoClock clock;
        clock.phase = c.phaseBefore;
        clock.locked = c.lockedBefore;
        // The generator is seeded with a fixed marker, so any draw shows as a changed value.
        clock.rng = 0x9E3779B9u;
        qvp::updateLfoClock(clock, c.beats, 2.0, c.retrigger, 44100.0, c.transport);
        EXPECT_NEAR(clock.phase, c.phaseAfter, 1e-12) << c.transport.ppq;
        EXPECT_EQ(clock.locked, c.lockedAfter) << c.transport.ppq;
        EXPECT_EQ(clock.rng != 0x9E3779B9u, c.draws) << c.transport.ppq;
        // With 4 beats, the step is 2 / (44100 × 4) ≈ 1.13e-5 per sample. With 0 beats, it is 2 /
        // 44100.
        if (c.beats > 0.0)
            EXPECT_DOUBLE_EQ(clock.increment, 2.0 / (44100.0 * c.beats));
        else
            EXPECT_DOUBLE_EQ(clock.increment, 2.0 / 44100.0);
    }
}

TEST(Processor, StateRoundTripsAndDamagedStateIsMendedOrRefused)
{
    Processor source;
    setPlain(source, "a_cutoff", 1234.0f);
    setPlain(source, "b_on", 1.0f);
    juce::MemoryBlock saved;
    // The saved blob carries the changed cutoff and the switched-on bass part.
    source.getStateInformation(saved);

    Processor restored;
    restored.setStateInformation(saved.getData(), (int)saved.getSize());
    EXPECT_NEAR(restored.apvts.getRawParameterValue("a_cutoff")->load(), 1234.0f, 0.01f);
    EXPECT_EQ(restored.apvts.getRawParameterValue("b_on")->load(), 1.0f);

    // Unusable blobs change nothing.
    const char junk[] = "not a state at all";
    // Text that is not a state blob, a blob cut to 5 bytes and a blob with another root tag must
    // each leave the restored values untouched.
    restored.setStateInformation(junk, (int)sizeof junk);
    restored.setStateInformation(saved.getData(), 5);
    juce::MemoryBlock foreign;
    Processor::copyXmlToBinary(juce::XmlElement("SomethingElse"), foreign);
    restored.setStateInformation(foreign.getData(), (int)foreign.getSize());
    EXPECT_NEAR(restored.apvts.getRawParameterValue("a_cutoff")->load(), 1234.0f, 0.01f);

    // Out of range, not a number, duplicated and missing entries.
    juce::XmlElement xml("QuorvelPro");
    // Builds a state document by hand, with one PARAM child per entry, so entries can be
    // duplicated, malformed or left out.
    const auto add = [&xml](const char* id, const char* value)
    {
        auto* e = xml.createNewChildElement("PARAM");
        e->setAttribute("id", id);
        e->setAttribute("value", value);
    };
    add("a_cutoff", "20000");
    add("a_cutoff", "100");
    add("b_cutoff", "nan");
    add("split", "-inf");
    add("a_reso", "0.25");
    juce::MemoryBlock damaged;
    Processor::copyXmlToBinary(xml, damaged);
    restored.setStateInformation(damaged.getData(), (int)damaged.getSize());
    // The duplicated a_cutoff ends at 8000, which is neither given value. The NaN cutoff gives 900
    // and the negative infinity split gives 48. The valid a_reso applies as given.
    EXPECT_NEAR(restored.apvts.getRawParameterValue("a_cutoff")->load(), 8000.0f, 0.01f);
    EXPECT_NEAR(restored.apvts.getRawParameterValue("b_cutoff")->load(), 900.0f, 0.01f);
    EXPECT_EQ(restored.apvts.getRawParameterValue("split")->load(), 48.0f);
    EXPECT_NEAR(restored.apvts.getRawParameterValue("a_reso")->load(), 0.25f, 1e-6f);
    // b_on was 1 before this restore, so reading 0 shows that omitted entries are reset, not kept.
    EXPECT_EQ(restored.apvts.getRawParameterValue("b_on")->load(), 0.0f)
        << "a missing entry takes its default";
}

TEST(Processor, HostFacingAnswers)
{
    Processor p;
    EXPECT_EQ(p.getName(), "Quorvel Pro");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_FALSE(p.isMidiEffect());
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    EXPECT_EQ(p.getTotalNumOutputChannels(), 2);
    EXPECT_EQ(p.getBus(false, 0)->getName(), "Output");

    // There is one program. Selecting another index is ignored, and every index reports the same
    // name.
    EXPECT_EQ(p.getNumPrograms(), 1);
    p.setCurrentProgram(3);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    EXPECT_EQ(p.getProgramName(0), "Default");
    EXPECT_EQ(p.getProgramName(7), "Default");

    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input;
        Set output;
        bool noOutputBus;
        bool accepted;
    };
    // A stereo output is required, and the input bus does not matter. Mono, 5.1 and a layout with
    // no output bus are refused.
    for (const auto& c :
         {Case{Set::disabled(), Set::stereo(), false, true}, Case{Set::stereo(), Set::stereo(), false, true},
          Case{Set::disabled(), Set::mono(), false, false},
          Case{Set::disabled(), Set::create5point1(), false, false},
          Case{Set::disabled(), Set::stereo(), true, false}})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        if (!c.noOutputBus)
            layout.outputBuses.add(c.output);
        EXPECT_EQ(p.isBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription() << " " << c.noOutputBus;
    }

    // A fresh instance publishes its starting values.
    EXPECT_FLOAT_EQ(p.uiScale.load(), 0.8f);
    EXPECT_FLOAT_EQ(p.bpm.load(), 120.0f);
    EXPECT_EQ(p.sampleRate.load(), 48000.0);
    EXPECT_EQ(p.osFactorShown.load(), 4);
    EXPECT_EQ(p.heldNotes[0].load() | p.heldNotes[1].load(), 0u);
    EXPECT_EQ(p.meters.voiceActivity.load(), 0);
}

namespace
{
// The delay's length in seconds for a sync choice at a tempo: its beats at that tempo.
double syncedSeconds(int sync, double bpm)
{
    // For example, index 4 at 120 BPM gives 0.375 × 60 / 120 = 0.1875 s.
    return qvp::syncBeats[(size_t)sync] * 60.0 / bpm;
}
} // namespace

// The processor's params copy must be refreshed on every block. A tempo change alone and a
// parameter change alone must each show up in the next block.
TEST(Processor, ValuesAreReadAgainWhenAParameterOrTheTempoChangesBetweenBlocks)
{
    Processor p;
    FixedPlayHead playHead;
    playHead.info.setBpm(120.0);
    p.setPlayHead(&playHead);
    p.prepareToPlay(48000.0, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;

    setPlain(p, "d_sync", 4.0f);
    p.processBlock(buffer, midi);
    EXPECT_DOUBLE_EQ(p.params.delay.time, syncedSeconds(4, 120.0));

    // Only the host's tempo moves: the synced length follows it.
    playHead.info.setBpm(90.0);
    p.processBlock(buffer, midi);
    EXPECT_DOUBLE_EQ(p.params.delay.time, syncedSeconds(4, 90.0));

    // Only a parameter moves, as a host's automation sets it.
    setPlain(p, "d_sync", 6.0f);
    setPlain(p, "a_cutoff", 2000.0f);
    p.processBlock(buffer, midi);
    EXPECT_DOUBLE_EQ(p.params.delay.time, syncedSeconds(6, 90.0));
    EXPECT_NEAR(p.params.acid.cutoff, 2000.0, 1e-3);

    // The "quality" parameter takes effect through the same reading.
    setPlain(p, "quality", 0.0f);
    p.processBlock(buffer, midi);
    // The new quality may be waiting for the crossfade or already applied. Either way, its target
    // is 0.
    EXPECT_EQ(p.engine.pendingQuality >= 0 ? p.engine.pendingQuality : p.engine.quality, 0);
    p.setPlayHead(nullptr);
}

// Once a part's scope ring holds only zeros, idle blocks stop writing to it and publish no peak. A
// new note restarts both at once.
TEST(Processor, IdleSlicesStopFeedingScopeRingsOnceTheyHoldOnlyZeros)
{
    Processor p;
    p.prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto ringHoldsOnlyZeros = [&](const qvp::PartScope& scope)
    {
        for (const auto& v : scope.ring)
            if (v.load() != 0.0f)
                return false;
        return true;
    };

    midi.addEvent(juce::MidiMessage::noteOn(1, 40, (juce::uint8)100), 0);
    for (int i = 0; i < 20; ++i)
    {
        p.processBlock(buffer, midi);
        midi.clear();
    }
    ASSERT_FALSE(ringHoldsOnlyZeros(p.scopes[0]));
    midi.addEvent(juce::MidiMessage::noteOff(1, 40), 0);
    p.processBlock(buffer, midi);
    midi.clear();

    // Long enough for every tail to end and the rings to fill with zeros.
    for (int i = 0; i < 1000; ++i)
        p.processBlock(buffer, midi);
    std::array<uint64_t, 3> counts{};
    for (size_t part = 0; part < 3; ++part)
    {
        EXPECT_TRUE(ringHoldsOnlyZeros(p.scopes[part])) << part;
        counts[part] = p.scopes[part].writeCount.load();
    }
    // exchange reads the peak and clears it in one step, as the editor does.
    p.meters.peakL.exchange(0.0f); // taken by the editor
    for (int i = 0; i < 10; ++i)
        p.processBlock(buffer, midi);
    for (size_t part = 0; part < 3; ++part)
        EXPECT_EQ(p.scopes[part].writeCount.load(), counts[part]) << part;
    EXPECT_EQ(p.meters.peakL.exchange(0.0f), 0.0f);

    // A new note is fed and published again at once.
    midi.addEvent(juce::MidiMessage::noteOn(1, 40, (juce::uint8)100), 0);
    p.processBlock(buffer, midi);
    // One block of the new note writes exactly its 512 samples to the first part's scope.
    EXPECT_EQ(p.scopes[0].writeCount.load(), counts[0] + 512);
    EXPECT_FALSE(ringHoldsOnlyZeros(p.scopes[0]));
    EXPECT_GT(p.meters.peakL.load(), 0.0f);
}
