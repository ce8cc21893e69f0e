/*
 * Tests the bounded XML reading behind both the host state blob and user preset files. Malformed
 * or deeply nested markup must be refused by both readers, and XML written by JUCE must read back
 * as an equivalent tree in UTF-8, UTF-8 with a byte order mark, and UTF-16 in either byte order. A
 * character reference near the end of a long value must come back intact, and readLeadingNumber
 * must parse a number prefix with fixed results for edge cases.
 */
#include "parameters/UntrustedXml.h"
#include "parameters/UserPresetFile.h"
#include "processor/HostState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<unsigned char>;

// Builds the framing that readStateBlob accepts: a fixed four-byte header, the text length as four
// little-endian bytes, the text, then one zero byte not counted in the length. For "<a/>" that is
// 4 + 4 + 4 + 1 = 13 bytes, with length bytes 4, 0, 0, 0.
Bytes frame(const std::string& text)
{
    const auto length = static_cast<uint32_t>(text.size());
    Bytes blob{0x56, 0x43, 0x32, 0x21};
    for (int k = 0; k < 4; ++k)
        blob.push_back(static_cast<unsigned char>(length >> (8 * k)));
    blob.insert(blob.end(), text.begin(), text.end());
    blob.push_back(0);
    return blob;
}

bool blobAccepted(const std::string& text)
{
    const auto blob = frame(text);
    // The heap copy is exactly the blob's size, so the buffer handed to the reader ends at the
    // blob's last byte.
    auto copy = std::make_unique<unsigned char[]>(blob.size());
    std::memcpy(copy.get(), blob.data(), blob.size());
    return qvp::readStateBlob(copy.get(), static_cast<int>(blob.size())) != nullptr;
}

bool presetAccepted(const std::string& text)
{
    // No terminating zero is added; the parser gets only the text's bytes and its size.
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return qvp::parseUserPresetData(copy.get(), text.size()).has_value();
}

// A quote where the framework's reader and a naive scan disagree on whether a
// value opens, hiding what follows it: deep nesting (a stack overflow in a
// recursive reader) or an instruction followed by text (an endless loop).
TEST(UntrustedXml, HostileTagsAreRefused)
{
    // Three places a quote can sit inside a tag: straight after the name, after a bare attribute
    // name, and after an unquoted value.
    const char* tagOpenings[] = {"<a \"", "<a b \"", "<a b=x \""};
    std::string deep;
    for (int i = 0; i < 100; ++i)
        deep += "<a>";
    const std::string payloads[] = {deep, "<?x?>y"};

    for (const auto* opening : tagOpenings)
        for (const auto& payload : payloads)
        {
            // The payload sits between the stray quote and the closing "\"/>". A reader taking the
            // quote as opening a value sees one empty tag, while one that does not sees the
            // payload as markup.
            const auto body = std::string(opening) + payload + "\"/>";
            // Three openings by two payloads gives six bodies, each checked against both the
            // preset reader and the blob reader.
            EXPECT_FALSE(presetAccepted("<QuorvelPreset>" + body + "</QuorvelPreset>")) << opening << payload;
            EXPECT_FALSE(blobAccepted("<QuorvelPro>" + body + "</QuorvelPro>")) << opening << payload;
        }

    const struct
    {
        const char* what;
        const char* text;
    } forms[] = {
        {"tag cut by a slash", "<QuorvelPro><PARAM id=\"a_cutoff\" value=\"500\"/<?x?>t/></QuorvelPro>"},
        {"entity expanding to markup", "<QuorvelPro>&<s>&#x;></QuorvelPro>"},
        {"undefined entity", "<QuorvelPro a=\"&x;\"/>"},
        {"duplicate attribute", "<QuorvelPro><PARAM id=\"a_env\" id=\"r_decay\" value=\"0.2\"/></QuorvelPro>"},
        {"entity declaration", "<!DOCTYPE QuorvelPro [<!ENTITY a \"x\">]><QuorvelPro a=\"&a;\"/>"},
    };
    for (const auto& f : forms)
    {
        EXPECT_FALSE(blobAccepted(f.text)) << f.what;
        EXPECT_FALSE(presetAccepted(f.text)) << f.what;
    }
}

