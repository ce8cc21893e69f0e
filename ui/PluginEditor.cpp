#include "ui/PluginEditor.h"

#include "processor/PluginProcessor.h"

namespace qvp
{

namespace
{
// Window size for a scale, rounded as the layout's sizes are everywhere
// (single precision, halves to even).
juce::Point<int> windowSizeFor(float scale)
{
    const float s = juce::jlimit(Editor::minScale, Editor::maxScale, scale);
    return {juce::roundToInt((float)ui::Content::width * s),
            juce::roundToInt((float)ui::Content::height * s)};
}
} // namespace

Editor::ClosingNotice::~ClosingNotice()
{
    processor.editorClosing();
}

Editor::Editor(Processor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner), closingNotice{owner}, content(owner)
{
    setLookAndFeel(&look);
    addAndMakeVisible(content);
    setResizable(true, true);
    // Straight on the constrainer: setResizeLimits would resize at once and
    // overwrite the stored scale before it is read below.
    if (auto* limits = getConstrainer())
    {
        limits->setFixedAspectRatio((double)ui::Content::width / (double)ui::Content::height);
        limits->setSizeLimits(juce::roundToInt(ui::Content::width * minScale),
                              juce::roundToInt(ui::Content::height * minScale),
                              juce::roundToInt(ui::Content::width * maxScale),
                              juce::roundToInt(ui::Content::height * maxScale));
    }
    applyScale(processor.uiScale.load());
}

Editor::~Editor()
{
    // No menu may outlive the look; a late result then finds no content.
    juce::PopupMenu::dismissAllActiveMenus();
    setLookAndFeel(nullptr);
}

void Editor::applyScale(float scale)
{
    const auto size = windowSizeFor(scale);
    setSize(size.x, size.y);
}

void Editor::paint(juce::Graphics& g)
{
    // The content covers every pixel it touches; the fill shows only where
    // the window is of another shape.
    if (content.paintingShortcuts)
        g.excludeClipRegion(content.getBoundsInParent());
    g.fillAll(ui::col::background);
}

void Editor::resized()
{
    // Some hosts report an empty size first; that is no scale to keep.
    if (getWidth() <= 0)
        return;
    const float s = (float)getWidth() / (float)ui::Content::width;
    content.setTransform(juce::AffineTransform::scale(s));
    content.setBounds(0, 0, ui::Content::width, ui::Content::height);
    processor.uiScale.store(s);
}

} // namespace qvp
