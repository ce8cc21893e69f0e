/*
 * Tests the filter display. A static response function is checked against reference levels and
 * clamps. The tests drive the display with synthetic mouse events and read the result back through
 * the processor's parameters, its undo stack and a listener that logs gesture begin and end. Every
 * drag case builds a fresh processor and display, so values and undo steps never carry over
 * between cases. A press starts one gesture on each of `a_cutoff` and `a_reso`, and the release or
 * the display's destruction ends both.
 */
#include "ViewTestSupport.h"

#include "ui/AcidDisplay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace qvp;
using qvp::test::mouseAt;
using qvp::test::plainValue;
using qvp::test::setPlainValue;

namespace
{
// Records begin and end of the change gestures on the filter's two parameters.
struct GestureLog final : juce::AudioProcessorParameter::Listener
{
    // Listens only to the two filter parameters. The destructor removes the same two, so neither
    // parameter keeps a pointer to a log that has gone out of scope.
    explicit GestureLog(Processor& p) : processor(p)
    {
        for (const auto* id : {"a_cutoff", "a_reso"})
            processor.apvts.getParameter(id)->addListener(this);
    }
    ~GestureLog() override
    {
        for (const auto* id : {"a_cutoff", "a_reso"})
            processor.apvts.getParameter(id)->removeListener(this);
    }
    void parameterValueChanged(int, float) override {}
    // `index` is the parameter's position in the processor's list. Each event appends "begin id"
    // or "end id", comma separated, so the whole order of gestures can be compared as one string.
    void parameterGestureChanged(int index, bool starting) override
    {
        auto* param = dynamic_cast<juce::AudioProcessorParameterWithID*>(processor.getParameters()[index]);
        if (!text.empty())
            text += ", ";
        text += (starting ? "begin " : "end ") + param->paramID.toStdString();
    }

    Processor& processor;
    std::string text;
};

// Every test sizes the display to these dimensions. The drag expectations, such as the pixels per
// octave, are derived from them.
constexpr float width = 300.0f;
constexpr float height = 106.0f;
} // namespace

TEST(AcidDisplay, ResponseModelAtReferencePointsAndClamps)
{
    struct Case
    {
        // `tolerance` is zero where the clamp must give the bound exactly.
        double f, fc, r, db, tolerance;
    };
    const Case cases[] = {
        {1000.0, 1000.0, 0.0, -29.05, 0.005}, // k = 0: only the pass band's dip at the cutoff
        {1000.0, 1000.0, 1.0, 5.10, 0.005},   // full resonance
        {30.0, 1000.0, 0.0, -4.77, 0.005},    // pass band near 20 log10(0.6)
        {16000.0, 1000.0, 0.0, -60.0, 0.0},   // lower clamp
        {8064.0, 8000.0, 1.0, 30.0, 0.0},     // the resonant peak (about +31 dB) meets the upper clamp
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ui::AcidDisplay::responseDb(c.f, c.fc, c.r), c.db, c.tolerance)
            << c.f << " " << c.fc << " " << c.r;
}

