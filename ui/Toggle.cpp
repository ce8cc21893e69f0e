/*
 * Draws a latching on/off button tied to a parameter through a ButtonParameterAttachment: a click
 * flips the toggle state, which the attachment passes to the parameter and back from it. Hover
 * shows and clears the help text. paintButton tints frame and fill with the accent when on and
 * draws a glowing LED dot at the left with the caption after it.
 */
#include "ui/Toggle.h"

#include <algorithm>

namespace qvp::ui
{

Toggle::Toggle(HelpTarget& helpTarget, juce::RangedAudioParameter& parameter, const juce::String& captionText,
               const juce::String& explanation, juce::Colour accentColour)
    : juce::Button(captionText), help(helpTarget), caption(captionText), helpText(explanation),
      accent(accentColour)
{
    setButtonText(captionText);
    // Clicks latch the state; the attachment made next keeps it in step with the parameter.
    setClickingTogglesState(true);
    attachment = std::make_unique<juce::ButtonParameterAttachment>(parameter, *this, nullptr);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

Toggle::~Toggle()
{
    // The attachment listens to this button, so it goes before the button's own teardown.
    attachment.reset();
}

void Toggle::mouseEnter(const juce::MouseEvent& e)
{
    juce::Button::mouseEnter(e);
    help.showHelp(helpText);
}

void Toggle::mouseExit(const juce::MouseEvent& e)
{
    juce::Button::mouseExit(e);
    help.showHelp({});
}

void Toggle::paintButton(juce::Graphics& g, bool highlighted, bool)
{
    const bool on = getToggleState();
    const juce::Rectangle<float> r(0.5f, 0.5f, (float)std::max(getWidth() - 1, 0),
                                   (float)std::max(getHeight() - 1, 0));

    g.setColour(on ? accent.withAlpha((juce::uint8)0x29) : col::panelDeep);
    g.fillRoundedRectangle(r, 5.0f);
    g.setColour(on ? accent.withAlpha((juce::uint8)0xD9)
                   : (highlighted ? col::borderLight.brighter(0.2f) : col::borderLight));
    g.drawRoundedRectangle(r, 5.0f, 1.0f);

    // The LED is centred 11.5 units from the left, halfway down the box.
    const juce::Point<float> led(11.5f, 0.5f + r.getHeight() / 2.0f);
    if (on)
    {
        g.setColour(accent.withAlpha((juce::uint8)0x4C));
        g.fillEllipse(led.x - 6.0f, led.y - 6.0f, 12.0f, 12.0f);
        g.setColour(accent);
    }
    else
    {
        g.setColour(col::dim.withAlpha((juce::uint8)0x99));
    }
    // The 6-unit dot is drawn in both states; only its colour and the 12-unit glow behind it show
    // the state.
    g.fillEllipse(led.x - 3.0f, led.y - 3.0f, 6.0f, 6.0f);

    // The caption starts at 19.5, right of the LED, and stops 4 units before the right edge; both
    // widths clamp at zero in a narrow button.
    drawCaption(g, caption,
                {19.5f, 0.5f, std::max(0.0f, std::max(0.0f, r.getRight() - 19.5f) - 4.0f), r.getHeight()},
                on ? col::text : col::label, 9.5f, juce::Justification::centredLeft, 0.1f);
}

} // namespace qvp::ui
