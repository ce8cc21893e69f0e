// The processor's output, bit for bit, while the parameters move during
// held notes, at every quality, at block sizes from 1 to 4096 and at 48 and
// 96 kHz. Every parameter moves in its turn but the quality, the parts'
// switches and the Bass filter type, which the render sets itself, and the
// parts' key rules, held at "All" so that every part plays every note. Each
// row pins a hash of every output sample; the rows hold on both builds of the
// engine's wide loops (the suite runs again with QVP_SIMD=plain), so any
// change to the engine or to the processor's block handling that alters one
// sample fails here, whichever path the host's CPU takes. A hash catches only
// what sounds: checks inside the render fail a row in which the Acid never
// slides or the Bass is silent under one of its filter types, and the table
// when no row runs at oversampling factor 1, where every kernel takes its
// single-frame form.
#include "processor/PluginProcessor.h"
#include "tests/engine/SampleDigest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using qvp::Processor;

constexpr int filterTypeStep = 4096; // the Bass filter type changes every 4096 samples
constexpr int filterTypes = 6;
// Seven stretches of one filter type each: all six types, and the first again
// for the release tails.
constexpr int totalSamples = 7 * filterTypeStep;
constexpr int automationStep = 701; // new values for a few parameters every 701 samples

using Digest = qvp::test::SampleDigest;

// A fixed sequence of pseudo-random numbers (the same on every platform).
struct Sequence
{
    std::uint32_t state = 0x2545f491u;
    float next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (float)(state >> 8) / (float)(1u << 24);
    }
};

// A playing host whose tempo drops halfway, so a synced delay and LFO follow it.
struct MovingPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override { return info; }
    PositionInfo info;
};

struct TimedMessage
{
    int time;
    juce::MidiMessage message;
};

// Overlapping notes (slides and legato), bend and wheel while they sound,
// then the release tails.
std::vector<TimedMessage> noteScript()
{
    return {{0, juce::MidiMessage::noteOn(1, 36, (juce::uint8)100)},
            {5200, juce::MidiMessage::noteOn(1, 43, (juce::uint8)127)},
            {8100, juce::MidiMessage::noteOff(1, 36)},
            {11000, juce::MidiMessage::pitchWheel(1, 12000)},
            {12500, juce::MidiMessage::controllerEvent(1, 1, 90)},
            {13300, juce::MidiMessage::noteOn(1, 31, (juce::uint8)60)},
            {15000, juce::MidiMessage::noteOff(1, 43)},
            {17700, juce::MidiMessage::pitchWheel(1, 8192)},
            {19000, juce::MidiMessage::noteOff(1, 31)}};
}

// The next value of a moving parameter: switches and choices anywhere in
// their range, continuous values within 0.3 of their default, so the patch
// stays one that sounds.
float nextValue(juce::RangedAudioParameter& parameter, Sequence& random)
{
    const auto r = random.next();
    if (parameter.isDiscrete() || parameter.isBoolean())
        return r;
    return juce::jlimit(0.0f, 1.0f, parameter.getDefaultValue() + 0.6f * (r - 0.5f));
}

