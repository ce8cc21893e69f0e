#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using qvp::Processor;
using Bytes = std::vector<unsigned char>;

Bytes save(Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    const auto* data = static_cast<const unsigned char*>(block.getData());
    return Bytes(data, data + block.getSize());
}

// Hands the processor an exactly sized heap copy, so that a sanitizer build
// catches any read past the host's bytes.
void restore(Processor& p, const Bytes& blob)
{
    auto copy = std::make_unique<unsigned char[]>(std::max<size_t>(blob.size(), 1));
    if (!blob.empty())
        std::memcpy(copy.get(), blob.data(), blob.size());
    p.setStateInformation(copy.get(), static_cast<int>(blob.size()));
}

Bytes frame(const std::string& text, int lengthDelta = 0, bool closingZero = true)
{
    const auto length = static_cast<uint32_t>(static_cast<int64_t>(text.size()) + lengthDelta);
    Bytes blob{0x56, 0x43, 0x32, 0x21};
    for (int k = 0; k < 4; ++k)
        blob.push_back(static_cast<unsigned char>(length >> (8 * k)));
    blob.insert(blob.end(), text.begin(), text.end());
    if (closingZero)
        blob.push_back(0);
    return blob;
}

// Random positions of every control, as knobs and switches leave them.
void setRandomValues(Processor& p, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost(unit(random));
}

float plainValue(Processor& p, int index)
{
    const auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[index]);
    return p.apvts.getRawParameterValue(parameter->getParameterID())->load();
}

// Everything a restore may change, for checking that a refused blob changed nothing.
struct Fingerprint
{
    std::vector<float> values;
    juce::String name, category;
    std::vector<float> baseline;
    bool dirty;
    float scale;
    int slot;
    std::array<std::vector<float>, 2> slots;
    size_t undoSteps;

    explicit Fingerprint(Processor& p)
        : values(p.captureValues()), name(p.presetManager.display.name),
          category(p.presetManager.display.category), baseline(p.presetManager.display.baseline),
          dirty(p.presetManager.isDirty()), scale(p.uiScale.load()), slot(p.abSlot.load()), slots(p.abValues),
          undoSteps(p.undoStack.size())
    {
    }

    bool operator==(const Fingerprint& o) const
    {
        return values == o.values && name == o.name && category == o.category && baseline == o.baseline &&
               dirty == o.dirty && scale == o.scale && slot == o.slot && slots == o.slots &&
               undoSteps == o.undoSteps;
    }
};

void expectUsableParameters(Processor& p, const std::string& context)
{
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto normalised = ranged->getValue();
        const auto plain = p.apvts.getRawParameterValue(ranged->getParameterID())->load();
        const auto& range = ranged->getNormalisableRange();
        EXPECT_TRUE(std::isfinite(normalised) && normalised >= 0.0f && normalised <= 1.0f)
            << context << ": " << ranged->getParameterID() << " = " << normalised;
        EXPECT_TRUE(std::isfinite(plain) && plain >= range.start && plain <= range.end)
            << context << ": " << ranged->getParameterID() << " = " << plain;
    }
}

TEST(ProcessorState, EverythingSurvivesARoundTripIntoASecondInstance)
{
    // With this seed one plain value moves by a rounding step when mapped to
    // 0..1 and back.
    std::mt19937 random{97};
    Processor source;
    source.presetManager.load(3);
    source.switchAB(1); // slot A keeps the preset
    setRandomValues(source, random);
    source.uiScale = 1.37f;
    const auto saved = save(source);

    Processor copy;
    copy.pushHistory();
    restore(copy, saved);

    const auto& parameters = source.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& range = dynamic_cast<juce::RangedAudioParameter*>(parameters[i])->getNormalisableRange();
        EXPECT_NEAR(plainValue(copy, i), plainValue(source, i), 1e-5f * (range.end - range.start))
            << parameters[i]->getName(64);
    }
    EXPECT_EQ(copy.presetManager.display.name, source.presetManager.display.name);
    EXPECT_EQ(copy.presetManager.display.category, source.presetManager.display.category);
    EXPECT_TRUE(source.presetManager.isDirty());
    EXPECT_TRUE(copy.presetManager.isDirty());
    EXPECT_EQ(copy.uiScale.load(), 1.37f);
    EXPECT_EQ(copy.abSlot.load(), 1);
    EXPECT_TRUE(copy.abValues[1].empty());
    ASSERT_EQ(copy.abValues[0].size(), source.abValues[0].size());
    for (size_t i = 0; i < source.abValues[0].size(); ++i)
        EXPECT_NEAR(copy.abValues[0][i], source.abValues[0][i], 1e-6f);
    EXPECT_TRUE(copy.undoStack.empty());
    EXPECT_TRUE(copy.redoStack.empty());

    // What this version wrote comes back byte for byte.
    EXPECT_TRUE(save(copy) == saved);

    // The other slot plays the preset.
    copy.switchAB(0);
    for (size_t i = 0; i < source.abValues[0].size(); ++i)
    {
        if (parameters[static_cast<int>(i)]->getName(64) != "Quality")
        {
            EXPECT_NEAR(copy.getParameters()[static_cast<int>(i)]->getValue(), source.abValues[0][i], 1e-6f);
        }
    }
}

