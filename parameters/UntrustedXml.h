#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>
#include <memory>

namespace qvp
{

// What XML text from outside (a file, a host) must keep to.
struct UntrustedXmlLimits
{
    int maxNesting = 0;

    // Attribute lists are kept as linked lists that every later attribute
    // walks, so a long one costs quadratic time; ours have at most six.
    int maxAttributes = 64;

    // Elements in the whole text, counted as they open; a text with more is
    // refused before the rest is read.
    int maxElements = std::numeric_limits<int>::max();

    // Whether the text after the root element is read too (and must be
    // well-formed) or left unread.
    bool readPastRoot = true;
};

// The root element of an XML text, or nothing when the text is empty or only
// a byte-order mark, carries a DOCTYPE or an entity declaration, holds a
// processing instruction inside an element, breaks the limits or is not
// well-formed XML (duplicate attributes and undefined entities included).
// Text with a UTF-16 byte-order mark is read as UTF-16, any other as UTF-8,
// whatever its declaration says. The tree holds the elements and their
// attributes only: text and character data are left out. Parsed from memory,
// iteratively; no other file or entity is ever opened.
std::unique_ptr<juce::XmlElement> parseUntrustedXml(const void* bytes, size_t size, const UntrustedXmlLimits& limits);

// The leading decimal number of a text, as the framework writes numbers:
// optional white space and sign, then "nan", "inf" (any case), or digits with
// an optional point and exponent. Text that starts with no number reads 0; a
// magnitude beyond the double range reads as an infinity, one below it as 0.
double readLeadingNumber(const char* text) noexcept;
double readLeadingNumber(const juce::String& text) noexcept;

// A double as float; values beyond the float range become infinities rather
// than undefined conversions.
float floatOrInfinity(double value) noexcept;

} // namespace qvp
