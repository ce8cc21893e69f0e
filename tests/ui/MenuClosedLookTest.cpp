// A control that opens a menu looks as the pointer says once the menu has
// closed: lit while the pointer rests on it, plain when it is elsewhere,
// right away and after the pointer's next move. Driven by real X input at
// the editor's default scale and judged by what the window shows on the
// display, since a fresh painting draws the right look whatever the window
// was last asked to repaint.
#include "WindowPixels.h"
#include "XInput.h"

#include <algorithm>
#include <functional>

namespace
{
using namespace qvp::uitest;

bool near(juce::Colour a, juce::Colour b)
{
    return std::abs(a.getRed() - b.getRed()) <= 3 && std::abs(a.getGreen() - b.getGreen()) <= 3 &&
           std::abs(a.getBlue() - b.getBlue()) <= 3;
}

// The first pixel where the window's pixels differ by more than 3 levels in
// a colour channel from every one of the pictures, or nothing.
std::optional<juce::Point<int>> firstDifference(const std::vector<std::uint32_t>& shown,
                                                std::initializer_list<const juce::Image*> pictures)
{
    const auto& first = **pictures.begin();
    const int w = first.getWidth();
    if (shown.size() != (size_t)w * (size_t)first.getHeight())
        return juce::Point<int>(-1, -1);
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < w; ++x)
            if (std::none_of(pictures.begin(), pictures.end(), [&](const juce::Image* p)
                             { return near(juce::Colour(shown[(size_t)(y * w + x)]), p->getPixelAt(x, y)); }))
                return juce::Point<int>(x, y);
    return std::nullopt;
}

std::optional<juce::Point<int>> firstDifference(const juce::Image& a, const juce::Image& b)
{
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            pixels.push_back(a.getPixelAt(x, y).getARGB());
    return firstDifference(pixels, {&b});
}

class MenuClosedLook : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        editor->applyScale(0.8f);
        editor->setTopLeftPosition(20, 20);
        editor->addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
        editor->setVisible(true);
        pumpMessages(200);
        ASSERT_NE(editor->getPeer(), nullptr);
        ASSERT_EQ(editor->getPeer()->getPlatformScaleFactor(), 1.0) << "window pixels are editor pixels";
        editor->getPeer()->grabFocus();
        pumpMessages(100);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        editor->removeFromDesktop();
    }

    // A spot of the header that no control covers, on screen.
    juce::Point<int> emptyHeader(int x)
    {
        const juce::Point<int> spot(x, 30);
        EXPECT_EQ(content().getComponentAt(spot), &content());
        return content().localPointToGlobal(spot);
    }

    // The control's area in the window's pixels.
    juce::Rectangle<int> windowArea(juce::Component& c)
    {
        return editor->getLocalArea(&c, c.getLocalBounds().toFloat()).getSmallestIntegerContainer();
    }

    // A fresh painting of the whole window, over the control.
    juce::Image painted(juce::Component& c)
    {
        return editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f)
            .getClippedImage(windowArea(c))
            .createCopy();
    }

    // The window paints what it repaints from that area's corner, and the
    // framework's curves (the preset field's chevron) come out up to a few
    // dozen levels apart from different corners. Here the window repaints
    // either the control alone or the control with the help line, which
    // spans the window: a pixel on display must match a fresh painting
    // from one of the two corners.
    std::optional<juce::Point<int>> firstStalePixel(juce::Component& c)
    {
        const auto fromWindowCorner = painted(c);
        const auto fromControlCorner = editor->createComponentSnapshot(windowArea(c), true, 1.0f);
        return firstDifference(shown(c), {&fromWindowCorner, &fromControlCorner});
    }

    // What the display shows over the control.
    std::vector<std::uint32_t> shown(juce::Component& c)
    {
        const auto area = windowArea(c);
        const auto window = (unsigned long)(juce::pointer_sized_uint)editor->getPeer()->getNativeHandle();
        return qvp::test::readWindowPixels(window, area.getX(), area.getY(), area.getWidth(), area.getHeight());
    }
};

