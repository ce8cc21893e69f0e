// The processor's output, bit for bit, while every parameter moves during
// held notes, at every quality and at block sizes from 1 to 4096. Each row
// pins a hash of every output sample; the rows hold on both builds of the
// engine's wide loops (the suite runs again with QVP_SIMD=plain), so any
// change to the engine or to the processor's block handling that alters one
// sample fails here, whichever path the host's CPU takes.
#include "processor/PluginProcessor.h"
#include "tests/engine/SampleDigest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
using qvp::Processor;

constexpr int totalSamples = 24000; // 0.5 s at 48 kHz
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
// their range (the parts' key rules only among the ones that let the notes
// through, all keys or either side of the split), continuous values within
// 0.3 of their default, so the patch stays one that sounds.
float nextValue(juce::RangedAudioParameter& parameter, Sequence& random)
{
    const auto r = random.next();
    if (parameter.paramID.endsWith("_keys"))
        return 0.5f * r;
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

// Renders the script at one quality and block size while the parameters
// move, and returns the hash of both output channels.
std::uint64_t renderDigest(int quality, int blockSize)
{
    Processor p;
    MovingPlayHead playHead;
    playHead.info.setIsPlaying(true);
    playHead.info.setBpm(126.0);
    p.setPlayHead(&playHead);

    setPlain(p, "quality", (float)quality);
    for (const char* on : {"a_on", "b_on", "s_on"})
        setPlain(p, on, 1.0f);
    p.prepareToPlay(48000.0, blockSize);

    // Every parameter but the quality and the parts' switches moves, each
    // one in its turn.
    std::vector<juce::RangedAudioParameter*> moving;
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        const auto& id = ranged->paramID;
        if (id != "quality" && id != "a_on" && id != "b_on" && id != "s_on")
            moving.push_back(ranged);
    }

    Sequence random;
    const auto script = noteScript();
    size_t nextMessage = 0;
    int nextAutomation = automationStep;
    size_t nextMoving = 0;

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    Digest digest;
    for (int start = 0; start < totalSamples; start += blockSize)
    {
        const int length = std::min(blockSize, totalSamples - start);
        const int end = start + length;

        // What the host changes before this block: a few parameters per
        // step, the Sub part off for a while, a quality change and back,
        // and the tempo.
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
                setPlain(p, "quality", (float)((quality + 1) % 3));
            if (nextAutomation == 21 * automationStep)
                setPlain(p, "quality", (float)quality);
        }
        playHead.info.setBpm(start < totalSamples / 2 ? 126.0 : 97.0);
        playHead.info.setPpqPosition(start * 126.0 / (60.0 * 48000.0));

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
    }
    p.setPlayHead(nullptr);
    return digest.value;
}

struct Row
{
    int quality;
    int blockSize;
    std::uint64_t digest;
};

// The same on both builds of the wide loops.
const Row rows[] = {
    {0, 1, 0x5a0568d6efe6ca5full},    {0, 7, 0xaa3fe3393377ba53ull},    {0, 64, 0x7c8a1a7404d1f076ull},
    {0, 333, 0x6dc12a5462d189a3ull},  {0, 4096, 0xc962110a85b1dd4dull}, {1, 1, 0x0f4be72a57a1b0f9ull},
    {1, 7, 0xec97bec12b8f92fcull},    {1, 64, 0xc60d0225171f6b6dull},   {1, 333, 0x8893d0c5f025251dull},
    {1, 4096, 0x40ab8fddffc94d6full}, {2, 1, 0xa1d81646483e891eull},    {2, 7, 0xd0d82e32df411b37ull},
    {2, 64, 0xfa395f64f6ea294full},   {2, 333, 0x3a20c0e5bc1db085ull},  {2, 4096, 0x8e9da3d05b645faeull},
};

TEST(ProcessorAutomationDigest, EveryParameterMovingDuringHeldNotesRendersThePinnedSamples)
{
    for (const auto& row : rows)
    {
        const auto got = renderDigest(row.quality, row.blockSize);
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llxull", (unsigned long long)got);
        EXPECT_EQ(got, row.digest) << "quality " << row.quality << ", blocks of " << row.blockSize << ": got "
                                   << text;
    }
}

} // namespace
