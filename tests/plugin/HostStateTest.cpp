/*
 * Checks the saved-state path in two layers: the binary frame around the XML text, and the
 * cleaning readState applies to a parsed document before restoring it. frame builds blobs byte by
 * byte, with a length that can be skewed and an optional terminator, so broken input can be
 * written by hand. read passes each blob to readStateBlob. The StateCleaning fixture wraps a body
 * in a root element, parses it and runs readState against a fresh parameter tree. That tree's
 * parameter order fixes the expected child order and the otherSlot indexes.
 */
#include "parameters/Parameters.h"
#include "processor/HostState.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{

using qvp::test::ParameterTreeOwner;
using Bytes = std::vector<unsigned char>;

// Lays out magic, length, text and a final zero. lengthDelta skews only the stored length, never
// the text. A delta below minus the text size wraps through int64 into uint32: 10 text bytes with
// delta -11 store 0xFFFFFFFF, which the negative-length case relies on.
Bytes frame(const std::string& text, int lengthDelta = 0, bool terminator = true)
{
    const auto length = static_cast<uint32_t>(static_cast<int64_t>(text.size()) + lengthDelta);
    Bytes blob{0x56, 0x43, 0x32, 0x21};
    // The length goes out lowest byte first, so 300 (0x12C) is written as 2C 01 00 00.
    for (int k = 0; k < 4; ++k)
        blob.push_back(static_cast<unsigned char>(length >> (8 * k)));
    blob.insert(blob.end(), text.begin(), text.end());
    if (terminator)
        blob.push_back(0);
    return blob;
}

std::unique_ptr<juce::XmlElement> read(const Bytes& blob)
{
    // An exactly sized heap copy, so a sanitizer build catches any read past it.
    auto copy = std::make_unique<unsigned char[]>(blob.size());
    std::memcpy(copy.get(), blob.data(), blob.size());
    // The size is passed as int; the largest blob here, nested(100000), is about 2.5 MB (25 bytes
    // of tags per level).
    return qvp::readStateBlob(copy.get(), static_cast<int>(blob.size()));
}

const std::string plainDocument =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuorvelPro presetName=\"Deep\"/>";

// Depth opening tags, then as many closing tags: depth 2 gives two QuorvelPro elements, one inside
// the other. Used to probe maxStateNesting from both sides.
std::string nested(int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<QuorvelPro>";
    for (int i = 0; i < depth; ++i)
        text += "</QuorvelPro>";
    return text;
}

TEST(StateBlob, WritesTheFramedDocument)
{
    juce::XmlElement document{"QuorvelPro"};
    document.setAttribute("presetName", juce::String::fromUTF8(u8"B\u00e4sse \U0001D11E"));
    juce::MemoryBlock block{100, true}; // old content is replaced, not appended to

    qvp::writeStateBlob(document, block);

    const auto* bytes = static_cast<const unsigned char*>(block.getData());
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(0, std::memcmp(bytes, "\x56\x43\x32\x21", 4));
    // The length is rebuilt lowest byte first. It must count only the text, so the blob is 4 magic
    // + 4 length + text + 1 zero, hence size - 9.
    const auto length = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24);
    EXPECT_EQ(static_cast<size_t>(length), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    EXPECT_EQ(0, std::memcmp(bytes + 8, "<?xml", 5));

    const auto back = qvp::readStateBlob(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getStringAttribute("presetName"), document.getStringAttribute("presetName"));
}

