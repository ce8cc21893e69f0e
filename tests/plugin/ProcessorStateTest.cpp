#include "processor/HostState.h"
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

// Elements in a saved document: its writer escapes every "<" inside a value.
int elementsIn(const Bytes& blob)
{
    int elements = 0;
    for (size_t i = 8; i + 1 < blob.size(); ++i)
        if (blob[i] == '<' && blob[i + 1] != '/' && blob[i + 1] != '?')
            ++elements;
    return elements;
}

// How often a text stands in a saved blob.
int occurrences(const Bytes& blob, const std::string& text)
{
    int count = 0;
    for (auto at = blob.begin(); (at = std::search(at, blob.end(), text.begin(), text.end())) != blob.end();
         ++at)
        ++count;
    return count;
}

std::string repeated(const std::string& text, int times)
{
    std::string result;
    result.reserve(text.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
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
        // Rows built around a_cutoff at 500, with text their save holds or not.
        bool cutoffAt500 = false;
        std::string marker = {};
        bool markerSaved = false;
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

    // Accepted blobs whose saves the framework's writer would make larger
    // than a restore takes: by indenting nested elements, wrapping attribute
    // lists at the tag's width, and escaping quotes and every character
    // outside plain ASCII.
    const std::string cutoff = R"(<PARAM id="a_cutoff" value="500"/>)";
    const auto withCutoff = [&](const std::string& entries)
    { return "<QuorvelPro>" + cutoff + entries + "</QuorvelPro>"; };
    const auto accepted = [&](std::string name, const std::string& text, std::string marker = {},
                              bool saved = false) {
        cases.push_back({std::move(name), frame(text), false, true, std::move(marker), saved});
    };

    std::string umlauts;
    for (int i = 0; i < 4100; ++i)
    {
        const auto number = std::to_string(10000 + i).substr(1);
        umlauts += "<FUTURE id=\"x_" + number + "\" v=\"" + repeated("\xc3\xa4", 110) + "\"/>";
    }
    auto mebibyteText = head + withCutoff(umlauts);
    mebibyteText.insert(mebibyteText.size() - 13, mebibyte - mebibyteText.size(), ' ');
    accepted("1 MiB of entries with umlauts", mebibyteText);

    const auto chain = [](int depth, const std::string& bottom)
    { return repeated("<c>", depth) + bottom + repeated("</c>", depth); };
    const auto insideCutoff = [](const std::string& elements)
    { return R"(<QuorvelPro><PARAM id="a_cutoff" value="500">)" + elements + "</PARAM></QuorvelPro>"; };
    accepted("a chain 60 deep inside a parameter entry", insideCutoff(chain(59, repeated("<e/>", 16000))));
    accepted("a parameter entry holding 16,382 elements", insideCutoff(repeated("<e/>", 16382)));
    accepted("200,000 quotes in a value",
             withCutoff("<FUTURE id=\"x_quotes\" v='" + std::string(200000, '"') + "'/>"), "x_quotes", false);

    // 75 values of 4,000 CJK characters, extra attributes of parameter entries.
    const auto cjk = repeated("\xe5\xa3\xb0", 4000);
    std::string cutoffWithCjk = R"(<PARAM id="a_cutoff" value="500")";
    std::string levelWithCjk = R"(<PARAM id="a_level")";
    for (int i = 0; i < 62; ++i)
        cutoffWithCjk += " c" + std::to_string(i) + "=\"" + cjk + "\"";
    for (int i = 0; i < 13; ++i)
        levelWithCjk += " c" + std::to_string(i) + "=\"" + cjk + "\"";
    accepted("300,000 CJK characters",
             "<QuorvelPro>" + cutoffWithCjk + "/>" + levelWithCjk + "/></QuorvelPro>");

    std::string longListed = "<" + std::string(400000, 'T');
    for (int i = 0; i < 63; ++i)
        longListed += " a" + std::to_string(10 + i) + "=\"" + std::string(60, 'v') + "\"";
    accepted("a 400,000-character tag with 63 attributes", withCutoff(longListed + "/>"), "TTTT", false);

    std::string manyNames;
    for (int entry = 0; entry < 1350; ++entry)
    {
        manyNames += "<" + std::string(40, 'F');
        for (int i = 0; i < 64; ++i)
            manyNames += " a" + std::to_string(10 + i) + "=\"\"";
        manyNames += "/>";
    }
    accepted("1,350 entries with 64 attribute names", withCutoff(manyNames));

    // What is kept beyond what a restore reads, at its bounds.
    const auto tagOf = [](int length) { return "T" + std::string(static_cast<size_t>(length) - 1, 't'); };
    const auto nameOf = [](int length) { return "n" + std::string(static_cast<size_t>(length) - 1, 'n'); };
    for (const int length : {256, 257})
    {
        const auto kept = length == 256;
        accepted("tag of " + std::to_string(length), withCutoff("<" + tagOf(length) + " id=\"x_tag\"/>"),
                 "<" + tagOf(length) + " ", kept);
        accepted("attribute name of " + std::to_string(length),
                 withCutoff("<FUTURE " + nameOf(length) + "=\"1\"/>"), " " + nameOf(length) + "=", kept);
        accepted("parameter entry's tag of " + std::to_string(length),
                 "<QuorvelPro><" + tagOf(length) + R"( id="a_cutoff" value="500"/></QuorvelPro>)",
                 "<" + tagOf(length) + " ", kept);
        accepted("parameter entry's attribute name of " + std::to_string(length),
                 "<QuorvelPro><PARAM id=\"a_cutoff\" " + nameOf(length) +
                     "=\"1\" value=\"500\"/></QuorvelPro>",
                 " " + nameOf(length) + "=", kept);
    }
    for (const int length : {4096, 4097})
    {
        const auto value = "V" + std::string(static_cast<size_t>(length) - 1, 'v') + "\"";
        accepted("attribute value of " + std::to_string(length), withCutoff("<FUTURE v=\"" + value + "/>"),
                 value, length == 4096);
        accepted("parameter entry's attribute value of " + std::to_string(length),
                 "<QuorvelPro><PARAM id=\"a_cutoff\" v=\"" + value + R"( value="500"/></QuorvelPro>)", value,
                 length == 4096);
    }
    // A parameter entry without a value: the one the restore adds still
    // leaves the entry within the attributes a restore takes.
    std::string withoutValue = R"(<PARAM id="a_level")";
    for (int i = 10; i < 73; ++i)
        withoutValue += " o" + std::to_string(i) + "=\"1\"";
    accepted("parameter entry with 63 other attributes and no value", withCutoff(withoutValue + "/>"),
             " o72=", false);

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
        if (c.refused)
            continue;

        // What was accepted saves within the limits of a restore, and
        // restores into a new instance that saves the same bytes.
        const auto saved = save(p);
        EXPECT_LE(saved.size() - 9, mebibyte) << c.name;
        EXPECT_LE(elementsIn(saved), qvp::maxStateElements) << c.name;
        Processor fresh;
        restore(fresh, saved);
        EXPECT_TRUE(save(fresh) == saved) << c.name;

        if (c.cutoffAt500)
        {
            EXPECT_EQ(p.apvts.getRawParameterValue("a_cutoff")->load(), 500.0f) << c.name;
        }
        if (!c.marker.empty())
        {
            EXPECT_EQ(occurrences(saved, c.marker) > 0, c.markerSaved) << c.name;
        }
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

// Entries of another version take at most 256 KiB of the save together,
// each what the writer writes for it, in document order up to the first
// that would pass the total.
TEST(ProcessorState, UnknownEntriesTakeAtMost256KiBOfTheSave)
{
    // Each entry wraps onto a second line, indented by its tag's width, and
    // adds 128 bytes to the save: a line end, 2 + 7 + 12 + 86 bytes, a line
    // end, 2 + 7 + 6 + 2 bytes.
    const auto entries = [](int count)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "<FUTURE id=\"x_" + std::to_string(10000 + i).substr(1) + "\" a=\"" +
                    std::string(81, 'a') + "\" b=\"1\"/>";
        return text;
    };
    const struct
    {
        const char* name;
        std::string entries;
        int kept;
    } cases[] = {
        {"up to exactly the total", entries(2100), 2048},
        // The larger entry would pass the total; the small ones after it would
        // fit, and are not kept.
        {"stopping at the first that would pass it",
         entries(2047) + "<FUTURE id=\"x_larger\" a=\"" + std::string(89, 'a') + "\" b=\"1\"/>" +
             repeated("<S/>", 16),
         2047},
    };

    Processor reference;
    restore(reference, frame("<QuorvelPro/>"));
    const auto withoutEntries = save(reference).size();
    for (const auto& c : cases)
    {
        Processor p;
        restore(p, frame("<QuorvelPro>" + c.entries + "</QuorvelPro>"));
        const auto saved = save(p);

        EXPECT_EQ(occurrences(saved, "<FUTURE "), c.kept) << c.name;
        EXPECT_EQ(occurrences(saved, "<S/>"), 0) << c.name;
        EXPECT_EQ(saved.size() - withoutEntries, static_cast<size_t>(c.kept) * 128) << c.name;
    }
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
