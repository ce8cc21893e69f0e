#include "parameters/UntrustedXml.h"

#include <algorithm>
#include <cstring>

namespace qvp
{

namespace
{

bool startsWithAt(const char* text, size_t length, size_t at, const char* literal, bool ignoreCase = false) noexcept
{
    const auto n = std::strlen(literal);
    if (length - at < n)
        return false;
    for (size_t k = 0; k < n; ++k)
    {
        auto c = text[at + k];
        if (ignoreCase && c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != literal[k])
            return false;
    }
    return true;
}

bool containsDoctype(const char* text, size_t length) noexcept
{
    for (size_t i = 0; i < length; ++i)
        if (text[i] == '<' && startsWithAt(text, length, i, "<!doctype", true))
            return true;
    return false;
}

struct NestingScan
{
    int deepest = 0;
    bool closed = true; // every comment, section and tag found its end
    bool instructionInElement = false;
};

// Deepest element nesting the XML reader could reach in this text. Counts
// like the reader parses: comments, character data, processing instructions
// and declarations hold no elements, quoted attribute values may hold any
// character. Works on UTF-8 bytes: every byte of a multi-byte character is
// above 0x7f, so none is taken for markup.
NestingScan scanNesting(const char* text, size_t length) noexcept
{
    NestingScan scan;
    const auto skipPast = [&](size_t from, const char* terminator) -> size_t {
        const auto n = std::strlen(terminator);
        for (size_t i = from; i + n <= length; ++i)
            if (std::memcmp(text + i, terminator, n) == 0)
                return i + n;
        scan.closed = false;
        return length;
    };

    int depth = 0;
    size_t i = 0;
    while (i < length)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWithAt(text, length, i, "<!--"))
            i = skipPast(i + 4, "-->");
        else if (startsWithAt(text, length, i, "<![CDATA["))
            i = skipPast(i + 9, "]]>");
        else if (startsWithAt(text, length, i, "<?"))
        {
            scan.instructionInElement = scan.instructionInElement || depth > 0;
            i = skipPast(i + 2, "?>");
        }
        else if (startsWithAt(text, length, i, "<!"))
            i = skipPast(i + 2, ">");
        else if (startsWithAt(text, length, i, "</"))
        {
            i = skipPast(i + 2, ">");
            depth = std::max(0, depth - 1);
        }
        else
        {
            // A start tag: its end is the first '>' outside quoted values.
            char quote = 0, last = 0;
            size_t end = i + 1;
            for (; end < length; ++end)
            {
                const auto c = text[end];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
                last = c;
            }
            if (end >= length)
                scan.closed = false;
            if (last != '/')
                scan.deepest = std::max(scan.deepest, ++depth);
            i = end + 1;
        }
    }
    return scan;
}

} // namespace

std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text, const UntrustedXmlLimits& limits)
{
    const auto* bytes = text.toRawUTF8();
    const auto length = text.getNumBytesAsUTF8();
    if (length == 0 || containsDoctype(bytes, length))
        return {};

    const auto scan = scanNesting(bytes, length);
    if (scan.deepest > limits.maxNesting || (limits.refuseUnclosed && ! scan.closed))
        return {};

    // The reader loops forever on a processing instruction followed by text
    // inside an element; none of our documents carries one there.
    if (scan.instructionInElement)
        return {};

    juce::XmlDocument document{text};
    return document.getDocumentElement();
}

} // namespace qvp
