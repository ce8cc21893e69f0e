// The content's static picture comes from an image painted once per scale
// and part switches; drawn from it, the editor must look exactly as when
// everything is painted straight.
#include "EditorFixture.h"
#include "SoftwarePeer.h"

#include <cstring>
#include <functional>

namespace
{
using namespace qvp::uitest;

// Where two pictures first differ by more than `tolerance` in a colour
// channel, or nothing when they do not.
std::optional<juce::Point<int>> firstDifference(const juce::Image& a, const juce::Image& b, int tolerance = 0)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return juce::Point<int>(-1, -1);
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t)(a.getWidth() * da.pixelStride);
    const auto near = [tolerance](juce::Colour x, juce::Colour y)
    {
        return std::abs(x.getRed() - y.getRed()) <= tolerance && std::abs(x.getGreen() - y.getGreen()) <= tolerance &&
               std::abs(x.getBlue() - y.getBlue()) <= tolerance && std::abs(x.getAlpha() - y.getAlpha()) <= tolerance;
    };
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), rowBytes) != 0)
            for (int x = 0; x < a.getWidth(); ++x)
                if (!near(a.getPixelAt(x, y), b.getPixelAt(x, y)))
                    return juce::Point<int>(x, y);
    return std::nullopt;
}

class PaintCacheTest : public EditorTest
{
  protected:
    // The whole editor at a desktop scale, painted with the content's image
    // of its static picture and then without it, compared pixel for pixel.
    void expectSamePicture(float desktopScale)
    {
        SCOPED_TRACE("editor scale " + juce::String(processor.uiScale.load()) + ", desktop scale " +
                     juce::String(desktopScale));
        content().paintingShortcuts = true;
        const auto cached = editor->createComponentSnapshot(editor->getLocalBounds(), true, desktopScale);
        content().paintingShortcuts = false;
        const auto straight = editor->createComponentSnapshot(editor->getLocalBounds(), true, desktopScale);
        content().paintingShortcuts = true;
        const auto at = firstDifference(cached, straight);
        EXPECT_FALSE(at.has_value()) << "first differing pixel at " << at->toString();
    }

    // Every editor scale at every desktop scale, on the one open editor.
    void expectSamePictureAtEveryScale()
    {
        for (const float scale : {0.5f, 0.8f, 1.0f, 1.25f, 2.0f})
        {
            editor->applyScale(scale);
            for (const float desktopScale : {1.0f, 1.25f, 1.5f, 2.0f})
                expectSamePicture(desktopScale);
        }
    }

    void loadPreset(const juce::String& name)
    {
        auto& manager = processor.presetManager;
        for (int i = 0; i < manager.getNumPresets(); ++i)
            if (manager.getPresets()[(size_t)i].name == name)
            {
                ASSERT_TRUE(manager.load(i));
                content().refreshNow();
                return;
            }
        FAIL() << "no preset " << name;
    }
};

// Acid alone, Bass with the Acid off, and all three voices with help text.
TEST_F(PaintCacheTest, PresetsLookTheSameFromTheImageAtEveryScale)
{
    for (const char* preset : {"Classic Line", "House Pump", "Triple Stack"})
    {
        SCOPED_TRACE(preset);
        loadPreset(preset);
        if (juce::String(preset) == "Triple Stack")
            content().showHelp("Cutoff  -  Opens the filter.");
        expectSamePictureAtEveryScale();
    }
}

// A line playing: lamps lit, the display's second curve, the spectra, the
// meters and a lit key, all after a fixed number of blocks and refreshes.
TEST_F(PaintCacheTest, PlayingLooksTheSameFromTheImageAtEveryScale)
{
    loadPreset("Triple Stack");
    processor.prepareToPlay(48000.0, 256);
    auto& keyboard = content().keyboard;
    const auto pressAt = [&](juce::Point<float> at)
    {
        keyboard.mouseDown(mouseEvent(keyboard, at));
        keyboard.mouseUp(mouseEvent(keyboard, at));
    };
    pressAt(keyboard.holdArea.getCentre());
    pressAt(keyboard.accentArea.getCentre());
    pressAt(keyboard.keyRects[4].getCentre().translated(0.0f, 40.0f));
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int tick = 0; tick < 6; ++tick)
    {
        for (int block = 0; block < 6; ++block)
            processor.processBlock(buffer, midi);
        content().refreshNow();
    }
    ASSERT_TRUE(content().accentLit);
    ASSERT_TRUE(keyboard.shownNotes[40]);
    expectSamePictureAtEveryScale();
}