// Accepted are the written form, a missing terminator, bytes after the terminator, and a stored
// length one or two past the text while the whole text is present. Refused are short headers,
// another magic, zero or wrapped lengths, cut text, non-XML, bad UTF-8, any DOCTYPE, nesting past
// the limit and unterminated constructs.
TEST(StateBlob, AcceptsOnlyUsableFrames)
{
    const Bytes whole = frame(plainDocument);
    Bytes wrongMagic = whole;
    wrongMagic[3] = 0x22;
    Bytes trailing = frame(plainDocument);
    trailing.insert(trailing.end(), {'<', 'x', 0xff});

    // Length zero stores 0 though the text follows. Counting the final zero stores size + 1, which
    // the terminator fills. Past the data stores size + 2 with only size + 1 bytes there. The cut
    // case keeps the full stored length but loses the terminator and two text bytes. Empty text
    // begins with a zero byte.
    const struct
    {
        const char* name;
        Bytes blob;
        bool accepted;
    } cases[] = {
        {"as written", frame(plainDocument), true},
        {"without the final zero", frame(plainDocument, 0, false), true},
        {"bytes after the text", trailing, true},
        {"nesting at the limit", frame(nested(qvp::maxStateNesting)), true},
        {"eight bytes", Bytes(whole.begin(), whole.begin() + 8), false},
        {"another magic number", wrongMagic, false},
        {"length zero", frame(plainDocument, -static_cast<int>(plainDocument.size())), false},
        {"negative length", frame(plainDocument, -static_cast<int>(plainDocument.size()) - 1), false},
        {"length counting the final zero", frame(plainDocument, 1), true},
        {"length past the data", frame(plainDocument, 2), true},
        {"length past the data, cut inside the text", Bytes(whole.begin(), whole.end() - 3), false},
        {"empty text", frame(std::string(1, '\0') + plainDocument), false},
        {"not XML", frame("just some words"), false},
        {"stray continuation byte", frame("<QuorvelPro a=\"\x80\"/>"), false},
        {"overlong slash", frame("<QuorvelPro a=\"\xc0\xaf\"/>"), false},
        {"surrogate", frame("<QuorvelPro a=\"\xed\xa0\x80\"/>"), false},
        {"beyond U+10FFFF", frame("<QuorvelPro a=\"\xf4\x90\x80\x80\"/>"), false},
        {"sequence cut by the end", frame("<QuorvelPro/>\xe2\x82"), false},
        {"DOCTYPE", frame("<!DOCTYPE QuorvelPro [<!ENTITY a \"aaaa\">]><QuorvelPro n=\"&a;\"/>"), false},
        {"lower-case doctype", frame("<!doctype QuorvelPro><QuorvelPro/>"), false},
        {"nesting past the limit", frame(nested(qvp::maxStateNesting + 1)), false},
        {"deep nesting", frame(nested(100000)), false},
        {"comment without end", frame("<QuorvelPro/><!-- <a><a>"), false},
        {"tag without end", frame("<QuorvelPro a=\"/>"), false},
        {"instruction before text", frame("<QuorvelPro><?x?>a</QuorvelPro>"), false},
    };

    // Each blob goes through read's exactly sized copy, so the cases whose stored length exceeds
    // the bytes present run against a buffer that ends at their last byte.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.blob) != nullptr, c.accepted) << c.name;

    EXPECT_EQ(qvp::readStateBlob(nullptr, 100), nullptr);
    EXPECT_EQ(qvp::readStateBlob(frame(plainDocument).data(), -5), nullptr);
}

class StateCleaning : public ::testing::Test
{
  protected:
    // Yields nullopt when JUCE cannot parse the assembled text; otherwise it returns readState's
    // own optional, with "QuorvelPro" as the required root and the fixture's parameters.
    std::optional<qvp::RestoredState> restore(const juce::String& body,
                                              const juce::String& root = "QuorvelPro",
                                              const juce::String& attributes = {})
    {
        const auto document = juce::parseXML("<" + root + " " + attributes + ">" + body + "</" + root + ">");
        if (document == nullptr)
            return std::nullopt;
        return qvp::readState(*document, "QuorvelPro", owner.getParameters());
    }

    // The parameter's position in the tree, which is also its index into RestoredState::otherSlot.
    size_t index(const char* id) const
    {
        return static_cast<size_t>(owner.tree.getParameter(id)->getParameterIndex());
    }
    // getDefaultValue is normalised, the same form otherSlot holds: out-of-range slot values are
    // clamped into 0..1.
    float defaultOf(const char* id) const { return owner.tree.getParameter(id)->getDefaultValue(); }

    ParameterTreeOwner owner;
};