TEST(ProcessorState, HostileBlobsNeverCrashNorLeaveUnusableValues)
{
    std::mt19937 random{21};
    const auto randomBytes = [&](size_t n)
    {
        Bytes bytes(n);
        for (auto& b : bytes)
            b = static_cast<unsigned char>(random());
        return bytes;
    };

    Processor reference;
    reference.presetManager.load(5);
    setRandomValues(reference, random);
    reference.switchAB(1);
    const auto good = save(reference);
    const std::string goodText(good.begin() + 8, good.end() - 1);

    const std::string head = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    struct Case
    {
        std::string name;
        Bytes blob;
        bool refused;
    };
    std::vector<Case> cases = {
        {"lower-case root",
         frame(head + R"(<quorvelpro presetName="x"><PARAM id="a_cutoff" value="500"/></quorvelpro>)"),
         false},
        {"non-PARAM child with nan", frame(R"(<QuorvelPro><X id="a_cutoff" value="nan"/></QuorvelPro>)"),
         false},
        {"duplicates",
         frame(R"(<QuorvelPro><PARAM id="a_cutoff" value="500"/><PARAM id="a_cutoff" value="nan"/>)"
               R"(<AB_OTHER><V id="a_cutoff" value="0.5"/></AB_OTHER>)"
               R"(<AB_OTHER><V id="a_cutoff" value="inf"/></AB_OTHER></QuorvelPro>)"),
         false},
        {"huge, infinite and text values",
         frame(
             R"(<QuorvelPro uiScale="1e39" abSlot="1e39"><PARAM id="a_cutoff" value="1e39"/>)"
             R"(<PARAM id="b_cutoff" value="-inf"/><PARAM id="split" value="middle C"/>)"
             R"(<PARAM id="r_decay" value="0.5e3099693604"/>)"
             R"(<AB_OTHER><V id="a_cutoff" value="-1e39"/><V id="split" value="x"/></AB_OTHER></QuorvelPro>)"),
         false},
        {"DOCTYPE", frame("<!DOCTYPE QuorvelPro><QuorvelPro/>"), true},
        {"length past the data", frame(goodText, 1), false},
        {"without the closing zero", frame(goodText, 0, false), false},
        {"duplicate attribute",
         frame(R"(<QuorvelPro><PARAM id="r_decay" value="8"/><PARAM id="a_env" id="r_decay" value="0.2"/>)"
               R"(</QuorvelPro>)"),
         true},
        {"another root", frame("<QuorvelPreset/>"), true},
    };
    // Text up to 1 MiB is read; more is refused whole, as is one entry
    // holding 20,000 elements.
    const size_t mebibyte = 1 << 20;
    cases.push_back({"text of 1 MiB", frame(goodText + std::string(mebibyte - goodText.size(), ' ')), false});
    cases.push_back({"text over 1 MiB", frame(goodText + std::string(mebibyte + 1 - goodText.size(), ' ')), true});
    cases.push_back({"text over 1 MiB after a zero byte",
                     frame(goodText + std::string(mebibyte + 1 - goodText.size(), '\0')), true});
    std::string crowded = R"(<QuorvelPro><FUTURE id="x">)";
    for (int i = 0; i < 20000; ++i)
        crowded += "<a/>";
    cases.push_back({"20,000 elements in one entry", frame(crowded + "</FUTURE></QuorvelPro>"), true});
    for (const size_t n : {0, 1, 8, 9, 64, 4096})
        cases.push_back({"random bytes " + std::to_string(n), randomBytes(n), true});
    for (const size_t n : {1, 100, 5000})
    {
        auto blob = frame(std::string(n, ' '));
        const auto text = randomBytes(n);
        std::copy(text.begin(), text.end(), blob.begin() + 8);
        cases.push_back({"random text " + std::to_string(n), blob, true});
    }
    // Cut inside every header field and at points through the text; the
    // length field then promises more than there is, or, corrected, the text
    // stops inside the document.
    for (const size_t cut : {0, 3, 4, 7, 8, 9, 40, 1000, 3000, 5000})
    {
        if (cut >= good.size() - 1)
            continue;
        cases.push_back({"cut at " + std::to_string(cut),
                         Bytes(good.begin(), good.begin() + static_cast<long>(cut)), true});
        if (cut > 8)
            cases.push_back({"text cut at " + std::to_string(cut), frame(goodText.substr(0, cut - 8)), true});
    }

    for (const auto& c : cases)
    {
        Processor p;
        restore(p, good);
        p.pushHistory();
        const Fingerprint before{p};

        restore(p, c.blob);

        expectUsableParameters(p, c.name);
        const auto scale = p.uiScale.load();
        EXPECT_TRUE(scale >= 0.5f && scale <= 2.0f) << c.name;
        for (const auto& slot : p.abValues)
            for (const auto value : slot)
                EXPECT_TRUE(value >= 0.0f && value <= 1.0f) << c.name;
        EXPECT_EQ(Fingerprint{p} == before, c.refused) << c.name;
    }
}