// What the framework's writer produces reads back as the same tree, in every
// encoding the preset reader takes.
TEST(UntrustedXml, ReadsWhatTheFrameworkWrites)
{
    juce::XmlElement root{"QuorvelPro"};
    // Tab, quotes, ampersand, angle brackets, a non-ASCII letter, and a character outside the
    // Basic Multilingual Plane. That last one is four bytes in UTF-8 and a surrogate pair in
    // UTF-16.
    root.setAttribute("presetName", juce::String::fromUTF8(u8"Tab\there & \"quoted\" <B\u00e4sse> \U0001D11E"));
    root.setAttribute("lines", "one\r\ntwo\nthree");
    root.setAttribute("controls", "bell\a escape\x1b unit\x1f");
    root.setAttribute("uiScale", 1.37);
    // The child at index 3 gets its own child, so the tree is three levels deep, within the limit
    // of 8 set below.
    for (int i = 0; i < 30; ++i)
    {
        auto* entry = root.createNewChildElement("PARAM");
        entry->setAttribute("id", "p" + juce::String(i));
        entry->setAttribute("value", i * 0.1 - 1.0);
        if (i == 3)
            entry->createNewChildElement("V")->setAttribute("apostrophe", "it's");
    }

    const auto text = root.toString();
    qvp::UntrustedXmlLimits limits;
    limits.maxNesting = 8;
    const auto utf8 = text.toStdString();
    const auto read = qvp::parseUntrustedXml(utf8.data(), utf8.size(), limits);
    ASSERT_NE(read, nullptr);
    // With false, attribute order must match too, not only names and values.
    EXPECT_TRUE(read->isEquivalentTo(&root, false)) << read->toString();

    const auto withMark = "\xef\xbb\xbf" + utf8;
    EXPECT_NE(qvp::parseUntrustedXml(withMark.data(), withMark.size(), limits), nullptr);

    // UTF-16 (which the writer never produces; other tools convert to it) in
    // either byte order, whatever the declaration says.
    juce::XmlElement withoutControls{root};
    // The UTF-16 round trip is checked on a copy of the tree without the control-character
    // attribute.
    withoutControls.removeAttribute("controls");
    const auto text16 = withoutControls.toString();
    for (const bool bigEndian : {false, true})
    {
        std::string bytes = bigEndian ? "\xfe\xff" : "\xff\xfe";
        // Each UTF-16 code unit becomes two bytes after the matching byte order mark, high byte
        // first for big-endian.
        for (const auto* u = text16.toUTF16().getAddress(); *u != 0; ++u)
        {
            const auto unit = static_cast<uint16_t>(*u);
            const auto high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xff);
            bytes += bigEndian ? std::string{high, low} : std::string{low, high};
        }
        const auto utf16 = qvp::parseUntrustedXml(bytes.data(), bytes.size(), limits);
        ASSERT_NE(utf16, nullptr) << bigEndian;
        EXPECT_TRUE(utf16->isEquivalentTo(&withoutControls, false)) << bigEndian;
    }

    // Empty input and a byte order mark with nothing after it (0, 3, 2 and 2 bytes) must all give
    // null.
    for (const auto* nothing : {"", "\xef\xbb\xbf", "\xff\xfe", "\xfe\xff"})
        EXPECT_EQ(qvp::parseUntrustedXml(nothing, std::strlen(nothing), limits), nullptr) << nothing;
}

// A control character's stand-in turned back at the end of a long value: the
// value's end falls one or two bytes short of the end of the parser's pool
// block, where reading ahead of the stand-in's prefix runs past the block.
TEST(UntrustedXml, ControlCharacterInALongValueIsRestored)
{
    for (const size_t bytesAfterStandIn : {1022u, 1023u, 2046u, 2047u, 4094u, 4095u})
    {
        // The value's total length equals the loop count. For 1022 it is the four-byte reference
        // "&#1;" followed by 1018 'x', and it must read back as one \x01 plus those 1018 'x'.
        const auto value = "&#1;" + std::string(bytesAfterStandIn - 4, 'x');

        const auto preset = "<QuorvelPreset name=\"" + value + "\"><P id=\"a_cutoff\" v=\"500\"/></QuorvelPreset>";
        auto copy = std::make_unique<char[]>(preset.size());
        std::memcpy(copy.get(), preset.data(), preset.size());
        const auto values = qvp::parseUserPresetData(copy.get(), preset.size());
        ASSERT_TRUE(values.has_value()) << bytesAfterStandIn;
        ASSERT_EQ(values->size(), 1u);
        // The long name must not disturb the single parameter entry, read as the pair whose value
        // is 500.
        EXPECT_EQ((*values)[0].second, 500.0f);

        const auto blob = frame("<QuorvelPro presetName=\"" + value + "\"/>");
        const auto document = qvp::readStateBlob(blob.data(), static_cast<int>(blob.size()));
        ASSERT_NE(document, nullptr) << bytesAfterStandIn;
        EXPECT_EQ(document->getStringAttribute("presetName"),
                  "\x01" + juce::String::repeatedString("x", static_cast<int>(bytesAfterStandIn) - 4));
    }
}

// Leading whitespace and a sign are taken, and trailing text is ignored. An incomplete exponent
// such as "7e+" is dropped, leaving 7, and no digits at all gives 0. Overflow gives ±infinity and
// underflow 0, even for very long exponents. The digits' own scale combines with the exponent
// first: 1e-22 with e330 gives 1e308, and 1e21 with e-400 gives 1e-379, which is 0.
TEST(UntrustedXml, ReadsTheLeadingNumber)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* text;
        double value;
    } cases[] = {
        {"420.0000000", 420.0},
        {" \t-0.25 Hz", -0.25},
        {"+.5", 0.5},
        {"5.", 5.0},
        {"1e3x", 1000.0},
        {"2E-2", 0.02},
        {"7e", 7.0},
        {"7e+", 7.0},
        {"Inf", inf},
        {"-infinity", -inf},
        {"middle C", 0.0},
        {".", 0.0},
        {"", 0.0},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0.5e3099693604", inf},
        {"0.5e-3099693604", 0.0},
        {"0.0000000000000000000001e330", 1e308},
        {"1000000000000000000000e-400", 0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvp::readLeadingNumber(c.text), c.value) << c.text;

    // NaN is compared with isnan, since NaN never equals itself; a sign before it and text after
    // it are both accepted.
    EXPECT_TRUE(std::isnan(qvp::readLeadingNumber("-NaN")));
    EXPECT_TRUE(std::isnan(qvp::readLeadingNumber("nanx")));
}

} // namespace
