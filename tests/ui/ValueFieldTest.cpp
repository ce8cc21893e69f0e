// The knob's typed-value field driven by real X input: the pointer and the
// keys come from the display server (xdotool's test extension events), so
// the window's focus changes happen as they do for a person at the screen.
#include "XInput.h"

#include <functional>

namespace
{
using namespace qvp::uitest;
using qvp::ui::Knob;

class ValueField : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        editor->applyScale(1.0f);
        // Inside a window of its own that takes the keyboard focus, as the
        // Standalone app's window does.
        window = std::make_unique<juce::DocumentWindow>("Quorvel Pro", juce::Colours::black, 0, false);
        window->setContentNonOwned(editor.get(), true);
        window->setTopLeftPosition(20, 20);
        window->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        window->setVisible(true);
        ASSERT_TRUE(window->getWantsKeyboardFocus());
        pumpMessages(200);
        // Start from a window that holds the keyboard focus, as after a click into it.
        ASSERT_TRUE(pointerTo(content().localPointToGlobal(juce::Point<int>(700, 300))));
        window->grabKeyboardFocus();
        pumpMessages(100);
        knob = control<Knob>("a_reso");
        ASSERT_NE(knob, nullptr);
        setPlain("a_reso", 0.7f);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        other.reset();
        window.reset();
    }

    bool fieldHasFocus() const
    {
        return knob->editorOpen && knob->valueEditor != nullptr && knob->valueEditor->hasKeyboardFocus(false);
    }

    // Right-click on the dial, then a click on "Enter value..." with the mouse.
    void openFieldWithTheMouse()
    {
        ASSERT_TRUE(pointerTo(knob->getScreenBounds().getCentre().translated(0, -10)));
        ASSERT_TRUE(xdotool({"click", "3"}));
        ASSERT_TRUE(pumpUntil([] { return menuItem("Enter value...") != nullptr; }));
        pumpMessages(300); // a menu ignores a release that comes right after it opens
        auto* item = menuItem("Enter value...");
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(pointerTo(item->getScreenBounds().getCentre()));
        pumpMessages(100);
        ASSERT_TRUE(xdotool({"click", "1"}));
        ASSERT_TRUE(pumpUntil([this] { return fieldHasFocus(); }));
        // The window's focus-in after the menu has gone must not close it.
        pumpMessages(300);
        ASSERT_TRUE(fieldHasFocus());
    }

  public:
    // A spot of the content that no control covers.
    juce::Point<int> emptySpotOnScreen()
    {
        const juce::Point<int> spot(700, 955);
        EXPECT_EQ(content().getComponentAt(spot), &content());
        return content().localPointToGlobal(spot);
    }

    std::unique_ptr<juce::DocumentWindow> window, other;
    Knob* knob = nullptr;
};

TEST_F(ValueField, OpenedWithTheMouseTakesTypedKeysAndReturnApplies)
{
    const auto steps = undoSteps();
    openFieldWithTheMouse();
    ASSERT_TRUE(xdotool({"type", "--delay", "20", "20"}));
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(pumpUntil([this] { return !knob->editorOpen; }));
    EXPECT_NEAR(plain("a_reso"), 0.2f, 1e-5f);
    EXPECT_EQ(undoSteps(), steps + 1);
}

TEST_F(ValueField, HowItCloses)
{
    struct Case
    {
        const char* name;
        std::function<bool(ValueField&)> close;
        float expected;
    };
    const Case cases[] = {
        {"a click outside applies",
         [](ValueField& t) { return pointerTo(t.emptySpotOnScreen()) && xdotool({"click", "1"}); }, 0.35f},
        {"Escape discards", [](ValueField&) { return xdotool({"key", "Escape"}); }, 0.7f},
        {"another window taking the focus applies",
         [](ValueField& t)
         {
             t.other = std::make_unique<juce::DocumentWindow>("Other", juce::Colours::grey, 0, false);
             t.other->setBounds(1200, 100, 60, 60);
             t.other->addToDesktop(0);
             t.other->setVisible(true);
             pumpMessages(100);
             auto* peer = t.other->getPeer();
             return peer != nullptr &&
                    xdotool({"windowfocus", juce::String((juce::pointer_sized_uint)peer->getNativeHandle())});
         },
         0.35f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        setPlain("a_reso", 0.7f);
        const auto steps = undoSteps();
        openFieldWithTheMouse();
        ASSERT_TRUE(xdotool({"type", "--delay", "20", "35"}));
        ASSERT_TRUE(pumpUntil([this] { return knob->valueEditor->getText() == "35"; }));
        ASSERT_TRUE(c.close(*this));
        ASSERT_TRUE(pumpUntil([this] { return !knob->editorOpen; }));
        EXPECT_FALSE(knob->valueEditor->isVisible());
        EXPECT_NEAR(plain("a_reso"), c.expected, 1e-5f);
        EXPECT_EQ(undoSteps(), steps + (c.expected != 0.7f ? 1u : 0u));
    }
}

// Closing the editor applies a value typed but not yet entered, before any
// knob is gone.
TEST_F(EditorTest, ClosingTheEditorAppliesTheOpenField)
{
    editor->addToDesktop(0);
    editor->setVisible(true);
    setPlain("a_reso", 0.7f);
    const auto steps = undoSteps();
    auto* knob = control<Knob>("a_reso");
    knob->openValueEditor();
    knob->valueEditor->setText("40", false);
    editor.reset();
    EXPECT_NEAR(plain("a_reso"), 0.4f, 1e-5f);
    EXPECT_EQ(undoSteps(), steps + 1);
}

} // namespace