// Entries of another version are saved again, but only so many, so a state
// stuffed with them does not grow every project that restores it.
TEST(ProcessorState, UnknownEntriesAreKeptUpToTheirLimitAndSavedAgain)
{
    std::string text = R"(<QuorvelPro presetName="Deep">)";
    for (int i = 0; i < 5000; ++i)
        text += "<FUTURE id=\"x_" + std::to_string(i) + "\" value=\"1\"><V/></FUTURE>";
    text += "</QuorvelPro>";

    Processor p;
    restore(p, frame(text));
    ASSERT_EQ(p.presetManager.display.name, "Deep");
    const auto saved = save(p);

    const auto document = juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(saved.data() + 8)));
    ASSERT_NE(document, nullptr);
    int unknown = 0;
    for (const auto* child : document->getChildWithTagNameIterator("FUTURE"))
    {
        EXPECT_EQ(child->getStringAttribute("id"), "x_" + juce::String(unknown));
        EXPECT_EQ(child->getNumChildElements(), 0);
        ++unknown;
    }
    EXPECT_EQ(unknown, 4096);

    Processor second;
    restore(second, saved);
    EXPECT_TRUE(save(second) == saved) << "saved again at the same size";
}

TEST(ProcessorState, SwitchesEndAtTheirRestoredValue)
{
    // Set by the host to values between on and off: what the source reports
    // is what the restored instance must report.
    Processor source;
    std::vector<juce::AudioParameterBool*> switches;
    for (auto* parameter : source.getParameters())
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*>(parameter))
        {
            parameter->setValueNotifyingHost(switches.size() % 2 == 0 ? 0.7f : 0.3f);
            switches.push_back(toggle);
        }
    ASSERT_GE(switches.size(), 2u);
    for (size_t i = 0; i < switches.size(); ++i)
        EXPECT_EQ(source.getParameters()[switches[i]->getParameterIndex()]->getValue(), i % 2 == 0 ? 1.0f : 0.0f)
            << switches[i]->getParameterID();
    const auto saved = save(source);

    // Raw values that already read as the restored on and off.
    Processor p;
    for (size_t i = 0; i < switches.size(); ++i)
        p.getParameters()[switches[i]->getParameterIndex()]->setValueNotifyingHost(i % 2 == 0 ? 0.75f : 0.25f);
    restore(p, saved);

    for (size_t i = 0; i < switches.size(); ++i)
        EXPECT_EQ(p.getParameters()[switches[i]->getParameterIndex()]->getValue(), i % 2 == 0 ? 1.0f : 0.0f)
            << switches[i]->getParameterID();
}

TEST(ProcessorState, RestoreSetsTheDisplayAndTheSlots)
{
    Processor p;
    p.switchAB(1);
    restore(p, frame(R"(<QuorvelPro presetName="" presetCategory="" presetDirty="1" abSlot="-3"/>)"));

    EXPECT_EQ(p.presetManager.display.name, "Init");
    EXPECT_EQ(p.presetManager.display.category, "");
    EXPECT_TRUE(p.presetManager.isDirty()) << "the saved modified mark stands until the next load";
    EXPECT_EQ(p.abSlot.load(), 0);
    EXPECT_TRUE(p.abValues[0].empty());
    EXPECT_TRUE(p.abValues[1].empty());

    // Without a stored other slot, switching keeps the sound.
    const auto before = p.captureValues();
    p.switchAB(1);
    EXPECT_EQ(p.captureValues(), before);
}

} // namespace
