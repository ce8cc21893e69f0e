/*
 * Drives one voice's vertical bar from the level and activity bits the processor publishes.
 * refresh follows the published level upward only while the voice's bit in voiceActivity is set,
 * otherwise falls 1.8 dB per tick, and repaints just the strip the bar's top crossed. paint draws
 * from the bottom up on the shared meter scale.
 */
#include "ui/PartMeter.h"

#include "processor/PluginProcessor.h"
#include "ui/Meter.h"

#include <algorithm>
#include <cmath>

namespace qvp::ui
{

PartMeter::PartMeter(Processor& owner, int partIndex, juce::Colour barColour)
    : processor(owner), part(partIndex), colour(barColour)
{
    setInterceptsMouseClicks(false, false);
}

void PartMeter::refresh()
{
    const float n = meterDb(processor.meters.partLevel[(size_t)part].load(std::memory_order_relaxed));
    const bool active = (processor.meters.voiceActivity.load(std::memory_order_relaxed) & (1 << part)) != 0;
    const float fallen = std::max(level - fallDb, meterFloorDb);
    // With level -20 and a published -10, an active voice jumps to -10 while an inactive one falls
    // to -21.8.
    const float newLevel = active && level < n ? n : fallen;
    // Changes of 0.05 dB or less are ignored, so a steady bar asks for no repaint.
    if (std::abs(newLevel - level) > 0.05f)
    {
        // Only the stretch between the bar's old and new top changes, with
        // its rounded corners and a unit to spare (a repaint takes in every
        // device pixel its area touches).
        const auto h = (float)getHeight();
        const float oldTop = h - meterBarLength(level, h);
        const float newTop = h - meterBarLength(newLevel, h);
        level = newLevel;
        // Two units cover the rounded corner's radius, one is spare.
        constexpr float reach = 2.0f + 1.0f;
        const auto top = std::min(oldTop, newTop) - reach;
        const auto bottom = std::max(oldTop, newTop) + reach;
        repaint(juce::Rectangle<float>(0.0f, top, (float)getWidth(), bottom - top).getSmallestIntegerContainer());
    }
}

void PartMeter::paint(juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    g.setColour(col::background);
    g.fillRoundedRectangle(bounds, 2.0f);
    const float length = meterBarLength(level, bounds.getHeight());
    if (length > 0.5f)
    {
        g.setColour(colour);
        g.fillRoundedRectangle(0.0f, bounds.getHeight() - length, bounds.getWidth(), length, 2.0f);
    }
}

} // namespace qvp::ui