// Every entry that names the parameter, whatever its tag.
std::vector<juce::ValueTree> entriesOf(const juce::ValueTree& tree, const juce::String& id)
{
    std::vector<juce::ValueTree> found;
    for (const auto& child : tree)
        if (child["id"].toString() == id)
            found.push_back(child);
    return found;
}

double valueOf(const qvp::RestoredState& state, const juce::String& id)
{
    const auto entries = entriesOf(state.tree, id);
    // NaN unless exactly one direct child names the id. A missing entry or a leftover duplicate
    // therefore fails EXPECT_NEAR, because NaN compares unequal to everything.
    return entries.size() == 1 ? static_cast<double>(entries[0]["value"]) : std::nan("");
}

// NaN and infinities fall back to the default, while a finite value too large for float is clamped
// to the top. Text that is not a number is clamped like 0: a_level gives 0 and a_cutoff 40. The
// first PARAM entry wins. Other tags count only when no PARAM exists, and then the first of them
// counts. Tag names are matched with their case.
TEST_F(StateCleaning, MendsEveryParameterEntry)
{
    // a_cutoff: 40..8000 Hz, default 420; a_level: -60..6 dB, default 0;
    // a_keys: choice 0..5, default 0.
    const struct
    {
        const char* name;
        const char* body;
        const char* id;
        double expected;
    } cases[] = {
        {"in range", R"(<PARAM id="a_cutoff" value="1234.5"/>)", "a_cutoff", 1234.5},
        {"below the range", R"(<PARAM id="a_cutoff" value="-3"/>)", "a_cutoff", 40.0},
        {"above the range", R"(<PARAM id="a_cutoff" value="9e4"/>)", "a_cutoff", 8000.0},
        {"beyond float", R"(<PARAM id="a_cutoff" value="1e39"/>)", "a_cutoff", 8000.0},
        {"not a number", R"(<PARAM id="a_cutoff" value="nan"/>)", "a_cutoff", 420.0},
        {"minus infinity", R"(<PARAM id="a_cutoff" value="-inf"/>)", "a_cutoff", 420.0},
        {"text", R"(<PARAM id="a_level" value="loud"/>)", "a_level", 0.0},
        {"text clamped", R"(<PARAM id="a_cutoff" value="loud"/>)", "a_cutoff", 40.0},
        {"no value", R"(<PARAM id="a_level"/>)", "a_level", 0.0},
        {"missing entry", "", "a_cutoff", 420.0},
        {"first PARAM wins", R"(<PARAM id="a_level" value="-6"/><PARAM id="a_level" value="-12"/>)",
         "a_level", -6.0},
        {"other tag before PARAM", R"(<X id="a_level" value="nan"/><PARAM id="a_level" value="-7"/>)",
         "a_level", -7.0},
        {"other tag alone", R"(<X id="a_level" value="-9"/><Y id="a_level" value="-3"/>)", "a_level", -9.0},
        {"tags keep their case", R"(<param id="a_level" value="-9"/><PARAM id="a_level" value="-4"/>)",
         "a_level", -4.0},
        {"choice", R"(<PARAM id="a_keys" value="99"/>)", "a_keys", 5.0},
    };

    for (const auto& c : cases)
    {
        const auto state = restore(c.body);
        ASSERT_TRUE(state.has_value()) << c.name;
        // valueOf also demands a single entry, so each case shows that duplicates and other-tag
        // entries for a known parameter end as one child.
        EXPECT_NEAR(valueOf(*state, c.id), c.expected, 1e-3) << c.name;
    }
}

