// The built VST3 and LV2 bundles, loaded as hosts load them.
#include "HostedPlugin.h"
#include "processor/HostState.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <thread>
#include <vector>

using namespace qvp::hosttest;

namespace
{
constexpr int numOwnParameters = 119;

class HostedFormat : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        loaded = loadBuilt(GetParam());
        ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    }
    juce::AudioPluginInstance& plugin() { return *loaded.instance; }

    Loaded loaded;
};

void processSilence(juce::AudioPluginInstance& p, int blockSize)
{
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    buffer.clear();
    p.processBlock(buffer, midi);
}

std::string printFormat(const ::testing::TestParamInfo<Format>& info) { return formatName(info.param); }

float maxAbs(const juce::AudioBuffer<float>& b)
{
    float m = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        m = std::max(m, b.getMagnitude(c, 0, b.getNumSamples()));
    return m;
}

bool allFinite(const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite(b.getSample(c, i)))
                return false;
    return true;
}
} // namespace

TEST_P(HostedFormat, IdentityAndBuses)
{
    const auto& d = loaded.description;
    EXPECT_EQ(d.name, "Quorvel Pro");
    EXPECT_EQ(d.manufacturerName, "Norrata Audio");
    if (GetParam() == Format::vst3) // the framework's LV2 host leaves the version empty
    {
        EXPECT_EQ(d.version, "0.1.2");
    }
    EXPECT_TRUE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 0);
    EXPECT_EQ(d.numOutputChannels, 2);

    auto& p = plugin();
    EXPECT_EQ(p.getName(), "Quorvel Pro");
    EXPECT_TRUE(p.acceptsMidi());
    EXPECT_FALSE(p.producesMidi());
    EXPECT_EQ(p.getTotalNumInputChannels(), 0);
    ASSERT_EQ(p.getBusCount(false), 1);
    EXPECT_EQ(p.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(p.checkBusesLayoutSupported({ {}, { juce::AudioChannelSet::mono() } }));
}

// The host sees the processor's own parameters with their names: a VST3 host
// in table order followed by the wrapper's MIDI-controller parameters; the
// framework's LV2 host lists them by ID and knows no automation flag.
TEST_P(HostedFormat, Parameters)
{
    qvp::Processor reference;
    const auto& own = reference.getParameters();
    ASSERT_EQ(own.size(), numOwnParameters);

    juce::Array<juce::AudioProcessorParameter*> hosted;
    int wrapperControllers = 0;
    for (auto* p : plugin().getParameters())
    {
        if (p == plugin().getBypassParameter())
            continue;
        if (p->getName(1024).startsWith("MIDI CC"))
            ++wrapperControllers;
        else
            hosted.add(p);
    }
    ASSERT_EQ(hosted.size(), numOwnParameters);

    if (GetParam() == Format::vst3)
    {
        EXPECT_GT(wrapperControllers, 0) << "mod wheel, sustain and bend reach VST3 plug-ins only as controllers";
        for (int i = 0; i < numOwnParameters; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(hosted[i]->getName(1024), own[i]->getName(1024));
            EXPECT_EQ(hosted[i]->isAutomatable(), own[i]->isAutomatable());
        }
        EXPECT_EQ(hosted[numOwnParameters - 1]->getName(1024), "Quality");
        EXPECT_FALSE(hosted[numOwnParameters - 1]->isAutomatable());
    }
    else
    {
        juce::StringArray hostedNames, ownNames;
        for (int i = 0; i < numOwnParameters; ++i)
        {
            hostedNames.add(hosted[i]->getName(1024));
            ownNames.add(own[i]->getName(1024));
        }
        hostedNames.sort(false);
        ownNames.sort(false);
        EXPECT_EQ(hostedNames, ownNames);
    }
}

