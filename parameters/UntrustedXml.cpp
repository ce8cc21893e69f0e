#include "parameters/UntrustedXml.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qvp
{

namespace
{

// The framework's writer turns control characters into references that XML
// 1.0 forbids ("&#1;"), so a name holding one would make the whole document
// unreadable. Such references are read as references to private-use stand-ins
// (U+F0000 plus the control's code) and turned back in attribute values.
constexpr juce::juce_wchar standInBase = 0xf0000;

bool isForbiddenControl(uint32_t c) noexcept
{
    return c >= 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r';
}

// The text with every reference to a forbidden control character replaced
// by one to its stand-in, or nothing when it holds no such reference.
std::optional<std::string> withControlStandIns(const char* text, size_t length)
{
    std::optional<std::string> result;
    size_t copied = 0;
    for (size_t i = 0; i + 3 < length; ++i)
    {
        if (text[i] != '&' || text[i + 1] != '#')
            continue;
        const bool hex = text[i + 2] == 'x';
        size_t j = i + (hex ? 3 : 2);
        uint32_t code = 0;
        const auto start = j;
        for (; j < length && j - start < 8; ++j)
        {
            const auto c = text[j];
            const int digit = c >= '0' && c <= '9'                ? c - '0'
                              : hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                                  : -1;
            if (digit < 0)
                break;
            code = code * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
        }
        if (j == start || j >= length || text[j] != ';' || !isForbiddenControl(code))
            continue;

        if (!result)
            result.emplace();
        result->append(text + copied, i - copied);
        result->append("&#" + std::to_string(standInBase + code) + ";");
        copied = j + 1;
        i = j;
    }
    if (result)
        result->append(text + copied, length - copied);
    return result;
}

// An attribute value with the stand-ins turned back into control characters.
// A stand-in's UTF-8 form is F3 B0 80 followed by 0x80 plus the control's code.
juce::String withControlCharacters(const char* utf8)
{
    if (std::strstr(utf8, "\xf3\xb0\x80") == nullptr)
        return juce::String::fromUTF8(utf8);

    // The prefix is matched byte by byte before the byte after it is read:
    // near the value's end those bytes may lie past its terminator.
    std::string restored;
    for (auto p = utf8; *p != 0; ++p)
    {
        if (p[0] == '\xf3' && p[1] == '\xb0' && p[2] == '\x80' && p[3] != 0)
            if (const auto code = static_cast<uint32_t>(static_cast<unsigned char>(p[3])) - 0x80;
                isForbiddenControl(code))
            {
                restored += static_cast<char>(code);
                p += 3;
                continue;
            }
        restored += *p;
    }
    return juce::String::fromUTF8(restored.data(), static_cast<int>(restored.size()));
}

// Builds the element tree from the parser's events with an explicit stack, so
// nesting costs no recursion. A child joins its parent when it ends; children
// are linked in front-first at the parent's end, as appending to the
// framework's child list walks it whole.
class TreeBuilder
{
  public:
    TreeBuilder(XML_Parser parserToUse, const UntrustedXmlLimits& limitsToUse)
        : parser(parserToUse), limits(limitsToUse)
    {
        XML_SetUserData(parser, this);
        XML_SetElementHandler(parser, &TreeBuilder::startElement, &TreeBuilder::endElement);
        XML_SetStartDoctypeDeclHandler(parser, &TreeBuilder::doctype);
        XML_SetEntityDeclHandler(parser, &TreeBuilder::entityDeclaration);
        XML_SetProcessingInstructionHandler(parser, &TreeBuilder::instruction);
    }

    bool refused = false;
    bool rootClosed = false;
    bool controlStandIns = false; // the text carries stand-ins for control characters
    std::unique_ptr<juce::XmlElement> root;

  private:
    struct OpenElement
    {
        std::unique_ptr<juce::XmlElement> element;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static TreeBuilder& of(void* userData) { return *static_cast<TreeBuilder*>(userData); }

    void refuse()
    {
        refused = true;
        XML_StopParser(parser, XML_FALSE);
    }

    bool stopped() const { return refused || rootClosed; }

    static void XMLCALL startElement(void* userData, const XML_Char* name, const XML_Char** attributes)
    {
        auto& self = of(userData);
        if (self.stopped())
            return;
        if (static_cast<int>(self.open.size()) >= self.limits.maxNesting || self.elements >= self.limits.maxElements)
            return self.refuse();
        ++self.elements;

        int count = 0;
        for (auto** a = attributes; *a != nullptr; a += 2)
            ++count;
        if (count > self.limits.maxAttributes)
            return self.refuse();

        auto element = std::make_unique<juce::XmlElement>(juce::String::fromUTF8(name));
        for (auto** a = attributes; *a != nullptr; a += 2)
            element->setAttribute(juce::Identifier(juce::String::fromUTF8(a[0])),
                                  self.controlStandIns ? withControlCharacters(a[1]) : juce::String::fromUTF8(a[1]));
        self.open.push_back({std::move(element), {}});
    }

    static void XMLCALL endElement(void* userData, const XML_Char*)
    {
        auto& self = of(userData);
        if (self.stopped() || self.open.empty())
            return;

        auto finished = std::move(self.open.back());
        self.open.pop_back();
        for (auto child = finished.children.rbegin(); child != finished.children.rend(); ++child)
            finished.element->prependChildElement(child->release());

        if (!self.open.empty())
        {
            self.open.back().children.push_back(std::move(finished.element));
            return;
        }

        self.root = std::move(finished.element);
        if (!self.limits.readPastRoot)
        {
            self.rootClosed = true;
            XML_StopParser(self.parser, XML_FALSE);
        }
    }

    // A document type is the door to external entities and entity expansion.
    static void XMLCALL doctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
    {
        of(userData).refuse();
    }

    static void XMLCALL entityDeclaration(void* userData, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                          const XML_Char*, const XML_Char*, const XML_Char*)
    {
        of(userData).refuse();
    }

    // None of our documents carries an instruction inside an element.
    static void XMLCALL instruction(void* userData, const XML_Char*, const XML_Char*)
    {
        auto& self = of(userData);
        if (!self.open.empty())
            self.refuse();
    }

    XML_Parser parser;
    const UntrustedXmlLimits& limits;
    std::vector<OpenElement> open;
    int elements = 0;
};

struct ParserDeleter
{
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

bool isAsciiSpace(char c) noexcept
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool isDigit(char c) noexcept
{
    return c >= '0' && c <= '9';
}

bool startsWithWord(const char* text, const char* lowerCaseWord) noexcept
{
    for (; *lowerCaseWord != 0; ++text, ++lowerCaseWord)
        if ((*text | 0x20) != *lowerCaseWord)
            return false;
    return true;
}

} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml(const void* bytes, size_t size, const UntrustedXmlLimits& limits)
{
    const auto* data = static_cast<const unsigned char*>(bytes);
    if (data == nullptr || size > static_cast<size_t>(INT_MAX))
        return {};

    const char* encoding = "UTF-8";
    size_t mark = 0;
    if (size >= 2 && data[0] == 0xfe && data[1] == 0xff)
        encoding = "UTF-16BE", mark = 2;
    else if (size >= 2 && data[0] == 0xff && data[1] == 0xfe)
        encoding = "UTF-16LE", mark = 2;
    else if (size >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        mark = 3;
    if (size <= mark)
        return {};

    // The given encoding overrides the document's declaration.
    const std::unique_ptr<XML_ParserStruct, ParserDeleter> parser{XML_ParserCreate(encoding)};
    if (parser == nullptr)
        return {};

    const auto* text = reinterpret_cast<const char*>(data + mark);
    auto length = size - mark;
    TreeBuilder builder{parser.get(), limits};
    std::optional<std::string> standIns;
    if (mark != 2)
        standIns = withControlStandIns(text, length);
    if (standIns)
    {
        if (standIns->size() > static_cast<size_t>(INT_MAX))
            return {};
        builder.controlStandIns = true;
        text = standIns->data();
        length = standIns->size();
    }
    const auto status = XML_Parse(parser.get(), text, static_cast<int>(length), XML_TRUE);

    if (builder.refused || builder.root == nullptr)
        return {};
    if (status == XML_STATUS_OK || (builder.rootClosed && XML_GetErrorCode(parser.get()) == XML_ERROR_ABORTED))
        return std::move(builder.root);
    return {};
}

double readLeadingNumber(const char* text) noexcept
{
    if (text == nullptr)
        return 0.0;

    auto p = text;
    while (isAsciiSpace(*p))
        ++p;

    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;

    if (startsWithWord(p, "nan"))
        return std::numeric_limits<double>::quiet_NaN();
    if (startsWithWord(p, "inf"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

    // The number's extent: digits, one point, digits, then an exponent when
    // digits follow its letter and sign. The decimal magnitude (position of
    // the first non-zero digit plus the exponent) tells an overflow from an
    // underflow when the conversion finds the value out of range.
    const auto* start = p;
    int64_t magnitude = 0;
    bool digits = false, nonZero = false, point = false;
    for (;; ++p)
    {
        if (isDigit(*p))
        {
            digits = true;
            if (*p != '0')
                nonZero = true;
            if (!point && nonZero)
                ++magnitude;
            else if (point && !nonZero)
                --magnitude;
        }
        else if (*p == '.' && !point)
            point = true;
        else
            break;
    }
    if (!digits)
        return 0.0;

    if (*p == 'e' || *p == 'E')
    {
        auto e = p + 1;
        const bool negativeExponent = *e == '-';
        if (*e == '-' || *e == '+')
            ++e;
        if (isDigit(*e))
        {
            int64_t exponent = 0;
            for (; isDigit(*e); ++e)
                exponent = std::min<int64_t>(exponent * 10 + (*e - '0'), int64_t{1} << 40);
            magnitude += negativeExponent ? -exponent : exponent;
            p = e;
        }
    }

    double value = 0.0;
    const auto [end, error] = std::from_chars(start, p, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range)
        value = magnitude > 0 && nonZero ? std::numeric_limits<double>::infinity() : 0.0;
    else if (error != std::errc{} || end != p)
        value = 0.0;
    return negative ? -value : value;
}

double readLeadingNumber(const juce::String& text) noexcept
{
    return readLeadingNumber(text.toRawUTF8());
}

float floatOrInfinity(double value) noexcept
{
    constexpr auto largest = static_cast<double>(std::numeric_limits<float>::max());
    if (value > largest)
        return std::numeric_limits<float>::infinity();
    if (value < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

} // namespace qvp
