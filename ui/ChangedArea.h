#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace qvp::ui
{

// Where a picture of stroked polylines changed between two refreshes, kept
// as a few boxes side by side so that a repaint covers only what moved. Each
// segment that moved adds the box around where it was and where it is now,
// widened by how far its stroke, joints and edge smoothing reach; a curve
// filled down to a bottom line adds everything down to it where it appears
// or disappears (elsewhere the fill under both lines is the same).
class ChangedArea
{
  public:
    static constexpr int columns = 4;

    // A segment from x0 to x1; `before` and `after` hold the heights at its
    // two ends, or nothing where the curve was not (or is no longer) drawn.
    struct Segment
    {
        float x0, x1;
        const float* before; // two heights or nullptr
        const float* after;  // two heights or nullptr
    };

    // `width` is the widget's, split into the columns; `reach` how far a
    // change may show beyond the segment's ends, in the widget's units;
    // `fillBottom` the line a filled curve is filled down to, or a negative
    // number for a curve without a fill.
    ChangedArea(float width, float reach, float fillBottom);

    void add(const Segment& segment);
    bool isEmpty() const;
    // Asks the component to repaint each box.
    void repaint(juce::Component& component) const;

    std::array<juce::Rectangle<float>, columns> boxes;

  private:
    float columnWidth, reach, fillBottom;
};

} // namespace qvp::ui
