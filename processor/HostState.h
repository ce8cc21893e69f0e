#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace qvp
{

// The host's state blob: a four-byte magic number, the text length as four
// little-endian bytes, the UTF-8 XML text and one zero byte.
constexpr uint32_t stateBlobMagic = 0x21324356;

// Deepest element nesting a blob may carry; our own documents use three levels.
constexpr int maxStateNesting = 64;

// A blob's text may be at most this long and hold at most this many elements;
// our own is about 10 KB with some 240 elements. A larger one is refused whole.
constexpr size_t maxStateTextBytes = size_t{1} << 20;
constexpr int maxStateElements = 16384;

// Entries that name no parameter are kept for a later version to read, at
// most this many, each without children of its own.
constexpr int maxKeptUnknownEntries = 4096;

// Of what a restore keeps without reading it (those entries, and the other
// attributes of entries that name a parameter), a tag or attribute name
// longer than maxKeptNameLength characters or an attribute value longer than
// maxKeptValueLength is not kept, and all of it together takes at most
// maxKeptBytes of the next save; kept in document order, up to the first
// piece that would pass that total. With our own part (some 20 KB), every
// save stays well inside the limits a restore takes.
constexpr int maxKeptNameLength = 256;
constexpr int maxKeptValueLength = 4096;
constexpr size_t maxKeptBytes = size_t{256} << 10;

// The restored preset name and category are cut to this many characters.
constexpr int maxPresetTextLength = 256;

// Replaces the block's content with the framed document.
void writeStateBlob(const juce::XmlElement& document, juce::MemoryBlock& block);

// The document inside a blob, or nothing when the blob is unusable: null,
// short, another magic number, a length that is not positive, more than
// maxStateTextBytes of text (the next min(length, size - 8) bytes), text that
// is empty or not valid UTF-8, a DOCTYPE, nesting deeper than
// maxStateNesting, more than maxStateElements elements, or no well-formed
// root element. What is read of the text ends at its first zero byte. Only
// the host's bytes are read.
std::unique_ptr<juce::XmlElement> readStateBlob(const void* data, int sizeInBytes);

// Everything a restore takes from a document, cleaned and in range.
struct RestoredState
{
    // Root of the given type without attributes (they are read below); one
    // entry per parameter with a finite value in the parameter's plain range;
    // at most maxKeptUnknownEntries other entries. No entry has children.
    juce::ValueTree tree;
    juce::String presetName;
    juce::String presetCategory;
    bool presetDirty = false;
    std::optional<float> uiScale; // empty when the stored scale is unusable
    int abSlot = 0;
    std::vector<float> otherSlot; // normalised values; empty when none was stored
};

// Cleans a document for restoring. Refuses a root whose tag is not the
// tree type (letter case aside); everything inside an accepted root is mended.
std::optional<RestoredState> readState(const juce::XmlElement& document, const juce::Identifier& treeType,
                                       const juce::Array<juce::AudioProcessorParameter*>& parameters);

// A stored number: finite or not as written; text that is no number reads 0.
double readStoredNumber(const juce::var& value);

} // namespace qvp