TEST_P(HostedFormat, LatencyMatchesProcessor)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        qvp::Processor reference;
        reference.setRateAndBufferSizeDetails(rate, 512);
        reference.prepareToPlay(rate, 512);

        // The VST3 host skips a preparation whose rate it already has, so the
        // rate is not set ahead of prepareToPlay here.
        plugin().prepareToPlay(rate, 512);
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        plugin().processBlock(buffer, midi); // LV2 reports latency through an output port
        // A VST3 plug-in announces a new latency to the host's message thread.
        for (int i = 0; i < 200 && plugin().getLatencySamples() != reference.getLatencySamples(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        EXPECT_EQ(plugin().getLatencySamples(), reference.getLatencySamples());
        EXPECT_GE(plugin().getLatencySamples(), 40);
    }
}

TEST_P(HostedFormat, BassLineSounds)
{
    auto& p = plugin();
    p.prepareToPlay(48000.0, 512);
    const auto stats = renderBassLine(p, 48000.0, 512, 48000 * 2);
    EXPECT_TRUE(stats.finite);
    EXPECT_GT(stats.peak, 0.01f);
    EXPECT_LE(stats.peak, 1.0f);
}

// Odd rates and block sizes, from a single sample to the largest block.
TEST_P(HostedFormat, RatesAndBlockSizes)
{
    struct Case { double rate; int block; };
    const Case cases[] = { { 22050, 1 }, { 22050, 4096 }, { 44100, 7 }, { 44100, 512 }, { 48000, 1 },
                           { 48000, 33 }, { 48000, 4096 }, { 88200, 256 }, { 96000, 3 }, { 96000, 1024 },
                           { 176400, 128 }, { 192000, 1 }, { 192000, 4096 } };
    auto& p = plugin();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, " + juce::String(c.block) + " samples");
        p.releaseResources();
        p.setRateAndBufferSizeDetails(c.rate, c.block);
        p.prepareToPlay(c.rate, c.block);
        const int length = std::max(c.block * 3, (int) (c.rate * 0.05));
        const auto stats = renderBassLine(p, c.rate, c.block, length);
        EXPECT_TRUE(stats.finite);
        EXPECT_LE(stats.peak, 1.0f);
    }
}

// Random block lengths while another thread moves every parameter at random.
TEST_P(HostedFormat, RandomBlocksUnderParameterFuzzing)
{
    auto& p = plugin();
    constexpr int maxBlock = 1024;
    p.prepareToPlay(48000.0, maxBlock);

    std::atomic<bool> done { false };
    std::thread fuzzer([&] {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> value(0.0f, 1.0f);
        const auto& params = p.getParameters();
        std::uniform_int_distribution<int> pick(0, numOwnParameters - 1);
        while (!done.load())
        {
            params[pick(rng)]->setValue(value(rng));
            std::this_thread::yield();
        }
    });

    std::mt19937 rng(11);
    std::uniform_int_distribution<int> length(0, maxBlock); // hosts send empty blocks too
    juce::AudioBuffer<float> buffer(2, maxBlock);
    juce::MidiBuffer midi;
    bool finite = true;
    juce::int64 position = 0;
    for (int block = 0; block < 300; ++block)
    {
        const int n = length(rng);
        buffer.setSize(2, n, false, false, true);
        buffer.clear();
        midi.clear();
        bassLineMidi(48000.0, position, n, midi);
        p.processBlock(buffer, midi);
        finite = finite && allFinite(buffer);
        position += n;
    }
    done = true;
    fuzzer.join();
    EXPECT_TRUE(finite);
}

