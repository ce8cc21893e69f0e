/*
 * Collects the area touched by changed polyline segments into four side-by-side boxes, then asks a
 * component to repaint each non-empty one. A caller builds one per refresh, adds every segment,
 * then calls repaint().
 */
#include "ui/ChangedArea.h"

#include <algorithm>

namespace qvp::ui
{

ChangedArea::ChangedArea(float width, float reachBeyond, float bottom)
    : columnWidth(std::max(width, 1.0f) / (float)columns), reach(reachBeyond), fillBottom(bottom)
{
}

void ChangedArea::add(const Segment& s)
{
    const auto* b = s.before;
    const auto* a = s.after;
    if (b == nullptr && a == nullptr)
        return;
    // A segment whose two ends kept their heights adds nothing.
    if (b != nullptr && a != nullptr && b[0] == a[0] && b[1] == a[1])
        return;
    // top and low span every height present in before and after.
    float top = 0.0f, low = 0.0f;
    bool first = true;
    for (const auto* ends : {b, a})
        if (ends != nullptr)
            for (int i = 0; i < 2; ++i)
            {
                top = first ? ends[i] : std::min(top, ends[i]);
                low = first ? ends[i] : std::max(low, ends[i]);
                first = false;
            }
    // A filled curve that appears or disappears changes everything below it.
    if ((b == nullptr || a == nullptr) && fillBottom >= 0.0f)
        low = std::max(low, fillBottom);
    const auto box = juce::Rectangle<float>::leftTopRightBottom(std::min(s.x0, s.x1) - reach, top - reach,
                                                                std::max(s.x0, s.x1) + reach, low + reach);
    // The segment's midpoint picks the column. With width 400, columns are 100 wide, and a segment
    // from 240 to 260 joins column 2; midpoints out of range clamp to the end columns.
    const auto column = (size_t)std::clamp((int)(0.5f * (s.x0 + s.x1) / columnWidth), 0, columns - 1);
    auto& target = boxes[column];
    // Boxes landing in one column merge into their union.
    target = target.isEmpty() ? box : target.getUnion(box);
}

bool ChangedArea::isEmpty() const
{
    return std::all_of(boxes.begin(), boxes.end(), [](const auto& box) { return box.isEmpty(); });
}

void ChangedArea::repaint(juce::Component& component) const
{
    for (const auto& box : boxes)
        if (!box.isEmpty())
            component.repaint(box.getSmallestIntegerContainer());
}

} // namespace qvp::ui
