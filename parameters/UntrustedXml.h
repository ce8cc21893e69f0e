#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace qvp
{

// What XML text from outside (a file, a host) must keep to before the
// framework's reader sees it. The reader recurses once per element level, so
// nesting is bounded by a scan that builds nothing.
struct UntrustedXmlLimits
{
    int maxNesting = 0;

    // A comment, section or tag still open at the end of the text refuses it.
    bool refuseUnclosed = true;
};

// The root element of the text, or nothing when the text is empty, carries a
// DOCTYPE (any case, anywhere: the door to external entities and entity
// expansion), a processing instruction inside an element, breaks the limits
// or does not parse. Parsed from memory alone, the
// reader has no input source, so no other file or entity is ever opened.
std::unique_ptr<juce::XmlElement> parseUntrustedXml(const juce::String& text, const UntrustedXmlLimits& limits);

} // namespace qvp
