#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace qvp
{

// (parameter ID, plain value) pairs in the order they were written.
using PresetValues = std::vector<std::pair<juce::String, float>>;

// One preset of a bank text: a header line and the value lines under it.
struct FactoryPreset
{
    juce::String name;
    juce::String category;
    PresetValues values;
};

// Parses a bank text: "[Category] Name" header lines, each followed by
// lines of ID=value tokens; blank lines and lines starting with '#' are
// skipped. Nothing is validated: unknown or repeated keys are kept as they
// stand, for the code that applies a preset to sort out.
std::vector<FactoryPreset> parsePresetBank(const char* utf8Text);

// The factory bank compiled into the program (NUL-terminated ASCII).
const char* factoryBankText() noexcept;

} // namespace qvp
