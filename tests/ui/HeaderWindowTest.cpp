// The header used the way a person uses it: the editor in a real window on
// the display, mouse clicks and key presses delivered through the window's
// own event entry points, menus opened and picked from on screen.
#include "HeaderTestSupport.h"
#include "XInput.h"

namespace
{

using qvp::uitest::menuItem;

class HeaderWindow : public qvp::test::HeaderFixture
{
  protected:
    HeaderWindow()
    {
        // At scale 1 the menus, which scale with the editor, have the same
        // pixel geometry as their items, so a pointer position maps 1:1.
        editor->applyScale(1.0f);
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);
        pump(200);
        if (auto* peer = editor->getPeer())
            peer->grabFocus();
        pump(100);
    }

    // The pointer is moved for real (menus follow the live pointer position),
    // and the event goes through the window's own entry point.
    static void send(juce::Component& target, juce::ModifierKeys mods)
    {
        auto* peer = target.getPeer();
        ASSERT_NE(peer, nullptr);
        const auto centre = target.getLocalBounds().getCentre().toFloat();
        // Moved only when it has to: the move makes the display send its own
        // events, which carry the real (released) button state.
        const auto onScreen = target.localPointToGlobal(centre).roundToInt();
        if (juce::Desktop::getMousePosition() != onScreen)
            juce::Desktop::setMousePosition(onScreen);
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                               peer->getComponent().getLocalPoint(&target, centre), mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }

    // Moves the mouse onto the component's centre and waits there.
    static void hover(juce::Component& target, int waitMs = 250)
    {
        send(target, {});
        pump(waitMs);
    }

    // A press and release of the left button on the component's centre.
    static void click(juce::Component& target)
    {
        const juce::Component::SafePointer<juce::Component> alive(&target);
        hover(target, 100);
        send(target, juce::ModifierKeys::leftButtonModifier);
        pump(50);
        ASSERT_NE(alive, nullptr) << "the press alone must not end in the target's removal";
        send(target, {});
        pump(100);
    }

    void type(const juce::String& text)
    {
        auto* peer = editor->getPeer();
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            peer->handleKeyPress(juce::KeyPress(static_cast<int>(c), {}, c));
        }
        pump(50);
    }

    void press(int keyCode)
    {
        editor->getPeer()->handleKeyPress(juce::KeyPress(keyCode));
        pump(100);
    }
};

TEST_F(HeaderWindow, MenuPicksAWindowSize)
{
    ASSERT_NE(editor->getPeer(), nullptr);
    click(*content->menuButton);
    auto* sizes = menuItem("Window size");
    ASSERT_NE(sizes, nullptr) << "MENU opens the main menu on screen";
    hover(*sizes, 400); // the submenu opens while the mouse rests on its item

    auto* item = menuItem("125 %");
    ASSERT_NE(item, nullptr) << "the Window size submenu is open";
    hover(*item, 400);
    click(*item);
    pump(200);

    EXPECT_EQ(editor->getWidth(), 1750);
    EXPECT_EQ(editor->getHeight(), 1212);
    EXPECT_FLOAT_EQ(processor->uiScale.load(), 1.25f);
    EXPECT_EQ(menuItem("125 %"), nullptr) << "the menu closed";
}

TEST_F(HeaderWindow, PresetBoxPicksAPreset)
{
    const auto& presets = processor->presetManager.getPresets();
    const auto bassIndex = std::find_if(presets.begin(), presets.end(),
                                        [](const qvp::PresetInfo& p) { return p.category == "Bass"; })
                           - presets.begin();
    ASSERT_LT(bassIndex, static_cast<long>(presets.size()));
    const auto wanted = presets[static_cast<size_t>(bassIndex)].name;

    click(*content->presetBox);
    auto* bass = menuItem("Bass");
    ASSERT_NE(bass, nullptr) << "the preset box opens the preset menu on screen";
    hover(*bass, 400);
    auto* item = menuItem(wanted);
    ASSERT_NE(item, nullptr);
    hover(*item, 400);
    click(*item);
    pump(200);

    EXPECT_EQ(displayName(), wanted);
    EXPECT_EQ(displayCategory(), "Bass");
    EXPECT_EQ(content->shownPresetName, wanted);
}

TEST_F(HeaderWindow, SaveTakesATypedNameAndReturn)
{
    click(*content->saveButton);
    ASSERT_NE(content->dialog, nullptr);
    ASSERT_NE(content->dialog->nameField, nullptr);
    EXPECT_TRUE(content->dialog->nameField->hasKeyboardFocus(false)) << "the name field has the keyboard";

    type("Night Drive"); // replaces the selected proposal
    press(juce::KeyPress::returnKey);
    pump(100);

    EXPECT_TRUE(presetFolder.getChildFile("Night Drive.qvpreset").existsAsFile());
    EXPECT_EQ(content->shownPresetName, "Night Drive");
    EXPECT_EQ(content->shownPresetCategory, "User");
    EXPECT_EQ(content->dialog, nullptr);

    // Escape closes the dialog without saving; the field takes at most 60 characters.
    click(*content->saveButton);
    ASSERT_NE(content->dialog, nullptr);
    type(juce::String::repeatedString("x", 61));
    EXPECT_EQ(content->dialog->nameField->getText().length(), 60);
    press(juce::KeyPress::escapeKey);
    pump(100);
    EXPECT_EQ(content->dialog, nullptr);
    EXPECT_FALSE(presetFolder.getChildFile(juce::String::repeatedString("x", 60) + ".qvpreset").exists());

    // A click on the backdrop cancels too.
    click(*content->saveButton);
    ASSERT_NE(content->dialog, nullptr);
    click(*content->prevButton); // under the dialog's backdrop
    EXPECT_EQ(content->dialog, nullptr);
    EXPECT_EQ(content->shownPresetName, "Night Drive") << "the arrow under the backdrop was not pressed";
}

} // namespace