// A window whose content starts a fraction of a pixel into the device
// pixels: the image is painted at that fraction too.
TEST_F(PaintCacheTest, AFractionalOriginLooksTheSame)
{
    loadPreset("Triple Stack");
    for (const float scale : {0.8f, 1.25f})
    {
        editor->applyScale(scale);
        for (const float desktopScale : {1.25f, 1.5f})
        {
            SCOPED_TRACE("editor scale " + juce::String(scale) + ", desktop scale " + juce::String(desktopScale));
            const auto area = editor->getLocalBounds().withTrimmedLeft(1).withTrimmedTop(3);
            content().paintingShortcuts = true;
            const auto cached = editor->createComponentSnapshot(area, true, desktopScale);
            content().paintingShortcuts = false;
            const auto straight = editor->createComponentSnapshot(area, true, desktopScale);
            content().paintingShortcuts = true;
            const auto at = firstDifference(cached, straight);
            EXPECT_FALSE(at.has_value()) << "first differing pixel at " << at->toString();
        }
    }
}

// A part switched off while the editor is open dims its panel in the image
// too: the picture is painted again for the new switches.
TEST_F(PaintCacheTest, PartSwitchRepaintsTheImageDimmed)
{
    editor->applyScale(1.0f);
    setPlain("a_on", 1.0f);
    content().refreshNow();
    expectSamePicture(1.0f);
    setPlain("a_on", 0.0f);
    content().refreshNow();
    const auto snapshot = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    EXPECT_EQ(snapshot.getPixelAt(29, 90), qvp::ui::col::dim); // the ACID stripe
    expectSamePicture(1.0f);
}

// The editor on a window that paints only what was asked to repaint, as the
// Linux peer does: after each change of the keyboard the picture on screen
// must be a fresh painting of the whole window, and a key's change must leave
// the other keys unpainted. (Along the edge of a repainted area the
// framework's fills may come out a step or two lighter or darker than in a
// whole painting; anything left stale differs far more.)
class IncrementalPaintTest : public PaintCacheTest
{
  protected:
    void show(float editorScale, double desktopScale)
    {
        editor->applyScale(editorScale);
        window = std::make_unique<qvp::test::SoftwareWindow>(desktopScale);
        window->holdEditor(editor.get());
        peer = &window->show();
        peer->startScreen();
        peer->repaintAll();
        peer->paintPending();
    }
    void TearDown() override
    {
        window->removeFromDesktop();
        window->removeChildComponent(editor.get());
    }

    // Runs two audio blocks and a refresh, paints what they and the change
    // before asked for, and returns the areas painted (window pixels).
    juce::RectangleList<int> tick()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        for (int block = 0; block < 2; ++block)
            processor.processBlock(buffer, midi);
        content().refreshNow();
        peer->paintedAreas.clear();
        peer->paintPending();
        juce::RectangleList<int> painted;
        for (const auto& areas : peer->paintedAreas)
            painted.add(areas);
        return painted;
    }

    void expectScreenIsWhole()
    {
        const auto shown = peer->screen.createCopy();
        peer->repaintAll();
        peer->paintPending();
        const auto at = firstDifference(shown, peer->screen, 3);
        EXPECT_FALSE(at.has_value()) << "stale pixel at " << at->toString();
    }

    // The window pixel at a point of the keyboard.
    juce::Point<int> onWindow(juce::Point<float> keyboardPoint)
    {
        const auto p = window->getLocalPoint(&content().keyboard, keyboardPoint);
        return (p * (float)peer->scale).roundToInt();
    }

    void press(juce::Point<float> at)
    {
        auto& keyboard = content().keyboard;
        keyboard.mouseDown(mouseEvent(keyboard, at));
    }
    void release(juce::Point<float> at)
    {
        auto& keyboard = content().keyboard;
        keyboard.mouseUp(mouseEvent(keyboard, at));
    }
    juce::Point<float> keyAt(int key) { return content().keyboard.keyRects[(size_t)key].getCentre().translated(0, 30); }
    // The low-end view's window pixels.
    juce::Rectangle<int> viewArea()
    {
        auto& view = content().lowEndView;
        return (window->getLocalArea(&view, view.getLocalBounds().toFloat()) * (float)peer->scale)
            .getSmallestIntegerContainer();
    }

    std::unique_ptr<qvp::test::SoftwareWindow> window;
    qvp::test::SoftwarePeer* peer = nullptr;
};