TEST_F(StateCleaning, KeepsTheTreeWholeAndOrdered)
{
    // The root is lower case and carries an unknown attribute. The body mixes a known PARAM, an
    // unknown FUTURE with a child, two AB_OTHER blocks and two PARAM entries for the unknown
    // x_new.
    const auto state = restore(R"(<PARAM id="a_level" value="-6"/><FUTURE id="x_new" value="3"><V/></FUTURE>)"
                               R"(<AB_OTHER><V id="a_level" value="0.25"/></AB_OTHER>)"
                               R"(<PARAM id="x_new" value="4"/><PARAM id="x_new" value="5"/>)"
                               R"(<AB_OTHER><V id="a_level" value="0.75"/></AB_OTHER>)",
                               "quorvelpro", R"(presetName="Deep" version="0.1.2" custom="dropped")");
    ASSERT_TRUE(state.has_value());

    EXPECT_EQ(state->tree.getType().toString(), "QuorvelPro");
    EXPECT_EQ(state->tree.getNumProperties(), 0) << "the restore reads the root's own attributes, and no other";
    EXPECT_EQ(state->presetName, "Deep");
    EXPECT_EQ(state->tree.getChildWithName("AB_OTHER").isValid(), false);

    // The restored entries keep their place, unknown ones stay (first PARAM of
    // each ID), and entries for the missing parameters follow in parameter order.
    const auto& parameters = owner.getParameters();
    // Two more children than parameters: the FUTURE entry and the first x_new PARAM. The second
    // x_new and both AB_OTHER blocks are gone.
    ASSERT_EQ(state->tree.getNumChildren(), parameters.size() + 2);
    EXPECT_EQ(state->tree.getChild(0)["id"].toString(), "a_level");
    EXPECT_EQ(state->tree.getChild(1).getType().toString(), "FUTURE");
    EXPECT_EQ(state->tree.getChild(1).getNumChildren(), 0) << "kept without its children";
    EXPECT_EQ(state->tree.getChild(2)["value"].toString(), "4");
    // Past the three kept entries, every parameter except a_level, which was already present,
    // follows in tree order.
    int next = 3;
    for (auto* parameter : parameters)
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(parameter)->getParameterID();
        if (id != "a_level")
        {
            EXPECT_EQ(state->tree.getChild(next++)["id"].toString(), id);
        }
    }

    // The first AB_OTHER is the other slot.
    ASSERT_EQ(state->otherSlot.size(), static_cast<size_t>(parameters.size()));
    // The value is 0.25 from the first AB_OTHER, not 0.75 from the second.
    EXPECT_FLOAT_EQ(state->otherSlot[index("a_level")], 0.25f);
}

// There are 5000 unknown entries, each with a child, and a name and category of 300 non-ASCII
// characters each. Only the first maxKeptUnknownEntries survive, in input order and without
// children, ahead of the parameter entries. Both texts are cut to their first 256 characters.
TEST_F(StateCleaning, KeepsOnlySoManyUnknownEntriesAndCutsLongNames)
{
    std::string entries;
    for (int i = 0; i < 5000; ++i)
        entries += "<FUTURE id=\"x_" + std::to_string(i) + "\" value=\"1\"><V/></FUTURE>";
    const juce::String body{entries};
    const auto longText = juce::String::repeatedString(juce::String::fromUTF8(u8"\u00e4"), 300);
    const auto state =
        restore(body, "QuorvelPro", "presetName=\"" + longText + "\" presetCategory=\"" + longText + "\"");
    ASSERT_TRUE(state.has_value());

    const auto parameters = owner.getParameters().size();
    ASSERT_EQ(state->tree.getNumChildren(), parameters + qvp::maxKeptUnknownEntries);
    for (int i = 0; i < qvp::maxKeptUnknownEntries; ++i)
    {
        const auto entry = state->tree.getChild(i);
        ASSERT_EQ(entry["id"].toString(), "x_" + juce::String(i));
        ASSERT_EQ(entry.getNumChildren(), 0) << i;
    }

    const auto cut = longText.substring(0, 256);
    EXPECT_EQ(state->presetName, cut);
    EXPECT_EQ(state->presetCategory, cut);
}

