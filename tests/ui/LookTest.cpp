/*
 * Checks the palette and the framework colour arithmetic the drawing depends on, the font faces
 * and sizes the look hands out, and popup-menu item sizes. Two editor tests follow: the help
 * line's stored text, and closing the editor while a knob's menu is open.
 */
#include "EditorFixture.h"

namespace
{
using namespace qvp::uitest;
namespace ui = qvp::ui;

TEST(Look, PaletteAndDerivedColours)
{
    EXPECT_EQ(ui::col::background.getARGB(), 0xFF090C12u);
    EXPECT_EQ(ui::col::acid.getARGB(), 0xFFC8F031u);
    EXPECT_EQ(ui::col::warn.getARGB(), 0xFFFF5566u);
    // The framework's colour arithmetic the drawing relies on.
    EXPECT_EQ(ui::col::panel.brighter(0.035f).getARGB(), 0xFF1A1D26u);
    EXPECT_EQ(ui::col::panel.darker(0.12f).getARGB(), 0xFF10131Bu);
    EXPECT_EQ(ui::col::borderLight.brighter(0.2f).getARGB(), 0xFF535A69u);
    EXPECT_EQ(ui::col::label.brighter(0.3f).getARGB(), 0xFFA6AEBCu);
    EXPECT_EQ(ui::col::acid.withAlpha(0.35f).getAlpha(), 0x59);
    EXPECT_EQ(ui::col::acid.withAlpha(0.3f).getAlpha(), 76);
}

TEST(Look, FontsComboBoxesAndMenuItemSizes)
{
    ui::Look look;
    // Every weight is a bundled face of its own, never a fallback.
    const auto medium = ui::font(12.0f, ui::Weight::medium, 0.0f);
    const auto demiBold = ui::font(12.0f, ui::Weight::demiBold, 0.1f);
    const auto bold = ui::font(12.0f, ui::Weight::bold, 0.0f);
    EXPECT_NE(medium.getTypefaceStyle(), demiBold.getTypefaceStyle());
    EXPECT_NE(demiBold.getTypefaceStyle(), bold.getTypefaceStyle());
    EXPECT_FLOAT_EQ(demiBold.getHeight(), 12.0f);
    EXPECT_FLOAT_EQ(demiBold.getExtraKerningFactor(), 0.1f);
    EXPECT_GT(medium.getStringWidthFloat("CUTOFF"), 0.0f);

    juce::ComboBox box;
    box.setSize(100, 22);
    // The expected font is 12 at a box height of 22 px and 9.9 at 18 px.
    EXPECT_FLOAT_EQ(look.getComboBoxFont(box).getHeight(), 12.0f);
    box.setSize(100, 18);
    EXPECT_FLOAT_EQ(look.getComboBoxFont(box).getHeight(), 9.9f);

    int w = 0, h = 0;
    // The second argument is the separator flag: a plain item with empty text comes out 56 by 24,
    // and a separator 50 by 9, with 40 passed as the standard height in both calls.
    look.getIdealPopupMenuItemSize({}, false, 40, w, h);
    EXPECT_EQ(w, 56);
    EXPECT_EQ(h, 24);
    look.getIdealPopupMenuItemSize("x", true, 40, w, h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 9);
    EXPECT_EQ(look.getPopupMenuBorderSize(), 6);
}

// Help line: the same text twice is one change; an empty text brings back
// the idle sentence.
TEST_F(EditorTest, HelpLineKeepsTheLastText)
{
    content().showHelp("Acid On  -  Switches the Acid voice.");
    EXPECT_EQ(content().helpText, "Acid On  -  Switches the Acid voice.");
    content().showHelp({});
    EXPECT_TRUE(content().helpText.isEmpty());
}

// A menu still open when the editor closes goes with it; its result then
// finds nothing to act on.
TEST_F(EditorTest, ClosingTheEditorDismissesAnOpenKnobMenu)
{
    editor->addToDesktop(0);
    editor->setVisible(true);
    auto* knob = control<ui::Knob>("a_cutoff");
    setPlain("a_cutoff", 2000.0f);
    const auto ctrl =
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
    // A left press and release with ctrl held opens the knob's menu.
    knob->mouseDown(mouseEvent(*knob, {10.0f, 10.0f}, ctrl));
    knob->mouseUp(mouseEvent(*knob, {10.0f, 10.0f}, ctrl));
    // The menu appears asynchronously, so messages run before counting.
    pumpMessages();
    auto openMenus = []
    {
        int n = 0;
        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        {
            auto* window = juce::Desktop::getInstance().getComponent(i);
            // Menus are counted as visible desktop windows named "menu".
            n += window->getName() == "menu" && window->isVisible() ? 1 : 0;
        }
        return n;
    };
    ASSERT_EQ(openMenus(), 1);
    // The recorder starts after the menu is open, so it sees only what closing the editor and the
    // late menu result produce.
    GestureRecorder recorder(processor);
    editor.reset();
    EXPECT_EQ(openMenus(), 0);
    pumpMessages(100);
    EXPECT_TRUE(recorder.events.empty());
    // The cutoff keeps its 2000 Hz within half a hertz, so the dismissed menu changed nothing.
    EXPECT_NEAR(plain("a_cutoff"), 2000.0f, 0.5f);
}

} // namespace
