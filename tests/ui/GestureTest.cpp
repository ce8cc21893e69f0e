#include "EditorFixture.h"

#include <cmath>
#include <functional>
#include <limits>

namespace
{
using namespace qvp::uitest;
using qvp::ui::Choice;
using qvp::ui::Knob;
using qvp::ui::Segments;
using qvp::ui::Toggle;

const auto left = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);

void press(Knob& knob, juce::ModifierKeys mods = left, int clicks = 1)
{
    knob.mouseDown(mouseEvent(knob, knob.getLocalBounds().getCentre().toFloat(), mods, clicks));
}
void dragBy(Knob& knob, float dy, juce::ModifierKeys mods = left)
{
    knob.mouseDrag(
        mouseEvent(knob, knob.getLocalBounds().getCentre().toFloat().translated(0.0f, dy), mods, 1, true));
}
void release(Knob& knob, juce::ModifierKeys mods = left)
{
    knob.mouseUp(mouseEvent(knob, knob.getLocalBounds().getCentre().toFloat(), mods));
}

// Picks an item of the menu that is open, by its position among the
// selectable items, as the keyboard would.
bool pickMenuItem(int position)
{
    pumpMessages();
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
    {
        auto* window = juce::Desktop::getInstance().getComponent(i);
        if (window == nullptr || window->getName() != "menu")
            continue;
        for (int k = 0; k < position; ++k)
            window->keyPressed(juce::KeyPress(juce::KeyPress::downKey));
        window->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        pumpMessages();
        return true;
    }
    return false;
}

struct GestureCase
{
    const char* name;
    const char* id;
    float startValue; // plain value set before the edit
    std::function<void(EditorTest&, juce::Component&)> edit;
    float endValue; // NaN: anything but the start value
};

class Gestures : public EditorTest
{
  public:
    template <typename W> W* find(const char* id) { return control<W>(id); }
    using EditorTest::parameter;
    using EditorTest::setPlain;
};

// Each user edit reaches its parameter as exactly one begin, its value
// changes and one end, and becomes exactly one undo step.
TEST_F(Gestures, EachEditIsOneGestureAndOneUndoStep)
{
    const float any = std::numeric_limits<float>::quiet_NaN();
    const GestureCase cases[] = {
        {"drag", "a_cutoff", 1000.0f,
         [](EditorTest&, juce::Component& c)
         {
             auto& k = dynamic_cast<Knob&>(c);
             press(k);
             dragBy(k, -30.0f);
             dragBy(k, -60.0f);
             release(k);
         },
         any},
        {"option-click resets", "a_reso", 0.2f,
         [](EditorTest&, juce::Component& c)
         {
             auto& k = dynamic_cast<Knob&>(c);
             const auto alt = left.withFlags(juce::ModifierKeys::altModifier);
             press(k, alt);
             release(k, alt);
         },
         0.7f},
        {"double-click resets", "a_decay", 1.2f,
         [](EditorTest&, juce::Component& c)
         {
             auto& k = dynamic_cast<Knob&>(c);
             press(k, left, 2);
             release(k);
         },
         0.4f},
        {"double-click then moving stays at the default", "b_reso", 0.6f,
         [](EditorTest&, juce::Component& c)
         {
             auto& k = dynamic_cast<Knob&>(c);
             press(k, left, 2);
             dragBy(k, -50.0f);
             dragBy(k, 20.0f);
             release(k);
             k.mouseDoubleClick(mouseEvent(k, {5.0f, 5.0f}, left, 2));
         },
         0.15f},
        {"typed value", "d_feedback", 0.1f,
         [](EditorTest&, juce::Component& c)
         {
             auto& k = dynamic_cast<Knob&>(c);
             k.openValueEditor();
             k.valueEditor->setText("55 %", false);
             k.closeValueEditor(true);
         },
         0.55f},
        {"menu reset", "r_size", 0.9f,
         [](EditorTest&, juce::Component& c)
         {
             auto& k = dynamic_cast<Knob&>(c);
             const auto ctrl = left.withFlags(juce::ModifierKeys::ctrlModifier);
             press(k, ctrl);
             dragBy(k, -80.0f, ctrl);
             release(k, ctrl);
             ASSERT_TRUE(pickMenuItem(2));
         },
         0.5f},
        {"switch", "m_limit", 1.0f,
         [](EditorTest&, juce::Component& c)
         {
             dynamic_cast<Toggle&>(c).triggerClick();
             pumpMessages();
         },
         0.0f},
        {"selector", "b_ftype", 0.0f,
         [](EditorTest&, juce::Component& c)
         { dynamic_cast<Choice&>(c).setSelectedItemIndex(3, juce::sendNotificationSync); },
         3.0f},
        {"segments", "a_dist_type", 1.0f,
         [](EditorTest&, juce::Component& c)
         {
             c.mouseDown(mouseEvent(c, {(float)c.getWidth() - 1.0f, 5.0f}));
             c.mouseUp(mouseEvent(c, {(float)c.getWidth() - 1.0f, 5.0f}));
         },
         3.0f},
    };

    editor->addToDesktop(0); // menus need a window to open from
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* target = control<juce::Component>(c.id);
        ASSERT_NE(target, nullptr);
        setPlain(c.id, c.startValue);
        pumpMessages();
        const float before = plain(c.id);
        const auto steps = undoSteps();

        GestureRecorder recorder(processor);
        c.edit(*this, *target);

        const juce::String id(c.id);
        EXPECT_EQ(recorder.folded(), (std::vector<juce::String>{"begin " + id, "set " + id, "end " + id}));
        if (std::isnan(c.endValue))
            EXPECT_NE(plain(c.id), before);
        else
            EXPECT_NEAR(plain(c.id), c.endValue, 1e-4f);
        EXPECT_EQ(undoSteps(), steps + 1);
        processor.undo();
        EXPECT_NEAR(plain(c.id), before, 1e-4f);
    }
}

