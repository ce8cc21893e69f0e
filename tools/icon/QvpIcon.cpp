// Renders the Standalone app's icon from the editor's own header: the
// wordmark (QUORVEL and the PRO badge) as the editor paints it, centred on
// the panel colour in a square. Run once when the wordmark changes; the
// result is committed and tools/run.sh installs it.
//
//   qvp_icon OUTPUT.png [SIZE, default 256]
#include "processor/PluginProcessor.h"
#include "ui/Look.h"
#include "ui/PluginEditor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace
{
// The wordmark's place in the editor's 1400 x 970 content.
const juce::Rectangle<int> wordmark(24, 18, 200, 28);

uint8_t channel(int value)
{
    return (uint8_t)std::clamp(value, 0, 255);
}

juce::Image renderIcon(int size)
{
    qvp::Processor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    auto* content = dynamic_cast<qvp::Editor*>(editor.get()) != nullptr ? &dynamic_cast<qvp::Editor*>(editor.get())->content : nullptr;
    if (content == nullptr)
        return {};

    // The wordmark fills seven eighths of the square's width.
    const float scale = (float)size * 0.875f / (float)wordmark.getWidth();
    const auto shot = content->createComponentSnapshot(wordmark, true, scale).convertedToFormat(juce::Image::ARGB);

    // The header's own backdrop under the wordmark, painted as the content
    // paints it, so that only the wordmark's own pixels move to the panel.
    juce::Image backdrop(juce::Image::ARGB, shot.getWidth(), shot.getHeight(), true);
    {
        juce::Graphics g(backdrop);
        g.addTransform(juce::AffineTransform::translation((float)-wordmark.getX(), (float)-wordmark.getY()).scaled(scale));
        g.setGradientFill(juce::ColourGradient(qvp::ui::col::background2, 0.0f, 0.0f, qvp::ui::col::background, 0.0f,
                                               (float)qvp::ui::Content::height, false));
        g.fillAll();
    }

    const auto panel = qvp::ui::col::panel;
    juce::Image icon(juce::Image::ARGB, size, size, true);
    juce::Graphics(icon).fillAll(panel);
    const int left = (size - shot.getWidth()) / 2, top = (size - shot.getHeight()) / 2;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
        {
            const auto pixel = shot.getPixelAt(x, y), under = backdrop.getPixelAt(x, y);
            icon.setPixelAt(left + x, top + y,
                            juce::Colour(channel(panel.getRed() + pixel.getRed() - under.getRed()),
                                         channel(panel.getGreen() + pixel.getGreen() - under.getGreen()),
                                         channel(panel.getBlue() + pixel.getBlue() - under.getBlue())));
        }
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