TEST_F(MenuClosedLook, FollowsThePointerOnceTheMenuHasClosed)
{
    // The picks below change nothing, so nothing else repaints the control.
    ASSERT_EQ(parameter("a_wave").getValue(), parameter("a_wave").getDefaultValue());
    ASSERT_EQ(content().shownPresetName, "Init");

    struct Case
    {
        const char* name;
        std::function<juce::Component*()> control;
        const char* mouseButton;  // the button that opens the menu
        const char* itemOnScreen; // an item of the menu once it is open
        std::function<bool()> close;
        bool restsOnControl; // whether the pointer is still on the control after the close
    };
    const auto clickOnEmptyHeader = [this] { return pointerTo(emptyHeader(200)) && xdotool({"click", "1"}); };
    const auto escape = [] { return xdotool({"key", "Escape"}); };
    // A click on the menu's item, which leaves the control as it was.
    const auto pick = [](const char* item)
    {
        return [item]
        {
            auto* onScreen = menuItem(item);
            if (onScreen == nullptr || !pointerTo(onScreen->getScreenBounds().getCentre()))
                return false;
            pumpMessages(100);
            return xdotool({"click", "1"});
        };
    };
    const Case cases[] = {
        {"WAVE's menu closed by a click on the empty header", [this] { return control<qvp::ui::Knob>("a_wave"); },
         "3", "Enter value...", clickOnEmptyHeader, false},
        {"Acid keys' menu closed by Escape", [this] { return control<qvp::ui::Choice>("a_keys"); }, "1",
         "Below Split", escape, true},
        {"the preset menu closed by a click on the empty header", [this] { return content().presetBox.get(); }, "1",
         "Init", clickOnEmptyHeader, false},
        {"WAVE at its default reset from its menu", [this] { return control<qvp::ui::Knob>("a_wave"); }, "3",
         "Enter value...", pick("Reset to default"), false},
        {"the shown preset picked again", [this] { return content().presetBox.get(); }, "1", "Init", pick("Init"),
         false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* control = c.control();
        ASSERT_NE(control, nullptr);

        // The looks of the control with the pointer away from it and on it.
        ASSERT_TRUE(pointerTo(emptyHeader(250)));
        pumpMessages(150);
        const auto plainLook = painted(*control);
        ASSERT_TRUE(pointerTo(control->getScreenBounds().getCentre()));
        pumpMessages(150);
        const auto litLook = painted(*control);
        ASSERT_TRUE(firstDifference(plainLook, litLook).has_value()) << "the control shows the pointer on it";

        const auto expectLook = [&](const char* when, bool pointerOnControl)
        {
            SCOPED_TRACE(when);
            pumpMessages(200);
            const auto fresh = painted(*control);
            const auto wrong = firstDifference(fresh, pointerOnControl ? litLook : plainLook);
            EXPECT_FALSE(wrong.has_value()) << "painted " << (pointerOnControl ? "plain" : "lit") << " at "
                                            << wrong->toString();
            const auto stale = firstStalePixel(*control);
            EXPECT_FALSE(stale.has_value()) << "the window shows a stale pixel at " << stale->toString();
        };
        expectLook("with the pointer resting on it", true);

        ASSERT_TRUE(xdotool({"click", c.mouseButton}));
        ASSERT_TRUE(pumpUntil([&] { return menuItem(c.itemOnScreen) != nullptr; }));
        pumpMessages(300); // a menu ignores a release that comes right after it opens
        ASSERT_TRUE(c.close());
        ASSERT_TRUE(pumpUntil([] { return juce::Component::getNumCurrentlyModalComponents() == 0; }));
        expectLook("as the menu closes", c.restsOnControl);

        ASSERT_TRUE(pointerTo(emptyHeader(300)));
        expectLook("after the pointer's next move", false);
    }
}

} // namespace