// Values that every parameter holds exactly (stepped ones on a step), set on
// one instance, come back in another through the host's state blob.
TEST_P(HostedFormat, StateRestoresInAnotherInstance)
{
    qvp::Processor reference;
    std::map<juce::String, juce::RangedAudioParameter*> byName;
    for (auto* p : reference.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            byName[ranged->getName(1024)] = ranged;

    auto& a = plugin();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> random(0.0f, 1.0f);
    std::map<juce::String, float> wanted;
    for (auto* p : a.getParameters())
    {
        const auto name = p->getName(1024);
        if (auto it = byName.find(name); it != byName.end() && p != a.getBypassParameter())
        {
            const auto* ranged = it->second;
            wanted[name] = ranged->convertTo0to1(ranged->convertFrom0to1(random(rng)));
            p->setValue(wanted[name]);
        }
    }
    ASSERT_EQ(wanted.size(), (size_t) numOwnParameters);
    a.prepareToPlay(48000.0, 256);
    processSilence(a, 256); // parameter changes reach an LV2 plug-in with the next block
    juce::MemoryBlock state;
    a.getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = loadBuilt(GetParam());
    ASSERT_NE(second.instance, nullptr) << second.error;
    auto& b = *second.instance;
    b.prepareToPlay(48000.0, 256);
    b.setStateInformation(state.getData(), (int) state.getSize());
    processSilence(b, 256);
    // The framework's LV2 host reports values back rounded to two decimals.
    const float tolerance = GetParam() == Format::vst3 ? 1.0e-5f : 0.006f;
    for (auto* p : b.getParameters())
    {
        auto it = wanted.find(p->getName(1024));
        if (it != wanted.end())
        {
            EXPECT_NEAR(p->getValue(), it->second, tolerance) << it->first;
        }
    }
}

// As a validator checks state: every parameter set to a random value
// through the host, saved, set to other values, restored. Each must report
// what it reported when saved: continuous ones to within 1e-6, stepped
// ones (switches, lists, whole numbers) on the same step.
TEST_P(HostedFormat, StateRestoresWhatTheHostReadBack)
{
    auto& p = plugin();
    p.prepareToPlay(48000.0, 256);
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> random(0.0f, 1.0f);
    // Steps as the instrument defines them: a host may see a whole-number
    // parameter as continuous. The VST3 host adds parameters of its own for
    // MIDI controllers.
    std::map<juce::String, int> stepsByName;
    qvp::Processor reference;
    for (auto* q : reference.getParameters())
        stepsByName[q->getName(1024)] = q->getNumSteps();
    std::vector<juce::AudioProcessorParameter*> own;
    for (auto* q : p.getParameters())
        if (q != p.getBypassParameter() && stepsByName.count(q->getName(1024)) != 0)
            own.push_back(q);
    ASSERT_EQ(own.size(), (size_t) numOwnParameters);

    const auto setAllRandomly = [&] {
        for (auto* q : own)
            q->setValue(random(rng));
        processSilence(p, 256);
    };
    setAllRandomly();
    std::vector<float> saved;
    for (auto* q : own)
        saved.push_back(q->getValue());
    juce::MemoryBlock state;
    p.getStateInformation(state);

    setAllRandomly();
    p.setStateInformation(state.getData(), (int) state.getSize());
    processSilence(p, 256);

    const auto continuousSteps = juce::AudioProcessor::getDefaultNumParameterSteps();
    for (size_t i = 0; i < own.size(); ++i)
    {
        const auto* q = own[i];
        const auto steps = stepsByName[q->getName(1024)];
        if (steps > 1 && steps < continuousSteps)
        {
            const auto step = [steps](float v) { return std::lround(v * (float) (steps - 1)); };
            EXPECT_EQ(step(q->getValue()), step(saved[i])) << q->getName(64) << " saved at " << saved[i];
        }
        else
        {
            EXPECT_NEAR(q->getValue(), saved[i], 1.0e-6f) << q->getName(64);
        }
    }
}

namespace
{
// A host's saved state as text: the VST3 host frames an XML document, the
// LV2 host writes Turtle. Both carry the instrument's own blob in the
// framework's base64 text.
juce::String hostStateText(Format format, const juce::MemoryBlock& state)
{
    if (format == Format::vst3)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
        return xml != nullptr ? xml->toString() : juce::String();
    }
    return juce::String::fromUTF8(static_cast<const char*>(state.getData()), (int) state.getSize());
}

juce::MemoryBlock hostState(Format format, const juce::String& text)
{
    juce::MemoryBlock state;
    if (format == Format::vst3)
    {
        if (const auto xml = juce::parseXML(text))
            juce::AudioProcessor::copyXmlToBinary(*xml, state);
    }
    else
    {
        state.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    }
    return state;
}

// The base64 runs in the text that hold one of the instrument's blobs
// (followed by whatever the format's wrapper appends).
std::vector<std::pair<juce::String, juce::MemoryBlock>> embeddedStates(const juce::String& text)
{
    std::vector<std::pair<juce::String, juce::MemoryBlock>> found;
    const auto isEncoded = [](juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit(c) || c == '+' || c == '.'; };
    for (int start = 0; start < text.length();)
    {
        int end = start;
        while (end < text.length() && isEncoded(text[end]))
            ++end;
        juce::MemoryBlock decoded;
        if (end > start && decoded.fromBase64Encoding(text.substring(start, end)) && decoded.getSize() >= 9 &&
            std::memcmp(decoded.getData(), "\x56\x43\x32\x21", 4) == 0)
            found.emplace_back(text.substring(start, end), decoded);
        start = end + 1;
    }
    return found;
}
} // namespace

