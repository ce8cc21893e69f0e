/*
 * Checks how the editor's size and the processor's stored UI scale follow each other. The content
 * always stays a fixed 1400 × 970 layout, scaled by window width / 1400, and the scale is stored
 * back from the width. The tests cover opening at a stored scale, host and corner resizes within
 * limits and aspect ratio, imposed sizes, reopening at the last size, and closing in the middle of
 * a knob drag.
 */
#include "EditorFixture.h"

#include <cmath>

namespace
{
using namespace qvp::uitest;

// A stored scale, the window size the editor should open at, and the scale it should store back.
struct ScaleCase
{
    float stored;
    int width, height;
    float storedBack;
};

TEST(Window, OpensAtTheStoredScaleAndStoresTheScaleOfItsWidth)
{
    // Stored scales outside 0.5..2.0 open at the nearest limit and store that limit: 0.3 opens at
    // 700 × 485 and stores 0.5, and 3.0 opens at 2800 × 1940 and stores 2.0. Inside the range the
    // width is 1400 × scale, as with 0.55 giving 770.
    const ScaleCase cases[] = {
        {0.3f, 700, 485, 0.5f},    {0.5f, 700, 485, 0.5f},   {0.55f, 770, 534, 0.55f},
        {0.75f, 1050, 728, 0.75f}, {0.8f, 1120, 776, 0.8f},  {1.25f, 1750, 1212, 1.25f},
        {2.0f, 2800, 1940, 2.0f},  {3.0f, 2800, 1940, 2.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        qvp::Processor processor;
        processor.uiScale.store(c.stored);
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_FLOAT_EQ(processor.uiScale.load(), c.storedBack);
        // Whatever the window size, the content keeps its 1400 × 970 bounds and only its transform
        // changes.
        auto& content = dynamic_cast<qvp::Editor&>(*editor).content;
        EXPECT_EQ(content.getBounds(), juce::Rectangle<int>(0, 0, 1400, 970));
        EXPECT_FLOAT_EQ(content.getTransform().mat00, (float)c.width / 1400.0f);
    }
}

TEST_F(EditorTest, HostAndCornerResizesKeepLimitsAndAspectRatio)
{
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE(constrainer, nullptr);
    struct Resize
    {
        juce::Rectangle<int> wanted;
        bool corner;
    };
    // With corner set, the last two arguments stretch the bottom and right edges as a corner drag
    // does; otherwise the constrainer gets a plain host request. The cases ask for sizes too
    // small, too large and off the aspect ratio.
    const Resize resizes[] = {{{0, 0, 100, 60}, false},   {{0, 0, 5000, 4000}, false},
                              {{0, 0, 1500, 300}, true},  {{0, 0, 300, 1500}, true},
                              {{0, 0, 3500, 2100}, true}, {{0, 0, 1300, 901}, false}};
    for (const auto& r : resizes)
    {
        SCOPED_TRACE(r.wanted.toString());
        constrainer->setBoundsForComponent(editor.get(), r.wanted, false, false, r.corner, r.corner);
        EXPECT_GE(editor->getWidth(), 700);
        EXPECT_LE(editor->getWidth(), 2800);
        EXPECT_GE(editor->getHeight(), 485);
        EXPECT_LE(editor->getHeight(), 1940);
        // The 0.004 tolerance allows for whole-pixel sizes: for example, 1225 × 849 gives 1.4429
        // against 1.4433.
        EXPECT_NEAR((double)editor->getWidth() / editor->getHeight(), 1400.0 / 970.0, 0.004);
        EXPECT_FLOAT_EQ(processor.uiScale.load(), (float)editor->getWidth() / 1400.0f);
    }
}

TEST_F(EditorTest, AnImposedWidthSetsTheScaleWhateverTheHeight)
{
    editor->setSize(1050, 900);
    // 1050 / 1400 = 0.75; the 900 height plays no part in the scale, and both axes scale alike.
    EXPECT_FLOAT_EQ(processor.uiScale.load(), 0.75f);
    EXPECT_FLOAT_EQ(content().getTransform().mat00, 0.75f);
    EXPECT_FLOAT_EQ(content().getTransform().mat11, 0.75f);

    // Some hosts report an empty size: no scale is kept from it.
    editor->setSize(0, 0);
    EXPECT_FLOAT_EQ(processor.uiScale.load(), 0.75f);
}

TEST_F(EditorTest, ReopensAtTheLastSize)
{
    // A width of 1225 stores the scale 0.875, and 970 × 0.875 = 848.75 gives the height of 849
    // checked after reopening.
    editor->getConstrainer()->setBoundsForComponent(editor.get(), {0, 0, 1225, 849}, false, false, true,
                                                    true);
    ASSERT_EQ(editor->getWidth(), 1225);
    editor.reset();
    open();
    EXPECT_EQ(editor->getWidth(), 1225);
    EXPECT_EQ(editor->getHeight(), 849);
}

TEST_F(EditorTest, ClosingInTheMiddleOfAKnobDragLeavesNoGestureOpen)
{
    auto* knob = control<qvp::ui::Knob>("a_cutoff");
    ASSERT_NE(knob, nullptr);
    GestureRecorder recorder(processor);
    const auto centre = knob->getLocalBounds().getCentre().toFloat();
    // The press and a 40 px upward drag open a gesture on a_cutoff that is still held when the
    // editor is destroyed.
    knob->mouseDown(mouseEvent(*knob, centre));
    knob->mouseDrag(mouseEvent(*knob, centre.translated(0.0f, -40.0f), {}, 1, true));
    ASSERT_TRUE(knob->dragging);
    const auto steps = undoSteps();
    editor.reset();

    // Destroying the editor must end the gesture: three events with begin first and end last, no
    // gesture left open, and exactly one new undo step for the drag.
    const auto events = recorder.folded();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events.front(), "begin a_cutoff");
    EXPECT_EQ(events.back(), "end a_cutoff");
    EXPECT_EQ(processor.openGestures, 0);
    EXPECT_EQ(undoSteps(), steps + 1);
}

} // namespace