TEST_F(IncrementalPaintTest, KeyboardChangesRepaintTheirOwnPartsAndLeaveNothingStale)
{
    struct Step
    {
        const char* what;
        std::function<void()> change;
        std::vector<int> untouchedKeys; // keys whose middle must not repaint
    };
    auto& keyboard = content().keyboard;
    const std::vector<Step> steps = {
        {"press E", [&] { press(keyAt(4)); }, {0, 7, 11, 12}},
        {"drag to the black key G#", [&] { keyboard.mouseDrag(mouseEvent(keyboard, keyAt(8), {}, 1, true)); }, {0, 2, 11}},
        {"release", [&] { release(keyAt(8)); }, {0, 2, 4, 11}},
        {"HOLD on", [&] { press(keyboard.holdArea.getCentre()); release(keyboard.holdArea.getCentre()); }, {0, 4, 11}},
        {"hold C2: C1 lights dimly", [&] { press(keyAt(12)); release(keyAt(12)); }, {4, 7, 11}},
        {"SLIDE on", [&] { press(keyboard.slideArea.getCentre()); release(keyboard.slideArea.getCentre()); }, {0, 4, 12}},
        {"Acid below the split", [&] { setPlain("a_keys", 1.0f); setPlain("split", 43.0f); }, {0, 4}},
        {"octave up", [&] { press(keyboard.octaveUpArea.getCentre()); release(keyboard.octaveUpArea.getCentre()); }, {}},
    };
    for (const auto& [editorScale, desktopScale] : {std::pair{0.8f, 1.0}, std::pair{1.25f, 1.5}})
    {
        SCOPED_TRACE("editor scale " + juce::String(editorScale) + ", desktop scale " + juce::String(desktopScale));
        processor.prepareToPlay(48000.0, 256);
        show(editorScale, desktopScale);
        tick();
        for (const auto& step : steps)
        {
            SCOPED_TRACE(step.what);
            step.change();
            const auto painted = tick();
            EXPECT_FALSE(painted.isEmpty());
            for (const int key : step.untouchedKeys)
                EXPECT_FALSE(painted.containsPoint(onWindow(keyboard.keyRects[(size_t)key].getCentre())))
                    << "key " << key << " repainted";
            expectScreenIsWhole();
        }
        // Back to the start for the next scale.
        press(keyboard.holdArea.getCentre());
        release(keyboard.holdArea.getCentre());
        press(keyboard.slideArea.getCentre());
        release(keyboard.slideArea.getCentre());
        press(keyboard.octaveDownArea.getCentre());
        release(keyboard.octaveDownArea.getCentre());
        setPlain("a_keys", 0.0f);
        TearDown();
    }
}

} // namespace

namespace
{
// A line playing on a window that paints only what was asked: the low-end
// view, the filter display's thin line, the meters and the lamps repaint
// only where what they draw moved, and after every refresh the picture on
// screen must be a fresh painting of the whole window (within the keys'
// gradient steps, as above; in the low-end view exactly where device
// pixels fall on whole layout units).
TEST_F(IncrementalPaintTest, PlayingLeavesNothingStale)
{
    loadPreset("Triple Stack");
    constexpr int line[] = {4, 7, 11, 7, 0};
    for (const auto& [editorScale, desktopScale] :
         {std::pair{2.0f, 1.0}, std::pair{0.8f, 1.0}, std::pair{0.5f, 1.0}, std::pair{1.25f, 1.5}})
    {
        SCOPED_TRACE("editor scale " + juce::String(editorScale) + ", desktop scale " + juce::String(desktopScale));
        processor.prepareToPlay(48000.0, 256);
        show(editorScale, desktopScale);
        const bool wholeUnits = std::abs(editorScale * desktopScale - std::round(editorScale * desktopScale)) < 1e-6;
        for (size_t note = 0; note < std::size(line); ++note)
        {
            press(keyAt(line[note]));
            for (int refresh = 0; refresh < 5; ++refresh)
            {
                SCOPED_TRACE("key " + juce::String(line[note]) + ", refresh " + juce::String(refresh));
                tick();
                const auto shown = peer->screen.createCopy();
                peer->repaintAll();
                peer->paintPending();
                const auto at = firstDifference(shown, peer->screen, 3);
                ASSERT_FALSE(at.has_value()) << "stale pixel at " << at->toString();
                // The low-end view has no gradient: where device pixels fall on
                // whole layout units, not one step differs there.
                if (wholeUnits)
                {
                    const auto view = viewArea();
                    const auto inView = firstDifference(shown.getClippedImage(view), peer->screen.getClippedImage(view));
                    ASSERT_FALSE(inView.has_value()) << "stale pixel in the low-end view at " << inView->toString();
                }
            }
            release(keyAt(line[note]));
        }
        TearDown();
    }
}
} // namespace

namespace
{
// A neighbour's repaint that only touches a knob's edge (the part meter
// beside the glide knob overlaps it by a pixel) may leave the knob
// unpainted only where it draws nothing: every one-pixel column along each
// knob's sides, repainted alone, leaves the picture of a whole painting.
TEST_F(IncrementalPaintTest, AKnobsEdgeRepaintedAloneLooksWhole)
{
    for (const auto& [editorScale, desktopScale] : {std::pair{1.0f, 1.0}, std::pair{2.0f, 1.0}})
    {
        SCOPED_TRACE("editor scale " + juce::String(editorScale) + ", desktop scale " + juce::String(desktopScale));
        show(editorScale, desktopScale);
        int knobs = 0;
        for (auto* child : content().getChildren())
        {
            auto* knob = dynamic_cast<qvp::ui::Knob*>(child);
            if (knob == nullptr)
                continue;
            ++knobs;
            const int w = knob->getWidth();
            for (int x = 0; x < w; x += (x == 7 ? w - 15 : 1))
            {
                window->repaint(window->getLocalArea(knob, juce::Rectangle<int>(x, 0, 1, knob->getHeight())));
                peer->paintPending();
            }
        }
        EXPECT_GT(knobs, 40);
        expectScreenIsWhole();
        TearDown();
    }
}
} // namespace