// The processor's own part of the state (preset display, editor scale, A/B
// slot in use and the other slot's values) travels through the formats too.
TEST_P(HostedFormat, StateCarriesPresetScaleAndABSlots)
{
    auto& a = plugin();
    a.prepareToPlay(48000.0, 256);
    processSilence(a, 256);
    juce::MemoryBlock saved;
    a.getStateInformation(saved);
    auto text = hostStateText(GetParam(), saved);
    const auto embedded = embeddedStates(text);
    ASSERT_FALSE(embedded.empty());

    // The same sound as a user leaves it: a modified preset, a larger editor
    // and slot B in use with another sound stored in A.
    qvp::Processor edited;
    const auto& inner = embedded.front().second;
    edited.setStateInformation(inner.getData(), (int) inner.getSize());
    {
        const juce::ScopedLock lock(edited.presetManager.displayLock);
        edited.presetManager.display.name = "Rubber Line";
        edited.presetManager.display.category = "Bass";
        edited.presetManager.display.dirty = true;
    }
    edited.uiScale = 1.5f;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> random(0.0f, 1.0f);
    std::vector<float> slotA;
    for (int i = 0; i < edited.getParameters().size(); ++i)
        slotA.push_back(random(rng));
    {
        const juce::ScopedLock lock(edited.historyLock);
        edited.abSlot = 1;
        edited.abValues[0] = slotA;
    }
    juce::MemoryBlock ownState;
    edited.getStateInformation(ownState);

    for (const auto& [encoded, decoded] : embedded)
    {
        // Whatever the wrapper appended after the blob stays.
        const auto blobSize = 9 + (size_t) juce::ByteOrder::littleEndianInt(static_cast<const char*>(decoded.getData()) + 4);
        ASSERT_LE(blobSize, decoded.getSize());
        juce::MemoryBlock replaced(ownState);
        replaced.append(static_cast<const char*>(decoded.getData()) + blobSize, decoded.getSize() - blobSize);
        text = text.replace(encoded, replaced.toBase64Encoding());
    }

    auto second = loadBuilt(GetParam());
    ASSERT_NE(second.instance, nullptr) << second.error;
    auto& b = *second.instance;
    b.prepareToPlay(48000.0, 256);
    const auto edit = hostState(GetParam(), text);
    b.setStateInformation(edit.getData(), (int) edit.getSize());
    processSilence(b, 256);

    juce::MemoryBlock resaved;
    b.getStateInformation(resaved);
    const auto back = embeddedStates(hostStateText(GetParam(), resaved));
    ASSERT_FALSE(back.empty());
    const auto document = qvp::readStateBlob(back.front().second.getData(), (int) back.front().second.getSize());
    ASSERT_NE(document, nullptr);

    EXPECT_EQ(document->getStringAttribute("presetName"), "Rubber Line");
    EXPECT_EQ(document->getStringAttribute("presetCategory"), "Bass");
    EXPECT_TRUE(document->getBoolAttribute("presetDirty"));
    EXPECT_NEAR(document->getDoubleAttribute("uiScale"), 1.5, 1e-6);
    EXPECT_EQ(document->getIntAttribute("abSlot"), 1);
    EXPECT_EQ(document->getStringAttribute("version"), "0.1.2");
    const auto* other = document->getChildByName("AB_OTHER");
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(other->getNumChildElements(), (int) slotA.size());
    for (int i = 0; i < other->getNumChildElements(); ++i)
        EXPECT_NEAR(other->getChildElement(i)->getDoubleAttribute("value"), slotA[(size_t) i], 1e-6) << i;
}