// With no attributes, name and category are "Init", dirty is false, the scale is 0.8 and the slot
// is 0. An empty category stays empty. uiScale is clamped to 0.5..2, and abSlot to 0..1: 7 gives 1
// and -3 gives 0. A non-finite scale, or one beyond float, gives no scale at all.
TEST_F(StateCleaning, ReadsTheProcessorsOwnAttributes)
{
    const struct
    {
        const char* name;
        const char* attributes;
        const char* otherSlot;
        const char* presetName;
        const char* presetCategory;
        bool dirty;
        std::optional<float> scale;
        int slot;
    } cases[] = {
        {"none", "", "", "Init", "Init", false, 0.8f, 0},
        {"as saved", R"(presetName="Deep" presetCategory="" presetDirty="1" uiScale="1.25" abSlot="1")", "",
         "Deep", "", true, 1.25f, 1},
        {"large", R"(uiScale="5" abSlot="7" presetDirty="0")", "", "Init", "Init", false, 2.0f, 1},
        {"small", R"(uiScale="0.1" abSlot="-3")", "", "Init", "Init", false, 0.5f, 0},
        {"unusable scale", R"(uiScale="inf")", "", "Init", "Init", false, std::nullopt, 0},
        {"scale beyond float", R"(uiScale="1e39")", "", "Init", "Init", false, std::nullopt, 0},
    };

    for (const auto& c : cases)
    {
        // The body is the otherSlot text, empty in every case, so without an AB_OTHER the slot
        // stays empty instead of being filled with defaults.
        const auto state = restore(c.otherSlot, "QuorvelPro", c.attributes);
        ASSERT_TRUE(state.has_value()) << c.name;
        EXPECT_EQ(state->presetName, c.presetName) << c.name;
        EXPECT_EQ(state->presetCategory, c.presetCategory) << c.name;
        EXPECT_EQ(state->presetDirty, c.dirty) << c.name;
        EXPECT_EQ(state->uiScale, c.scale) << c.name;
        EXPECT_EQ(state->abSlot, c.slot) << c.name;
        EXPECT_TRUE(state->otherSlot.empty()) << c.name;
    }
}

// In AB_OTHER, 1.7 and -2 clamp to 1 and 0, and the first of two a_env entries wins. NaN, a
// missing value, the tags W and lower-case v, and split, which has no entry, all take the default.
TEST_F(StateCleaning, OtherSlotValuesAreCompleteAndInRange)
{
    const auto state =
        restore(R"(<ab_other><V id="a_level" value="0.5"/></ab_other>)"
                R"(<AB_OTHER><V id="a_level" value="1.7"/><V id="a_cutoff" value="nan"/>)"
                R"(<V id="a_reso" value="-2"/><V id="a_env" value="0.3"/><V id="a_env" value="0.9"/>)"
                R"(<V id="a_decay"/><W id="a_accent" value="0.1"/><v id="a_dist" value="0.9"/></AB_OTHER>)");
    ASSERT_TRUE(state.has_value());
    // Lower-case ab_other does not supply the other slot, yet it stays in the tree, unlike
    // AB_OTHER.
    EXPECT_TRUE(state->tree.getChildWithName("ab_other").isValid()) << "another tag, kept as it came";
    ASSERT_EQ(state->otherSlot.size(), static_cast<size_t>(owner.getParameters().size()));

    EXPECT_EQ(state->otherSlot[index("a_level")], 1.0f);
    EXPECT_EQ(state->otherSlot[index("a_cutoff")], defaultOf("a_cutoff"));
    EXPECT_EQ(state->otherSlot[index("a_reso")], 0.0f);
    EXPECT_EQ(state->otherSlot[index("a_env")], 0.3f);
    EXPECT_EQ(state->otherSlot[index("a_decay")], defaultOf("a_decay"));
    EXPECT_EQ(state->otherSlot[index("a_accent")], defaultOf("a_accent"));
    EXPECT_EQ(state->otherSlot[index("a_dist")], defaultOf("a_dist"));
    EXPECT_EQ(state->otherSlot[index("split")], defaultOf("split"));
}

// The root must spell QuorvelPro in any case; another name, or one that only starts with it, is
// refused.
TEST_F(StateCleaning, RefusesAnotherRoot)
{
    EXPECT_FALSE(restore("", "QuorvelPreset").has_value());
    EXPECT_FALSE(restore("", "QuorvelProX").has_value());
    EXPECT_TRUE(restore("", "QUORVELPRO").has_value());
}

} // namespace
