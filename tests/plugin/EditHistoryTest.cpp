/*
 * Checks the processor's undo history as edits arrive through the parameters' change gestures,
 * with the processor's millisecond clock replaced by a counter the fixture moves. Each edit begins
 * a gesture, sets values, advances the clock by its duration and ends the gesture, so the
 * processor measures exactly that duration and the gaps the test adds. The tests pin when edits
 * merge into one step, how overlapping gestures group, how preset loads and A/B switches become
 * steps, the cap on steps, and which gestures are never recorded.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
using qvp::Processor;

// A processor whose millisecond counter the test moves by hand. Edits go
// through the parameters' own change gestures, as the editor's controls do.
class EditHistory : public ::testing::Test
{
  protected:
    EditHistory()
    {
        // Every time the processor reads its clock it gets the fixture's now, so gaps and
        // durations are exactly what the tests set.
        p.millisecondCounter = [this] { return now; };
    }

    juce::RangedAudioParameter& param(const char* id)
    {
        auto* parameter = p.apvts.getParameter(id);
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_NE(parameter, nullptr) << id;
        return *parameter;
    }

    // The normalised value in 0..1, the same scale the edits are given in.
    float value(const char* id) { return param(id).getValue(); }

    // One gesture that moves the parameter through the given normalised
    // values and lasts the given time.
    void edit(const char* id, std::vector<float> values, uint32_t durationMs = 200)
    {
        auto& parameter = param(id);
        parameter.beginChangeGesture();
        for (const auto v : values)
            parameter.setValueNotifyingHost(v);
        // The clock moves before the gesture ends, so the processor sees a gesture lasting
        // durationMs.
        now += durationMs;
        parameter.endChangeGesture();
    }

    // 4096 ms before the 32-bit counter wraps, so a handful of 200 ms edits carry it past zero and
    // every measured gap must hold across the wrap.
    uint32_t now = 0xfffff000; // the counter wraps during the tests
    Processor p;
};

TEST_F(EditHistory, AKnobDragIsOneStepAndADragBackToTheStartIsNone)
{
    const auto start = value("a_cutoff");
    edit("a_cutoff", {0.2f, 0.4f, 0.7f});
    ASSERT_EQ(p.undoStack.size(), 1u);

    // The drag ends on the value it started from, so the gesture changes nothing and adds no step.
    edit("a_reso", {0.2f, 0.7f, value("a_reso")});
    EXPECT_EQ(p.undoStack.size(), 1u);

    p.undo();
    // Exact equality: undo puts back the value it stored, not a recomputed one.
    EXPECT_EQ(value("a_cutoff"), start);
    EXPECT_EQ(p.redoStack.size(), 1u);
    p.redo();
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.7f);
    EXPECT_EQ(p.undoStack.size(), 1u);
    EXPECT_TRUE(p.redoStack.empty());
}

TEST_F(EditHistory, QuickEditsOfOneFloatParameterMerge)
{
    struct Edit
    {
        const char* id;
        // Window rows: a 699 ms gap still merges and 700 ms does not; a gesture of 30 ms, or
        // following one, is not merged.
        uint32_t gapMs;      // since the end of the previous edit
        uint32_t durationMs; // from the gesture's begin to its end
    };
    const struct
    {
        const char* name;
        std::vector<Edit> edits;
        size_t steps;
    } cases[] = {
        {"three quick edits", {{"a_cutoff", 0, 5}, {"a_cutoff", 300, 5}, {"a_cutoff", 300, 5}}, 1},
        {"a run as long as each follows within the window",
         {{"a_cutoff", 0, 5}, {"a_cutoff", 690, 5}, {"a_cutoff", 690, 5}, {"a_cutoff", 690, 5}},
         1},
        {"just inside the window", {{"a_cutoff", 0, 0}, {"a_cutoff", 699, 0}}, 1},
        {"just outside the window", {{"a_cutoff", 0, 0}, {"a_cutoff", 700, 0}}, 2},
        {"a gesture of 30 ms", {{"a_cutoff", 0, 5}, {"a_cutoff", 10, 30}}, 2},
        {"an earlier slow gesture", {{"a_cutoff", 0, 30}, {"a_cutoff", 10, 5}, {"a_cutoff", 10, 5}}, 2},
        {"another parameter between", {{"a_cutoff", 0, 5}, {"a_reso", 10, 5}, {"a_cutoff", 10, 5}}, 3},
        {"a switch", {{"a_on", 0, 5}, {"a_on", 10, 5}}, 2},
        {"a choice", {{"a_keys", 0, 5}, {"a_keys", 10, 5}}, 2},
        {"an integer", {{"a_oct", 0, 5}, {"a_oct", 10, 5}}, 2},
    };

    for (const auto& c : cases)
    {
        // Each case starts with an empty history and no last-edited parameter, so its first edit
        // cannot merge into the previous case.
        p.undoStack.clear();
        p.lastStepParam = -1;
        const auto before = p.captureValues();

        for (const auto& e : c.edits)
        {
            now += e.gapMs;
            // Flips the value to the far end, so every edit is a real change and a step of its own
            // unless merged.
            edit(e.id, {value(e.id) > 0.5f ? 0.0f : 1.0f}, e.durationMs);
        }
        EXPECT_EQ(p.undoStack.size(), c.steps) << c.name;

        while (!p.undoStack.empty())
            p.undo();
        // Undoing every step must bring all values back to where the case began, merged or not.
        EXPECT_EQ(p.captureValues(), before) << c.name;
    }
}

TEST_F(EditHistory, OverlappingGesturesAreOneStepThatNeverMerges)
{
    auto& cutoff = param("a_cutoff");
    auto& reso = param("a_reso");
    cutoff.beginChangeGesture();
    reso.beginChangeGesture();
    cutoff.setValueNotifyingHost(0.9f);
    reso.setValueNotifyingHost(0.1f);
    cutoff.endChangeGesture();
    // Overlapping gestures form one group, recorded only when the last of them ends.
    EXPECT_TRUE(p.undoStack.empty()) << "the group is still open";
    reso.endChangeGesture();
    EXPECT_EQ(p.undoStack.size(), 1u);

    edit("a_cutoff", {0.3f}, 5);
    // Even a quick 5 ms edit right after the group adds its own step: a group is never a merge
    // target.
    EXPECT_EQ(p.undoStack.size(), 2u);

    reso.endChangeGesture(); // never begun: ignored
    EXPECT_EQ(p.undoStack.size(), 2u);
}

TEST_F(EditHistory, PresetLoadsAreStepsThatRestoreTheDisplay)
{
    ASSERT_GE(p.presetManager.getNumPresets(), 2);
    p.presetManager.load(1);
    edit("a_cutoff", {0.05f});
    p.presetManager.load(0);
    // Three steps: the load of preset 1, the edit, the load of preset 0.
    ASSERT_EQ(p.undoStack.size(), 3u);

    p.undo();
    // Undoing a load brings back the preset name shown before it and its dirty state from the
    // earlier edit.
    EXPECT_EQ(p.presetManager.display.name, p.presetManager.getPresets()[1].name);
    EXPECT_TRUE(p.presetManager.isDirty());
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.05f);

    p.undo();
    p.undo();
    // The processor starts showing "Init", not dirty, once every step is undone.
    EXPECT_EQ(p.presetManager.display.name, "Init");
    EXPECT_EQ(p.presetManager.display.category, "Init");
    EXPECT_FALSE(p.presetManager.isDirty());
}

TEST_F(EditHistory, ABSlotsSwitchCopyAndUndo)
{
    edit("a_cutoff", {0.1f});
    p.switchAB(1); // B starts as a copy of A
    EXPECT_EQ(p.abSlot.load(), 1);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.1f);
    edit("a_cutoff", {0.9f});

    p.switchAB(0);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.1f);
    p.switchAB(1);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.9f);

    const auto steps = p.undoStack.size();
    p.switchAB(1);
    // A switch to the current slot or to a slot outside 0..1 is ignored and records nothing.
    p.switchAB(2);
    p.switchAB(-1);
    EXPECT_EQ(p.undoStack.size(), steps) << "no switch, no step";
    EXPECT_EQ(p.abSlot.load(), 1);

    // Undo crosses the switches back: slot, slot lists and sound.
    p.undo();
    EXPECT_EQ(p.abSlot.load(), 0);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.1f);
    p.undo();
    EXPECT_EQ(p.abSlot.load(), 1);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.9f);
    p.redo();
    EXPECT_EQ(p.abSlot.load(), 0);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.1f);

    // Copy puts the current sound into the other slot; undo takes it back.
    const auto otherBefore = p.abValues[1];
    p.copyToOtherSlot();
    EXPECT_EQ(p.abValues[1], p.captureValues());
    p.undo();
    EXPECT_EQ(p.abValues[1], otherBefore);
    p.redo();
    p.switchAB(1);
    EXPECT_FLOAT_EQ(value("a_cutoff"), 0.1f);
}

TEST_F(EditHistory, HistoryHoldsAHundredStepsAndNeverTouchesQuality)
{
    const auto first = value("a_cutoff");
    for (int i = 1; i <= 101; ++i)
        edit("a_cutoff", {static_cast<float>(i) / 101.0f});
    // 101 edits at 200 ms each never merge, so the history holds its cap and the first edit's step
    // is dropped.
    EXPECT_EQ(p.undoStack.size(), Processor::maxUndoSteps);

    // Quality is set outside the history, and the undos below must leave it as it is.
    param("quality").setValueNotifyingHost(1.0f);
    for (int i = 0; i < 100; ++i)
        p.undo();
    EXPECT_NEAR(value("a_cutoff"), 1.0f / 101.0f, 1e-6f) << "the oldest step is gone";
    EXPECT_NE(value("a_cutoff"), first);
    EXPECT_EQ(value("quality"), 1.0f);

    EXPECT_EQ(p.redoStack.size(), 100u);
    edit("a_reso", {0.0f});
    // A new edit after undoing clears everything that could be redone.
    EXPECT_TRUE(p.redoStack.empty());
}

TEST_F(EditHistory, OnlyFinishedMessageThreadGesturesCount)
{
    // From a host thread.
    std::thread host([this] { edit("a_cutoff", {0.3f}); });
    // The gesture ran off the message thread, so it is never recorded.
    host.join();
    EXPECT_TRUE(p.undoStack.empty());

    // Cut short by a state restore: the history is gone and the gesture's
    // end records nothing.
    juce::MemoryBlock state;
    p.getStateInformation(state);
    edit("a_reso", {0.1f});
    auto& cutoff = param("a_cutoff");
    cutoff.beginChangeGesture();
    cutoff.setValueNotifyingHost(0.6f);
    p.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The restore clears the history, and the gesture still open is ended with it.
    EXPECT_TRUE(p.undoStack.empty());
    cutoff.setValueNotifyingHost(0.5f);
    cutoff.endChangeGesture();
    EXPECT_TRUE(p.undoStack.empty()) << "the restore ended the open gesture group";

    // Cut short by the editor closing: the drag so far is one step.
    cutoff.beginChangeGesture();
    cutoff.setValueNotifyingHost(0.2f);
    // Closing the editor records the open drag as one step; the gesture's later end adds nothing.
    p.editorClosing();
    EXPECT_EQ(p.undoStack.size(), 1u);
    cutoff.endChangeGesture();
    EXPECT_EQ(p.undoStack.size(), 1u);
}

} // namespace
