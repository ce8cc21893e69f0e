/*
 * Supplies the editor's fonts and the look-and-feel that draws popup menus and combo boxes in the
 * palette. Every text-drawing path here, including menu items, section headers, combo text and
 * captions, gets its font from font(). On macOS that is a system family picked by style name, and
 * elsewhere it is one of the bundled typefaces, built once and shared. The menu item geometry in
 * drawPopupMenuItem and the width reserved in getIdealPopupMenuItemSize depend on each other, as
 * do the combo arrow position in drawComboBox and the label bounds in positionComboBoxText.
 */
#include "ui/Look.h"

#include "QvpFonts.h"

#include <algorithm>
#include <cmath>

namespace qvp::ui
{

namespace
{
#if !JUCE_MAC
// The bundled typefaces, built once on first use and kept for the process.
struct Typefaces
{
    juce::Typeface::Ptr medium =
        juce::Typeface::createSystemTypefaceFor(QvpFonts::ManropeMedium_ttf, QvpFonts::ManropeMedium_ttfSize);
    juce::Typeface::Ptr demiBold = juce::Typeface::createSystemTypefaceFor(QvpFonts::ManropeSemiBold_ttf,
                                                                           QvpFonts::ManropeSemiBold_ttfSize);
    juce::Typeface::Ptr bold =
        juce::Typeface::createSystemTypefaceFor(QvpFonts::ManropeBold_ttf, QvpFonts::ManropeBold_ttfSize);
};

const Typefaces& typefaces()
{
    // A function-local static is built on the first call, with thread-safe initialisation under
    // C++11, and then lives until the process exits, so each typeface is created from its embedded
    // data only once.
    static const Typefaces faces;
    return faces;
}
#endif

const char* styleName(Weight weight)
{
    switch (weight)
    {
    case Weight::medium:
        return "Medium";
    case Weight::demiBold:
        return "Demi Bold";
    // Weight::bold and any other value fall through to "Bold".
    default:
        return "Bold";
    }
}
} // namespace

juce::Font font(float height, Weight weight, float kerning)
{
#if JUCE_MAC
    juce::Font f("Avenir Next", styleName(weight), height);
#else
    // styleName is only called in the macOS branch, so this marks it as used to keep the
    // unused-function warning away on other platforms.
    juce::ignoreUnused(styleName);
    const auto& faces = typefaces();
    const auto& face = weight == Weight::medium     ? faces.medium
                       : weight == Weight::demiBold ? faces.demiBold
                                                    : faces.bold;
    juce::Font f(face);
    f = f.withHeight(height);
#endif
    // Kerning is applied on both branches, so callers see the same spacing whichever source the
    // font came from.
    return f.withExtraKerningFactor(kerning);
}

void drawCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                 juce::Colour colour, float height, juce::Justification justification, float kerning)
{
    g.setColour(colour);
    g.setFont(font(height, Weight::demiBold, kerning));
    g.drawText(text, area, justification, false);
}

void drawPanel(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    // The gradient runs vertically from a slightly brighter panel colour at the top edge to a
    // darker one at the bottom.
    g.setGradientFill(juce::ColourGradient(col::panel.brighter(0.035f), area.getX(), area.getY(),
                                           col::panel.darker(0.12f), area.getX(), area.getBottom(), false));
    g.fillRoundedRectangle(area, cornerRadius);
    g.setColour(col::border);
    // The outline is inset by half a pixel so its one-pixel stroke lands on whole pixel rows
    // instead of blurring across two.
    g.drawRoundedRectangle(area.reduced(0.5f), cornerRadius, 1.0f);
}

Look::Look()
{
    setColour(juce::PopupMenu::backgroundColourId, col::panel);
    setColour(juce::PopupMenu::textColourId, col::text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, col::borderLight);
    setColour(juce::ComboBox::textColourId, col::text);
    setColour(juce::TextEditor::backgroundColourId, col::panelDeep);
    setColour(juce::TextEditor::textColourId, col::text);
    setColour(juce::TextEditor::outlineColourId, col::borderLight);
    setColour(juce::TextEditor::focusedOutlineColourId, col::acid);
    setColour(juce::TextEditor::highlightColourId, col::acid.withAlpha(0.35f));
    setColour(juce::CaretComponent::caretColourId, col::acid);
    setColour(juce::Label::textColourId, col::text);
}

void Look::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height,
                                              const juce::PopupMenu::Options&)
{
    g.fillAll(col::panel);
    g.setColour(col::borderLight);
    g.drawRect(0, 0, width, height, 1);
}