// The host's bypass: silence while bypassed, sound again afterwards.
TEST_P(HostedFormat, BypassSilences)
{
    auto& p = plugin();
    auto* bypass = p.getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    p.prepareToPlay(48000.0, 256);

    EXPECT_GT(renderBassLine(p, 48000.0, 256, 24000).peak, 0.01f);
    bypass->setValue(1.0f);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 40; ++block)
    {
        buffer.clear();
        midi.clear();
        bassLineMidi(48000.0, block * 256, 256, midi);
        p.processBlock(buffer, midi);
    }
    EXPECT_TRUE(allFinite(buffer));
    EXPECT_EQ(maxAbs(buffer), 0.0f);

    bypass->setValue(0.0f);
    EXPECT_GT(renderBassLine(p, 48000.0, 256, 24000).peak, 0.01f);
}

INSTANTIATE_TEST_SUITE_P(Built, HostedFormat, ::testing::Values(Format::vst3, Format::lv2), printFormat);

namespace
{
// The parameter edits a VST3 plug-in sends its host from the audio side:
// the output parameter changes of one process call.
class OutputChanges : public Steinberg::Vst::IParameterChanges
{
  public:
    struct Queue : Steinberg::Vst::IParamValueQueue
    {
        Steinberg::Vst::ParamID id = 0;
        int points = 0;
        Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        Steinberg::int32 PLUGIN_API getPointCount() override { return points; }
        Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32, Steinberg::int32&, Steinberg::Vst::ParamValue&) override
        {
            return Steinberg::kResultFalse;
        }
        Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32& index) override
        {
            index = points++;
            return Steinberg::kResultOk;
        }
        Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
        {
            *obj = nullptr;
            return Steinberg::kNoInterface;
        }
        Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
        Steinberg::uint32 PLUGIN_API release() override { return 1; }
    };

    Steinberg::int32 PLUGIN_API getParameterCount() override { return (Steinberg::int32) queues.size(); }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override
    {
        return index >= 0 && index < (Steinberg::int32) queues.size() ? &queues[(size_t) index] : nullptr;
    }
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(const Steinberg::Vst::ParamID& id, Steinberg::int32& index) override
    {
        index = (Steinberg::int32) queues.size();
        queues.emplace_back().id = id;
        return &queues.back();
    }
    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::deque<Queue> queues;
};

// One process call straight to the plug-in; returns how many parameters it edited.
int editsOfOneBlock(juce::AudioPluginInstance& p)
{
    auto* component = static_cast<Steinberg::Vst::IComponent*>(p.getPlatformSpecificData());
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component == nullptr ||
        component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, (void**) &processor) != Steinberg::kResultOk)
        return -1;
    constexpr int numSamples = 256;
    std::vector<float> left(numSamples), right(numSamples);
    float* channels[2] = { left.data(), right.data() };
    Steinberg::Vst::AudioBusBuffers output {};
    output.numChannels = 2;
    output.channelBuffers32 = channels;
    OutputChanges changes;
    Steinberg::Vst::ProcessData data;
    data.processMode = Steinberg::Vst::kRealtime;
    data.symbolicSampleSize = Steinberg::Vst::kSample32;
    data.numSamples = numSamples;
    data.numOutputs = 1;
    data.outputs = &output;
    data.outputParameterChanges = &changes;
    processor->process(data);
    processor->release();
    return (int) changes.queues.size();
}
} // namespace

// Loading and restoring are no edits in a VST3 host: one would mark the
// project modified and write automation on lanes in Write or Touch.
TEST(HostedVst3, LoadingAndRestoringSendNoEdit)
{
    auto loaded = loadBuilt(Format::vst3);
    ASSERT_NE(loaded.instance, nullptr) << loaded.error;
    auto& p = *loaded.instance;
    EXPECT_EQ(editsOfOneBlock(p), 0) << "after loading";
    p.prepareToPlay(44100.0, 256);
    EXPECT_EQ(editsOfOneBlock(p), 0) << "after preparing again";

    juce::MemoryBlock state;
    p.getStateInformation(state);
    p.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(editsOfOneBlock(p), 0) << "after a restore";
}