void setPlain(Processor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

struct Row
{
    int quality;
    int blockSize;
    double sampleRate;
    std::uint64_t digest;
};

// What a render gave, and what it showed of the parts while it ran.
struct Render
{
    std::uint64_t digest = 0;
    bool acidSlid = false;         // the slide lamp was lit after some block
    unsigned bassTypesSounded = 0; // bit t: the Bass voice was active under filter type t
    int factor = 0;                // oversampling factor after the first block
};

// Renders the script for one row while the parameters move, the Bass filter
// type stepping from `firstType` through all six. The digest hashes both
// output channels.
Render render(const Row& row, int firstType)
{
    Processor p;
    MovingPlayHead playHead;
    playHead.info.setIsPlaying(true);
    playHead.info.setBpm(126.0);
    p.setPlayHead(&playHead);

    setPlain(p, "quality", (float)row.quality);
    for (const char* on : {"a_on", "b_on", "s_on"})
        setPlain(p, on, 1.0f);
    for (const char* keys : {"a_keys", "b_keys", "s_keys"})
        setPlain(p, keys, 0.0f); // "All"
    p.prepareToPlay(row.sampleRate, row.blockSize);

    // Every other parameter moves, each one in its turn.
    std::vector<juce::RangedAudioParameter*> moving;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        const auto& id = ranged->paramID;
        if (id != "quality" && !id.endsWith("_on") && !id.endsWith("_keys") && id != "b_ftype")
            moving.push_back(ranged);
    }

    Sequence random;
    const auto script = noteScript();
    size_t nextMessage = 0;
    int nextAutomation = automationStep;
    size_t nextMoving = 0;
    int nextTypeChange = 0;
    int filterType = 0;

    juce::AudioBuffer<float> buffer(2, row.blockSize);
    juce::MidiBuffer midi;
    Digest digest;
    Render result;
    for (int start = 0; start < totalSamples; start += row.blockSize)
    {
        const int length = std::min(row.blockSize, totalSamples - start);
        const int end = start + length;

        // What the host changes before this block: a few parameters per
        // step, the Sub part off for a while, a quality change and back,
        // the filter type and the tempo.
        for (; nextAutomation < end; nextAutomation += automationStep)
        {
            for (int k = 0; k < 6; ++k)
            {
                moving[nextMoving]->setValueNotifyingHost(nextValue(*moving[nextMoving], random));
                nextMoving = (nextMoving + 1) % moving.size();
            }
            if (nextAutomation == 7 * automationStep)
                setPlain(p, "s_on", 0.0f);
            if (nextAutomation == 12 * automationStep)
                setPlain(p, "s_on", 1.0f);
            if (nextAutomation == 16 * automationStep)
                setPlain(p, "quality", (float)((row.quality + 1) % 3));
            if (nextAutomation == 21 * automationStep)
                setPlain(p, "quality", (float)row.quality);
        }
        for (; nextTypeChange < end; nextTypeChange += filterTypeStep)
        {
            filterType = (firstType + nextTypeChange / filterTypeStep) % filterTypes;
            setPlain(p, "b_ftype", (float)filterType);
        }
        playHead.info.setBpm(start < totalSamples / 2 ? 126.0 : 97.0);
        playHead.info.setPpqPosition(start * 126.0 / (60.0 * row.sampleRate));

        midi.clear();
        for (; nextMessage < script.size() && script[nextMessage].time < end; ++nextMessage)
            midi.addEvent(script[nextMessage].message, script[nextMessage].time - start);

        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), 2, length);
        p.processBlock(block, midi);
        for (int i = 0; i < length; ++i)
        {
            digest.add(block.getSample(0, i));
            digest.add(block.getSample(1, i));
        }

        if (start == 0)
            result.factor = p.osFactorShown.load();
        result.acidSlid = result.acidSlid || p.meters.acidSlideLamp.load();
        if ((p.meters.voiceActivity.load() & 2) != 0)
            result.bassTypesSounded |= 1u << filterType;
    }
    p.setPlayHead(nullptr);
    result.digest = digest.value;
    return result;
}

// The same on both builds of the wide loops.
const Row rows[] = {
    {0, 1, 48000.0, 0xe316c415a1b7e982ull},    {0, 7, 48000.0, 0xe552883edd96c1e3ull},
    {0, 64, 48000.0, 0x4a54d86e9cf96ce4ull},   {0, 333, 48000.0, 0xd84500d4c8beb994ull},
    {0, 4096, 48000.0, 0xcea389a620972fd2ull}, {1, 1, 48000.0, 0x08774118119e9fd2ull},
    {1, 7, 48000.0, 0x3360a2aa8c302b0dull},    {1, 64, 48000.0, 0x2bef44b2a5199e99ull},
    {1, 333, 48000.0, 0xf479ab7a75de0017ull},  {1, 4096, 48000.0, 0xcbe7e367ee101355ull},
    {2, 1, 48000.0, 0x047e93f2c6298141ull},    {2, 7, 48000.0, 0xd1054be5c76545d8ull},
    {2, 64, 48000.0, 0xf2c0ca45858cfc4bull},   {2, 333, 48000.0, 0x30cdd830031d4f63ull},
    {2, 4096, 48000.0, 0xa5b75e7df951f7f8ull}, {0, 333, 96000.0, 0x6f6fe3e3b9bb56c7ull},
};

TEST(ProcessorAutomationDigest, MovingParametersDuringHeldNotesRenderThePinnedSamples)
{
    constexpr unsigned allTypes = (1u << filterTypes) - 1;
    bool singleFrames = false;
    int index = 0;
    for (const auto& row : rows)
    {
        const auto got = render(row, index++ % filterTypes);
        const auto where = "quality " + std::to_string(row.quality) + ", blocks of " +
                           std::to_string(row.blockSize) + " at " + std::to_string((int)row.sampleRate) +
                           " Hz";
        EXPECT_TRUE(got.acidSlid) << where << ": the Acid never slid";
        EXPECT_EQ(got.bassTypesSounded, allTypes) << where << ": the Bass was silent under some filter type";
        singleFrames = singleFrames || got.factor == 1;

        char text[32];
        std::snprintf(text, sizeof text, "0x%016llxull", (unsigned long long)got.digest);
        EXPECT_EQ(got.digest, row.digest) << where << ": got " << text;
    }
    EXPECT_TRUE(singleFrames) << "no row ran at oversampling factor 1";
}

} // namespace
