/*
 * Turns vertical mouse positions into a 0..1 wheel value and posts it, scaled, to the processor's
 * atomic pending pitch or mod wheel slot. Presses and drags both go through follow, which sets the
 * value, sends it and repaints. Pitch wheels return to centre on release and on destruction; mod
 * wheels keep their last value.
 */
#include "ui/Wheel.h"

#include "processor/PluginProcessor.h"
#include "ui/Look.h"

namespace qvp::ui
{

// Pitch starts at the centre (0.5), mod at the bottom (0).
Wheel::Wheel(Processor& p, HelpTarget& target, bool pitch)
    : processor(p), help(target), isPitch(pitch), value(pitch ? 0.5f : 0.0f)
{
    // Clicking a wheel never takes keyboard focus away from other components.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

Wheel::~Wheel()
{
    // Closing the editor never leaves the pitch bent.
    if (isPitch && value != 0.5f)
        processor.pendingPitchWheel.exchange(pitchCentre);
}

void Wheel::send()
{
    if (isPitch)
        processor.pendingPitchWheel.exchange(juce::roundToInt(16383.0f * value));
    else
        processor.pendingModWheel.exchange(juce::roundToInt(127.0f * value));
}

void Wheel::follow(float y)
{
    // The top and bottom six pixels are the ends of the range.
    value = std::clamp(1.0f - (y - 6.0f) / (float)std::max(getHeight() - 12, 1), 0.0f, 1.0f);
    send();
    repaint();
}

void Wheel::mouseEnter(const juce::MouseEvent&)
{
    help.showHelp(isPitch ? "Pitch Bend  -  Springs back. Range is set with BEND."
                          : "Mod Wheel  -  Opens the Acid and Bass filters. Amount is set with WHEEL.");
}

void Wheel::mouseExit(const juce::MouseEvent&)
{
    help.showHelp({});
}

void Wheel::mouseDown(const juce::MouseEvent& e)
{
    follow(e.position.y);
}

void Wheel::mouseDrag(const juce::MouseEvent& e)
{
    follow(e.position.y);
}

void Wheel::mouseUp(const juce::MouseEvent&)
{
    if (!isPitch)
        return;
    // Both the drawn value and the processor return to centre on release.
    value = 0.5f;
    processor.pendingPitchWheel.exchange(pitchCentre);
    repaint();
}

void Wheel::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    g.setColour(juce::Colour(col::panelDeep));
    g.fillRoundedRectangle(1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f);
    g.setColour(juce::Colour(col::border).withAlpha((juce::uint8)0xCC));
    g.drawRoundedRectangle(1.5f, 1.5f, w - 3.0f, h - 3.0f, 5.0f, 1.0f);

    auto iw = w - 8.0f;
    auto ih = h - 12.0f;
    // A component too narrow for the inner area draws no rails and a zero-width thumb.
    if (iw <= 0.0f)
        iw = ih = 0.0f;
    g.setColour(juce::Colour(col::border).brighter(0.1f));
    for (float yr = 6.0f; yr < 6.0f + ih; yr += 5.0f)
        g.fillRect(juce::Rectangle<float>(4.0f, yr, iw, 1.0f));

    // The thumb centre runs from 4 + ih at value 0 up to 8 at value 1; with height 112 that is 104
    // down to 8.
    const auto ty = (4.0f + ih) + (8.0f - (4.0f + ih)) * value;
    const juce::Colour colour(isPitch ? col::sub : col::acid);
    g.setColour(colour.withAlpha((juce::uint8)0x40));
    g.fillRoundedRectangle(3.0f, ty - 4.0f, iw + 2.0f, 8.0f, 3.0f);
    g.setColour(colour);
    g.fillRoundedRectangle(4.0f, ty - 1.5f, iw, 3.0f, 1.5f);
}

} // namespace qvp::ui
