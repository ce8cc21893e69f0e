#pragma once

#include "parameters/PresetBank.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace qvp
{

// A user preset file is small; anything larger is refused unread.
constexpr juce::int64 maxUserPresetFileBytes = 262144;

// True when the path names a regular file (after following symlinks):
// no directory, device, pipe or socket.
bool isRegularFile(const juce::File& file);

// True when the process may open the file for reading.
bool canOpenForReading(const juce::File& file);

// Reads a user preset file: root element "QuorvelPreset" (any case) with
// one "P" element (any case) per value, attributes "id" and "v". Returns
// nothing for anything that is not a small, well-formed preset document.
// The file is read into memory first and parsed from there; documents with
// a DOCTYPE are refused and no other file or entity is ever opened. An empty
// file, or one holding only a byte-order mark, is refused before decoding.
std::optional<PresetValues> readUserPresetFile(const juce::File& file);

// The same, for a document already in memory.
std::optional<PresetValues> parseUserPresetText(const juce::String& text);
std::optional<PresetValues> parseUserPresetData(const void* data, size_t size);

} // namespace qvp
