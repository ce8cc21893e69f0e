/*
 * Binds a row of equal-width segments to a choice parameter. The constructor copies the
 * parameter's choice names as labels, and the attachment's callback stores the rounded value as
 * selected and repaints; sendInitialUpdate sets it from the current value before the first paint.
 * A press maps its x to a segment with indexAt and sends it as one gesture, while hover only
 * changes the label's brightness.
 */
#include "ui/Segments.h"

#include "processor/PluginProcessor.h"

#include <algorithm>

namespace qvp::ui
{

Segments::Segments(Processor& processor, HelpTarget& helpTarget, const juce::String& id,
                   juce::Colour accentColour, const juce::String& explanation)
    : help(helpTarget), helpText(explanation), accent(accentColour)
{
    auto* parameter = processor.apvts.getParameter(id);
    jassert(parameter != nullptr);
    // A parameter that is not a choice leaves items empty, so paint draws only the frame and
    // mouseDown ignores presses.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter))
        items = choice->choices;
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
    attachment = std::make_unique<juce::ParameterAttachment>(
        *parameter,
        [this](float plain)
        {
            selected = juce::roundToInt(plain);
            repaint();
        },
        nullptr);
    attachment->sendInitialUpdate();
}

Segments::~Segments()
{
    // Destroys the attachment first, so its listener, which calls back into this widget, is gone
    // while the rest of the widget still exists.
    attachment.reset();
}

int Segments::indexAt(int x) const
{
    const int n = items.size();
    // With 3 items and width 90, x 45 gives 3 * 45 / 90 = 1; an x past either end clamps to 0 or
    // 2, and the width of at least 1 avoids a division by zero.
    return juce::jlimit(0, std::max(n - 1, 0), n * x / std::max(getWidth(), 1));
}

void Segments::mouseMove(const juce::MouseEvent& e)
{
    const int index = indexAt(e.x);
    if (index != hover)
    {
        hover = index;
        repaint();
    }
}

void Segments::mouseEnter(const juce::MouseEvent&)
{
    help.showHelp(helpText);
}

void Segments::mouseExit(const juce::MouseEvent&)
{
    help.showHelp({});
    // -1 means no segment is hovered.
    hover = -1;
    repaint();
}

void Segments::mouseDown(const juce::MouseEvent& e)
{
    if (items.isEmpty())
        return;
    // Explicit begin, set and end: the attachment's one-call form sends
    // nothing when the segment is already selected.
    attachment->beginGesture();
    attachment->setValueAsPartOfGesture((float)indexAt(e.x));
    attachment->endGesture();
}

void Segments::paint(juce::Graphics& g)
{
    const juce::Rectangle<float> r(0.5f, 0.5f, (float)std::max(getWidth() - 1, 0),
                                   (float)std::max(getHeight() - 1, 0));
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(r, 5.0f);
    g.setColour(col::borderLight);
    g.drawRoundedRectangle(r, 5.0f, 1.0f);

    const int n = items.size();
    if (n <= 0)
        return;
    const float sw = r.getWidth() / (float)n;
    for (int i = 0; i < n; ++i)
    {
        const float x = 0.5f + (float)i * sw;
        if (i == selected)
        {
            // The selected box is inset 1.5 units inside its segment and shrinks to zero rather
            // than going negative.
            const juce::Rectangle<float> box(x + 1.5f, 2.0f, std::max(sw - 3.0f, 0.0f),
                                             std::max(r.getHeight() - 3.0f, 0.0f));
            g.setColour(accent.withAlpha((juce::uint8)0x2E));
            g.fillRoundedRectangle(box, 4.0f);
            g.setColour(accent.withAlpha((juce::uint8)0xD9));
            g.drawRoundedRectangle(box, 4.0f, 1.0f);
        }
        const auto ink = i == selected ? col::text
                         : i == hover  ? col::text.withAlpha((juce::uint8)0xCC)
                                       : col::label;
        drawCaption(g, items[i].toUpperCase(), {x, 0.5f, sw, r.getHeight()}, ink, 9.0f,
                    juce::Justification::centred, 0.06f);
    }
}

} // namespace qvp::ui
