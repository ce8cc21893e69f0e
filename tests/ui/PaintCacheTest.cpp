// The content's static picture comes from an image painted once per scale
// and part switches; drawn from it, the editor must look exactly as when
// everything is painted straight.
#include "EditorFixture.h"

#include <cstring>

namespace
{
using namespace qvp::uitest;

// Where two pictures first differ, or nothing when they are the same.
std::optional<juce::Point<int>> firstDifference(const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getFormat() != b.getFormat())
        return juce::Point<int>(-1, -1);
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    const auto rowBytes = (size_t)(a.getWidth() * da.pixelStride);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y), rowBytes) != 0)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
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
        content().cacheStaticPicture = true;
        const auto cached = editor->createComponentSnapshot(editor->getLocalBounds(), true, desktopScale);
        content().cacheStaticPicture = false;
        const auto straight = editor->createComponentSnapshot(editor->getLocalBounds(), true, desktopScale);
        content().cacheStaticPicture = true;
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
            content().cacheStaticPicture = true;
            const auto cached = editor->createComponentSnapshot(area, true, desktopScale);
            content().cacheStaticPicture = false;
            const auto straight = editor->createComponentSnapshot(area, true, desktopScale);
            content().cacheStaticPicture = true;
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

} // namespace