void Look::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator,
                             bool isActive, bool isHighlighted, bool isTicked, bool hasSubMenu,
                             const juce::String& text, const juce::String& shortcutKeyText,
                             const juce::Drawable*, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour(col::border);
        // A separator is a one-pixel line at half height, inset 8 px on each side, and its width
        // is clamped so a very narrow menu cannot give a negative size.
        g.fillRect(area.getX() + 8, area.getY() + area.getHeight() / 2, std::max(0, area.getWidth() - 16), 1);
        return;
    }

    // Every item is inset 4 px left and right and 1 px top and bottom, which leaves gaps between
    // the highlights of adjacent items.
    const juce::Rectangle<float> r((float)area.getX() + 4.0f, (float)area.getY() + 1.0f,
                                   (float)std::max(0, area.getWidth() - 8),
                                   (float)std::max(0, area.getHeight() - 2));
    // Disabled items never show the hover highlight.
    if (isHighlighted && isActive)
    {
        g.setColour(col::borderLight.withAlpha(0.75f));
        g.fillRoundedRectangle(r, 4.0f);
    }
    if (isTicked)
    {
        g.setColour(col::acid);
        // The tick is a 6 px dot centred vertically in the 22 px gutter kept free to the left of
        // the text.
        g.fillEllipse(r.getX() + 7.0f, r.getY() + r.getHeight() * 0.5f - 3.0f, 6.0f, 6.0f);
    }

    // Disabled items use the same ink at 40% alpha, and an item's own colour takes precedence over
    // the palette text colour.
    const auto ink = (textColour != nullptr ? *textColour : col::text).withAlpha(isActive ? 1.0f : 0.4f);
    g.setColour(ink);
    g.setFont(font(13.5f, Weight::medium, 0.0f));
    const float textX = r.getX() + 22.0f;
    // 18 px is kept free on the right for the submenu chevron drawn 10 px in from the edge. The
    // text is cut off there with an ellipsis.
    const float textW = std::max(0.0f, std::max(0.0f, r.getRight() - textX) - 18.0f);
    g.drawText(text, juce::Rectangle<float>(textX, r.getY(), textW, r.getHeight()),
               juce::Justification::centredLeft, true);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour(col::dim);
        g.drawText(
            shortcutKeyText,
            juce::Rectangle<float>(r.getX(), r.getY(), std::max(0.0f, r.getWidth() - 8.0f), r.getHeight()),
            juce::Justification::centredRight, false);
    }

    if (hasSubMenu)
    {
        const juce::Point<float> p(r.getRight() - 10.0f, r.getY() + r.getHeight() * 0.5f);
        juce::Path chevron;
        chevron.startNewSubPath(p.x - 2.0f, p.y - 4.0f);
        chevron.lineTo(p.x + 2.0f, p.y);
        chevron.lineTo(p.x - 2.0f, p.y + 4.0f);
        g.setColour(col::label);
        g.strokePath(chevron,
                     juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

void Look::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area,
                                      const juce::String& sectionName)
{
    g.setColour(col::label);
    g.setFont(font(10.0f, Weight::demiBold, 0.14f));
    g.drawText(sectionName.toUpperCase(),
               juce::Rectangle<float>((float)area.getX() + 12.0f, (float)area.getY(),
                                      (float)std::max(0, area.getWidth() - 12), (float)area.getHeight()),
               juce::Justification::centredLeft, false);
}

juce::Font Look::getPopupMenuFont()
{
    return font(13.5f, Weight::medium, 0.0f);
}

void Look::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int, int& idealWidth,
                                     int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    idealHeight = 24;
    // The 56 px covers the 26 px drawPopupMenuItem puts before the text (4 inset plus 22 gutter),
    // the 22 px after it (18 reserve plus 4 inset), and 8 px to spare.
    idealWidth = (int)std::ceil(font(13.5f, Weight::medium, 0.0f).getStringWidthFloat(text)) + 56;
}

int Look::getPopupMenuBorderSize()
{
    return 6;
}

void Look::drawComboBox(juce::Graphics& g, int width, int height, bool, int, int, int, int,
                        juce::ComboBox& box)
{
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(0.0f, 0.0f, (float)width, (float)height, 5.0f);

    // Passing true to isMouseOverOrDragging also counts the box's child label, and an open popup
    // keeps the outline lit.
    const bool hot = box.isMouseOverOrDragging(true) || box.isPopupActive();
    g.setColour(hot ? col::borderLight.brighter(0.2f) : col::borderLight);
    g.drawRoundedRectangle(0.5f, 0.5f, (float)std::max(0, width - 1), (float)std::max(0, height - 1), 5.0f,
                           1.0f);

    const juce::Point<float> a((float)width - 12.0f, (float)height * 0.5f);
    juce::Path arrow;
    arrow.startNewSubPath(a.x - 3.5f, a.y - 1.8f);
    arrow.lineTo(a.x, a.y + 1.8f);
    arrow.lineTo(a.x + 3.5f, a.y - 1.8f);
    g.setColour(box.findColour(juce::ComboBox::arrowColourId));
    g.strokePath(arrow,
                 juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font Look::getComboBoxFont(juce::ComboBox& box)
{
    // The font is 55% of the box height, capped at 12: a 20 px box gets 11, and a 24 px box would
    // get 13.2 but is capped to 12.
    return font(std::min((float)box.getHeight() * 0.55f, 12.0f), Weight::demiBold, 0.0f);
}

void Look::positionComboBoxText(juce::ComboBox& box, juce::Label& label)
{
    // The label ends 18 px short of the right edge. The arrow is centred 12 px in and spans 3.5 px
    // each side, so it sits wholly in that gap.
    label.setBounds(6, 0, box.getWidth() - 24, box.getHeight());
    const auto f = getComboBoxFont(box);
    // The font and minimum scale are only set when they differ from the current values, because
    // this runs on every layout of the box.
    if (label.getFont() != f)
        label.setFont(f);
    if (label.getMinimumHorizontalScale() != 0.8f)
        label.setMinimumHorizontalScale(0.8f);
}

} // namespace qvp::ui