// The first press of a double-click is a drag of its own that changes
// nothing; the second press resets inside its own gesture.
TEST_F(EditorTest, ADoubleClickChangesTheValueInOneGesture)
{
    auto* k = control<Knob>("a_accent");
    setPlain("a_accent", 0.9f);
    const auto steps = undoSteps();
    GestureRecorder recorder(processor);
    press(*k);
    release(*k);
    press(*k, left, 2);
    release(*k);
    EXPECT_EQ(recorder.folded(),
              (std::vector<juce::String>{"begin a_accent", "end a_accent", "begin a_accent", "set a_accent",
                                         "end a_accent"}));
    EXPECT_NEAR(plain("a_accent"), 0.6f, 1e-5f);
    EXPECT_EQ(undoSteps(), steps + 1);
}

TEST_F(EditorTest, EditsThatChangeNothing)
{
    editor->addToDesktop(0); // the typed-value field really takes and loses focus
    editor->setVisible(true);
    auto* k = control<Knob>("b_glide");
    setPlain("b_glide", 0.2f);
    const auto steps = undoSteps();
    GestureRecorder recorder(processor);

    // A menu click never moves the value, nor does the drag after it.
    const auto ctrl = left.withFlags(juce::ModifierKeys::ctrlModifier);
    press(*k, ctrl);
    dragBy(*k, -100.0f, ctrl);
    release(*k, ctrl);
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages();

    // Escape never applies the text, even though hiding the field takes its
    // focus; an empty text does nothing.
    for (const auto& [text, commit] : {std::pair<const char*, bool>{"0.5 s", false}, {"", true}})
    {
        k->openValueEditor();
        k->valueEditor->setText(text, false);
        k->closeValueEditor(commit);
        EXPECT_FALSE(k->editorOpen);
    }
    EXPECT_FLOAT_EQ(plain("b_glide"), 0.2f);
    EXPECT_EQ(undoSteps(), steps);
    for (const auto& e : recorder.events)
        EXPECT_FALSE(e.startsWith("set")) << e;

    // Clicking the selected segment is still one complete gesture.
    auto* segments = control<Segments>("a_dist_type");
    const int selected = segments->selected;
    recorder.events.clear();
    const float x = ((float)selected + 0.5f) * (float)segments->getWidth() / (float)segments->items.size();
    segments->mouseDown(mouseEvent(*segments, {x, 5.0f}));
    EXPECT_EQ(recorder.folded(), (std::vector<juce::String>{"begin a_dist_type", "end a_dist_type"}));
    EXPECT_EQ(segments->selected, selected);
}

// Typed text in which the parameter's parser finds no digit and none of its
// words changes nothing; everything the parsers read still applies.
TEST_F(EditorTest, TypedTextIsAppliedOnlyWhenItSaysSomething)
{
    const float unchanged = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* id;
        float start;
        const char* text;
        float expected; // NaN: unchanged, no undo step
    };
    const Case cases[] = {
        {"a_cutoff", 1000.0f, "abc", unchanged},
        {"a_cutoff", 1000.0f, "", unchanged},
        {"a_cutoff", 1000.0f, "  ", unchanged},
        {"a_cutoff", 1000.0f, "off", unchanged}, // the cutoff has no "Off"
        {"a_cutoff", 1000.0f, "1.2 kHz", 1200.0f},
        {"a_reso", 0.5f, "20", 0.2f},
        {"m_out", 0.0f, "-3 dB", -3.0f},
        {"a_level", 0.0f, "-inf", -60.0f},
        {"a_lowcut", 100.0f, "off", 20.0f},
        {"a_hold", 1.0f, "hold", 20.0f},
        {"b_o1_shape", 0.0f, "saw", 2.0f},
        {"split", 48.0f, "c", 24.0f},
        {"split", 48.0f, "abc", 32.0f}, // a note letter first: "ab" is A flat, octave 0
        {"split", 48.0f, "xyz", unchanged},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " \"" + c.text + "\"");
        auto* k = control<Knob>(c.id);
        ASSERT_NE(k, nullptr);
        setPlain(c.id, c.start);
        const float before = plain(c.id);
        const auto steps = undoSteps();
        k->openValueEditor();
        k->valueEditor->setText(c.text, false);
        k->closeValueEditor(true);
        if (std::isnan(c.expected))
        {
            EXPECT_EQ(plain(c.id), before);
            EXPECT_EQ(undoSteps(), steps);
        }
        else
        {
            EXPECT_NEAR(plain(c.id), c.expected, 1e-3f * std::max(1.0f, std::abs(c.expected)));
            EXPECT_EQ(undoSteps(), steps + 1);
        }
    }
}

} // namespace
