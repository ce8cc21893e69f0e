// Renders the Standalone app's icon: the editor's wordmark set for a small
// square, QUOR over VEL and the PRO badge, in the editor's faces and palette
// on a rounded panel. The header's one-line wordmark would be a thin line at
// menu sizes; on two lines the letters stay legible at 48 px. Run once when
// the wordmark changes; the result is committed and tools/run.sh installs it.
//
//   qvp_icon OUTPUT.png [SIZE, default 256]
#include "ui/Look.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace
{
namespace ui = qvp::ui;

// The outline of a line of text, with its baseline at y = 0.
juce::Path outline(const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath(path);
    return path;
}

juce::Image renderIcon(int size)
{
    const float s = (float)size;
    juce::Image icon(juce::Image::ARGB, size, size, true);
    juce::Graphics g(icon);

    // The tile, in the editor's panel colours, inset a little as desktop
    // icons are.
    const auto tile = juce::Rectangle<float>(s, s).reduced(s * 0.045f);
    const float corner = s * 0.16f;
    g.setGradientFill(juce::ColourGradient(ui::col::panel.brighter(0.08f), 0.0f, tile.getY(),
                                           ui::col::background, 0.0f, tile.getBottom(), false));
    g.fillRoundedRectangle(tile, corner);
    g.setColour(ui::col::borderLight);
    g.drawRoundedRectangle(tile.reduced(s * 0.004f), corner, s * 0.008f);

    // The mark, laid out at a font height of 100 and scaled to fit: QUOR in
    // the medium weight over VEL in the bold, as the header sets the word's
    // halves, VEL followed by the badge so that both lines end together.
    auto first = outline("QUOR", ui::font(100.0f, ui::Weight::medium, 0.06f));
    auto second = outline("VEL", ui::font(100.0f, ui::Weight::bold, 0.04f));
    const auto firstBox = first.getBounds(), secondBox = second.getBounds();
    // Both lines stand on their baselines; VEL has no overshoot, so its
    // height is the cap height (the Q's tail hangs into the gap below).
    const float capHeight = secondBox.getHeight();
    const float lineGap = capHeight * 0.42f;
    const float secondTop = capHeight + lineGap;
    first.applyTransform(juce::AffineTransform::translation(-firstBox.getX(), capHeight));
    second.applyTransform(juce::AffineTransform::translation(-secondBox.getX(), secondTop + capHeight));

    const float badgeGap = capHeight * 0.16f;
    const juce::Rectangle<float> badge(secondBox.getWidth() + badgeGap, secondTop,
                                       firstBox.getWidth() - secondBox.getWidth() - badgeGap, capHeight);
    auto pro = outline("PRO", ui::font(100.0f, ui::Weight::bold, 0.08f));
    {
        const auto box = pro.getBounds();
        const float fit =
            std::min(badge.getWidth() * 0.78f / box.getWidth(), badge.getHeight() * 0.52f / box.getHeight());
        pro.applyTransform(juce::AffineTransform::translation(-box.getCentreX(), -box.getCentreY())
                               .scaled(fit)
                               .translated(badge.getCentre()));
    }

    const juce::Rectangle<float> mark(0.0f, 0.0f, firstBox.getWidth(), secondTop + capHeight);
    const float width = s * 0.76f; // menus show the icon at 48 px or less
    const float scale = width / mark.getWidth();
    const auto place = juce::AffineTransform::scale(scale).translated((s - width) * 0.5f,
                                                                      (s - mark.getHeight() * scale) * 0.5f);
    first.applyTransform(place);
    second.applyTransform(place);
    pro.applyTransform(place);
    const auto badgeArea = badge.transformedBy(place);

    g.setColour(ui::col::text);
    g.fillPath(first);
    g.fillPath(second);
    // The badge is filled and its letters dark, where the header outlines it:
    // the header's outlined badge would blur into a green smudge at 48 px.
    g.setColour(ui::col::acid);
    g.fillRoundedRectangle(badgeArea, badgeArea.getHeight() * 0.22f);
    g.setColour(ui::col::panelDeep);
    g.fillPath(pro);
    return icon;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: qvp_icon OUTPUT.png [SIZE]\n");
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 256;
    if (size < 32 || size > 1024)
    {
        std::fprintf(stderr, "qvp_icon: the size must lie in 32..1024\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI gui;
    const auto icon = renderIcon(size);
    const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String::fromUTF8(argv[1]));
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat png;
    if (!icon.isValid() || !out.openedOk() || !png.writeImageToStream(icon, out))
    {
        std::fprintf(stderr, "qvp_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
