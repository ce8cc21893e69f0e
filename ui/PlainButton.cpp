/*
 * Draws a momentary push button and routes its hover help to the HelpTarget, showing the text on
 * enter and clearing it on exit. paintButton fills and outlines a rounded box whose colours follow
 * lit, pressed and hover, then draws one of four icons or, for any other icon number, the button
 * text.
 */
#include "ui/PlainButton.h"

#include <algorithm>

namespace qvp::ui
{

PlainButton::PlainButton(HelpTarget& helpTarget, const juce::String& buttonText,
                         const juce::String& explanation, int iconKind)
    : juce::Button(buttonText.isNotEmpty() ? buttonText : explanation), help(helpTarget), text(buttonText),
      helpText(explanation), icon(iconKind)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

PlainButton::~PlainButton() = default;

void PlainButton::mouseEnter(const juce::MouseEvent& e)
{
    // The base call comes first so juce::Button keeps its own hover state up to date.
    juce::Button::mouseEnter(e);
    help.showHelp(helpText);
}

void PlainButton::mouseExit(const juce::MouseEvent& e)
{
    juce::Button::mouseExit(e);
    help.showHelp({});
}

void PlainButton::paintButton(juce::Graphics& g, bool highlighted, bool down)
{
    // The half-unit inset puts the one-unit outline on whole pixels; the max keeps a zero-sized
    // button from giving negative sizes.
    const juce::Rectangle<float> r(0.5f, 0.5f, (float)std::max(getWidth() - 1, 0),
                                   (float)std::max(getHeight() - 1, 0));
    const float cx = r.getWidth() * 0.5f + 0.5f;
    const float cy = r.getHeight() * 0.5f + 0.5f;

    // lit wins over pressed, and pressed wins over hover.
    g.setColour(lit    ? col::acid.withAlpha((juce::uint8)0x29)
                : down ? col::borderLight
                       : col::panel.brighter(highlighted ? 0.08f : 0.03f));
    g.fillRoundedRectangle(r, 6.0f);
    g.setColour(lit ? col::acid.withAlpha((juce::uint8)0xD9) : col::borderLight);
    g.drawRoundedRectangle(r, 6.0f, 1.0f);

    const auto ink = !isEnabled()           ? col::dim.withAlpha((juce::uint8)0x80)
                     : (highlighted || lit) ? col::text
                                            : col::label.brighter(0.2f);
    const juce::PathStrokeType round(1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    if (icon == 1 || icon == 2)
    {
        // s mirrors the chevron: its tip sits at cx - 3 for icon 1, pointing left, and at cx + 3
        // for icon 2.
        const float s = icon == 1 ? 1.0f : -1.0f;
        juce::Path chevron;
        chevron.startNewSubPath(cx + 3.0f * s, cy - 6.0f);
        chevron.lineTo(cx - 3.0f * s, cy);
        chevron.lineTo(cx + 3.0f * s, cy + 6.0f);
        g.setColour(ink);
        g.strokePath(chevron, round);
    }
    else if (icon == 3 || icon == 4)
    {
        // s mirrors the whole arrow: for icon 3 the head points left, for icon 4 right.
        const float s = icon == 3 ? 1.0f : -1.0f;
        juce::Path arrow;
        arrow.startNewSubPath(cx - 5.5f * s, cy - 2.0f);
        arrow.lineTo(cx + s, cy - 2.0f);
        arrow.cubicTo(cx + 7.5f * s, cy - 2.0f, cx + 7.5f * s, cy + 6.0f, cx + s, cy + 6.0f);
        arrow.startNewSubPath(cx - 2.0f * s, cy - 5.8f);
        arrow.lineTo(cx - 5.8f * s, cy - 2.0f);
        arrow.lineTo(cx - 2.0f * s, cy + 1.8f);
        g.setColour(ink);
        g.strokePath(arrow,
                     juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else
    {
        // Icon numbers other than 1 to 4 fall through to the caption.
        drawCaption(g, text, r, ink, 10.5f, juce::Justification::centred, 0.1f);
    }
}

} // namespace qvp::ui
