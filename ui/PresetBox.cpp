/*
 * Paints the header's preset field from the name, modified flag and category that Content holds,
 * and hands hover help and presses on to Content. Enter and exit repaint because the border
 * brightens while the mouse is over. paint lays out a category dot at the left, the name and
 * optional mark after it, the category caption right-aligned, and a chevron at the right edge.
 */
#include "ui/PresetBox.h"

#include "ui/Content.h"

#include <algorithm>

namespace qvp::ui
{

namespace
{

const char* const helpText = "Presets  -  Click to browse. The arrows step through all sounds.";

// An unknown or empty category falls back to the label colour.
juce::Colour categoryColour(const juce::String& category)
{
    if (category == "Acid")
        return col::acid;
    if (category == "Bass")
        return col::bass;
    if (category == "Sub")
        return col::sub;
    if (category == "Layer")
        return col::fx;
    return col::label;
}

} // namespace

PresetBox::PresetBox(Content& owner) : content(owner)
{
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

PresetBox::~PresetBox() = default;

void PresetBox::mouseEnter(const juce::MouseEvent&)
{
    content.showHelp(helpText);
    // The border colour depends on isMouseOver, so hover changes need a repaint.
    repaint();
}

void PresetBox::mouseExit(const juce::MouseEvent&)
{
    content.showHelp({});
    repaint();
}

void PresetBox::mouseDown(const juce::MouseEvent&)
{
    content.showPresetMenu();
}

void PresetBox::paint(juce::Graphics& g)
{
    const float w = static_cast<float>(std::max(getWidth() - 1, 0));
    const float h = static_cast<float>(std::max(getHeight() - 1, 0));
    const juce::Rectangle<float> r(0.5f, 0.5f, w, h);
    const float cy = 0.5f + h / 2.0f;
    const float right = 0.5f + w;

    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(r, 6.0f);
    g.setColour(isMouseOver() ? col::borderLight.brighter(0.2f) : col::borderLight);
    g.drawRoundedRectangle(r, 6.0f, 1.0f);

    g.setColour(categoryColour(content.shownPresetCategory));
    g.fillEllipse(11.5f, cy - 4.0f, 8.0f, 8.0f);

    // The modified mark always shows: a long name gives way to it and takes
    // its ellipsis in the width left before the mark.
    const float nameWidth = std::max(std::max(right - 30.5f, 0.0f) - 90.0f, 0.0f);
    const auto nameFont = font(13.5f, Weight::demiBold, 0.0f);
    g.setColour(col::text);
    g.setFont(nameFont);
    // nameWidth keeps 90 units for the category caption and chevron: a 301-wide box gives w 300,
    // right 300.5 and a nameWidth of 300.5 - 30.5 - 90 = 180.
    if (content.shownPresetDirty)
    {
        const juce::String mark(" *");
        // Capping the mark at nameWidth keeps room from going negative in a very narrow box.
        const float markWidth = std::min(nameFont.getStringWidthFloat(mark), nameWidth);
        const float room = nameWidth - markWidth;
        // used is the width the name really takes, at most room, so the mark sits right after a
        // short name or at the end of a clipped, ellipsised one.
        const float used = std::min(nameFont.getStringWidthFloat(content.shownPresetName), room);
        g.drawText(content.shownPresetName, juce::Rectangle<float>(30.5f, 0.5f, room, h),
                   juce::Justification::centredLeft, true);
        g.drawText(mark, juce::Rectangle<float>(30.5f + used, 0.5f, markWidth, h), juce::Justification::centredLeft,
                   false);
    }
    else
    {
        g.drawText(content.shownPresetName, juce::Rectangle<float>(30.5f, 0.5f, nameWidth, h),
                   juce::Justification::centredLeft, true);
    }

    drawCaption(g, content.shownPresetCategory.toUpperCase(),
                juce::Rectangle<float>(0.5f, 0.5f, std::max(w - 28.0f, 0.0f), h), col::label, 9.0f,
                juce::Justification::centredRight, 0.12f);

    juce::Path chevron;
    // A downward chevron, 8 units wide and 4 high, centred at right - 14.
    chevron.startNewSubPath(right - 18.0f, cy - 2.0f);
    chevron.lineTo(right - 14.0f, cy + 2.0f);
    chevron.lineTo(right - 10.0f, cy - 2.0f);
    g.setColour(col::label);
    g.strokePath(chevron, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

} // namespace qvp::ui