TEST(AcidDisplay, DragSetsCutoffSidewaysAndResonanceUpAndDown)
{
    // Sideways, the factor spans the whole axis: ln 2 / ln(16000 / 30) of the
    // width doubles the cutoff.
    const float octave = width * std::log(2.0f) / std::log(16000.0f / 30.0f);
    struct Case
    {
        const char* what;
        float cutoff, resonance;
        juce::Point<float> press, drag;
        float wantCutoff, wantResonance;
    };
    // Vertically, 110 pixels span the whole resonance range. 55 pixels up from 0 gives 0.5, and a
    // drag past either end stops at 0 or 1.
    const Case cases[] = {
        {"one octave right", 500.0f, 0.5f, {100, 50}, {100 + octave, 50}, 1000.0f, 0.5f},
        {"one octave left", 500.0f, 0.5f, {100, 50}, {100 - octave, 50}, 250.0f, 0.5f},
        {"far left stops at 40 Hz", 500.0f, 0.5f, {100, 50}, {-500, 50}, 40.0f, 0.5f},
        {"far right stops at 8 kHz", 500.0f, 0.5f, {100, 50}, {900, 50}, 8000.0f, 0.5f},
        {"110 pixels up: full resonance", 500.0f, 0.0f, {100, 150}, {100, 40}, 500.0f, 1.0f},
        {"55 pixels up: half", 500.0f, 0.0f, {100, 90}, {100, 35}, 500.0f, 0.5f},
        {"further up stays at 1", 500.0f, 0.0f, {100, 300}, {100, 0}, 500.0f, 1.0f},
        {"down below 0 stays at 0", 500.0f, 0.3f, {100, 0}, {100, 200}, 500.0f, 0.0f},
        {"a press without movement", 777.0f, 0.33f, {120, 60}, {120, 60}, 777.0f, 0.33f},
    };
    for (const auto& c : cases)
    {
        Processor p;
        test::HelpRecorder help;
        ui::AcidDisplay display(p, help);
        display.setSize((int)width, (int)height);
        setPlainValue(p, "a_cutoff", c.cutoff);
        setPlainValue(p, "a_reso", c.resonance);
        const auto cutoffBefore = p.apvts.getParameter("a_cutoff")->getValue();
        const auto resonanceBefore = p.apvts.getParameter("a_reso")->getValue();
        ASSERT_FLOAT_EQ(display.cutoff, plainValue(p, "a_cutoff")) << "the display follows the parameter";

        GestureLog log(p);
        const auto stepsBefore = p.undoStack.size();
        // The second point handed to `mouseAt` is the press position that the drag is measured
        // from.
        display.mouseDown(mouseAt(display, c.press, c.press));
        display.mouseDrag(mouseAt(display, c.drag, c.press));
        display.mouseUp(mouseAt(display, c.drag, c.press));

        EXPECT_NEAR(plainValue(p, "a_cutoff"), c.wantCutoff, c.wantCutoff * 2e-3) << c.what;
        EXPECT_NEAR(plainValue(p, "a_reso"), c.wantResonance, 2e-3) << c.what;
        EXPECT_FLOAT_EQ(display.cutoff, plainValue(p, "a_cutoff")) << c.what;
        EXPECT_FLOAT_EQ(display.resonance, plainValue(p, "a_reso")) << c.what;
        // Both gestures begin on the press and end on the release, even for a press that moves
        // nothing.
        EXPECT_EQ(log.text, "begin a_cutoff, begin a_reso, end a_cutoff, end a_reso") << c.what;
        // A drag that moved adds exactly one undo step covering both parameters. A press without
        // movement adds none.
        EXPECT_EQ(p.undoStack.size() - stepsBefore, c.press == c.drag ? 0u : 1u) << c.what << ": one undo step";
        if (c.press == c.drag)
        {
            // Compares the normalised values bit for bit, so even a round trip through plain
            // values that shifted them slightly would fail.
            EXPECT_EQ(p.apvts.getParameter("a_cutoff")->getValue(), cutoffBefore) << "exactly unchanged";
            EXPECT_EQ(p.apvts.getParameter("a_reso")->getValue(), resonanceBefore) << "exactly unchanged";
        }
    }
}

TEST(AcidDisplay, SecondPressReanchorsWithinTheRunningGestures)
{
    Processor p;
    test::HelpRecorder help;
    ui::AcidDisplay display(p, help);
    display.setSize((int)width, (int)height);
    setPlainValue(p, "a_cutoff", 500.0f);
    setPlainValue(p, "a_reso", 0.2f);
    const float octave = width * std::log(2.0f) / std::log(16000.0f / 30.0f);

    GestureLog log(p);
    const juce::Point<float> first(100, 60);
    display.mouseDown(mouseAt(display, first, first));
    display.mouseDrag(mouseAt(display, first.translated(octave, 0), first)); // 1000 Hz
    const juce::Point<float> second(20, 80);
    // The second press keeps the running gestures but re-anchors at the current 1000 Hz. One more
    // octave right doubles it to 2000 Hz, and 11 pixels up adds 11/110 = 0.1 resonance, taking it
    // from 0.2 to 0.3.
    display.mouseDown(mouseAt(display, second, second)); // a second button: anchor moves, no new gesture
    display.mouseDrag(mouseAt(display, second.translated(octave, -11), second));
    EXPECT_NEAR(plainValue(p, "a_cutoff"), 2000.0f, 4.0f) << "measured from the cutoff at the second press";
    EXPECT_NEAR(plainValue(p, "a_reso"), 0.3f, 2e-3f);
    display.mouseUp(mouseAt(display, second, second));
    // Both presses together still produce one begin and one end per parameter.
    EXPECT_EQ(log.text, "begin a_cutoff, begin a_reso, end a_cutoff, end a_reso");

    // Help text on entering and leaving.
    display.mouseEnter(mouseAt(display, first));
    EXPECT_TRUE(help.last.startsWith("Filter  -  Drag sideways for cutoff"));
    display.mouseExit(mouseAt(display, first));
    EXPECT_TRUE(help.last.isEmpty());
}

TEST(AcidDisplay, DestroyedMidDragEndsBothGestures)
{
    Processor p;
    test::HelpRecorder help;
    GestureLog log(p);
    {
        // The display is destroyed at the end of this scope while the drag is still held.
        auto display = std::make_unique<ui::AcidDisplay>(p, help);
        display->setSize((int)width, (int)height);
        const juce::Point<float> press(100, 60);
        display->mouseDown(mouseAt(*display, press, press));
        display->mouseDrag(mouseAt(*display, press.translated(30, -20), press));
    }
    // Destruction alone has to close both gestures.
    EXPECT_EQ(log.text, "begin a_cutoff, begin a_reso, end a_cutoff, end a_reso");
    // A parameter change after the display is gone reaches no dead attachment.
    setPlainValue(p, "a_cutoff", 1234.0f);
}
