/*
 * Saves a processor's state once under the classic locale and once with a process-wide decimal
 * comma. It requires the two texts to match byte for byte, and a fresh processor must load the
 * comma-time text with the same values.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <locale>
#include <random>
#include <string>

namespace
{

// A decimal comma with grouped thousands, as a host in a German or French
// locale may set for the whole process.
struct DecimalComma : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Returns the whole state block as raw bytes, so two saves can be compared exactly rather than by
// their parsed values.
std::string savedText(qvp::Processor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

TEST(HostStateLocale, ADecimalCommaInTheHostChangesNothingStored)
{
    qvp::Processor source;
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (auto* parameter : source.getParameters())
        parameter->setValueNotifyingHost(unit(random));
    // Switching before the save means both the live values and the stored slot go through the
    // writer.
    source.switchAB(1); // the A values become the stored other slot
    // A live value set after the switch, so the live values differ from the slot captured by the
    // switch.
    source.getParameters()[3]->setValueNotifyingHost(0.25f);
    // 1.37 has a fractional part, so a locale-following formatter would write "1,37" and the texts
    // would differ.
    source.uiScale = 1.37f;

    const auto classic = savedText(source);
    // std::locale::global returns the locale it replaces; putting it back straight after the
    // second save keeps the comma from reaching later tests.
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new DecimalComma));
    const auto underComma = savedText(source);
    std::locale::global(previous);

    EXPECT_TRUE(underComma == classic) << "the stored text differs under a decimal comma";

    qvp::Processor copy;
    copy.setStateInformation(underComma.data(), static_cast<int>(underComma.size()));
    // Exact float equality: the value must survive the text round trip bit for bit, not merely
    // approximately.
    EXPECT_EQ(copy.uiScale.load(), 1.37f);
    const auto* cutoff = copy.apvts.getParameter("a_cutoff");
    EXPECT_EQ(cutoff->getValue(), source.apvts.getParameter("a_cutoff")->getValue());
    EXPECT_EQ(copy.abValues[0], source.abValues[0]);
}

} // namespace
