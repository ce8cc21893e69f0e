/*
 * Tests that drive the editor with synthetic mouse events while an AudioThread runs the
 * processor's audio callback in the background, the way a host would. Each test builds its own
 * Processor and Editor, so no state carries over between them. The audio thread's presence means
 * held notes and the processor's output change on their own, so every check on sound polls with
 * waitFor rather than reading once.
 */
#include "ViewTestSupport.h"

#include "ui/Knob.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

using namespace qvp;
using qvp::test::mouseAt;
using qvp::test::plainValue;
using qvp::test::setPlainValue;

namespace
{
// Calls the processor's audio callback about in real time on its own thread,
// as a host does, and keeps the loudest output sample since the last take.
class AudioThread
{
  public:
    // Members are built in declaration order, so running and peak already exist when the thread
    // starts and calls run(); the thread must stay the last member.
    explicit AudioThread(Processor& p) : processor(p), thread([this] { run(); }) {}
    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    // The exchange resets the peak to zero, so each take covers only the blocks since the previous
    // take.
    float takePeak() { return peak.exchange(0.0f); }

  private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        while (running)
        {
            // The buffer is cleared before every block, so each block's output is new and the peak
            // reflects only that block.
            buffer.clear();
            midi.clear();
            processor.processBlock(buffer, midi);
            const auto m = std::max(buffer.getMagnitude(0, 0, 256), buffer.getMagnitude(1, 0, 256));
            if (m > peak.load())
                peak.store(m);
            // A 256-sample block at 48 kHz lasts about 5.3 ms, so this sleep keeps the callback
            // close to real time.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    Processor& processor;
    std::atomic<bool> running{true};
    std::atomic<float> peak{0.0f};
    std::thread thread;
};

// Waits up to two seconds for `done`.
bool waitFor(const std::function<bool()>& done)
{
    // 400 tries of 5 ms each give about two seconds; the final call after the loop gives the
    // condition one more chance.
    for (int i = 0; i < 400; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

bool sounding(Processor& p, int note)
{
    // Each 64-bit word of heldNotes holds 64 notes; note 40 is bit 40 of word 0, and note 52 is
    // bit 52 of word 0.
    return ((p.heldNotes[(size_t)(note / 64)].load() >> (note % 64)) & 1) != 0;
}

ui::Knob* knobFor(ui::Content& content, const char* id)
{
    for (auto* c : content.ownedControls)
        if (auto* knob = dynamic_cast<ui::Knob*>(c); knob != nullptr && knob->paramId == id)
            return knob;
    return nullptr;
}
} // namespace

TEST(PlayingTheEditor, ClickedKeysLightUpAndSound)
{
    Processor p;
    p.prepareToPlay(48000.0, 256);
    std::unique_ptr<Editor> editor(dynamic_cast<Editor*>(p.createEditor()));
    ASSERT_NE(editor, nullptr);
    auto& content = editor->content;
    auto& keyboard = content.keyboard;
    // Declared after the editor, so the audio thread stops before the editor is destroyed at scope
    // end.
    AudioThread audio(p);

    // The lamp of key 4 (E1, note 40): inside the lit circle, off its highlight.
    const auto lamp = keyboard.keyRects[4].getPosition().translated(48.0f + 2.0f, 52.0f + 1.0f).toInt();
    const auto lampColour = [&]
    { return keyboard.createComponentSnapshot(keyboard.getLocalBounds()).getPixelAt(lamp.x, lamp.y); };
    const juce::Colour lit(ui::col::acid);
    EXPECT_NE(lampColour(), lit);

    const auto at = keyboard.keyRects[4].getCentre().translated(0.0f, 40.0f);
    audio.takePeak();
    keyboard.mouseDown(mouseAt(keyboard, at, at));
    ASSERT_TRUE(waitFor([&] { return sounding(p, 40); })) << "the next block plays the note";
    content.refreshNow();
    EXPECT_TRUE(keyboard.shownNotes[40]);
    EXPECT_EQ(lampColour(), lit);
    EXPECT_TRUE(waitFor([&] { return audio.takePeak() > 0.01f; })) << "the note is heard";

    keyboard.mouseUp(mouseAt(keyboard, at, at));
    ASSERT_TRUE(waitFor([&] { return !sounding(p, 40); }));
    content.refreshNow();
    EXPECT_FALSE(keyboard.shownNotes[40]);
    EXPECT_NE(lampColour(), lit);

    // The same pitch sounding an octave higher lights the key at 0.38.
    keyboard.shownNotes[52] = true;
    // An alpha of 97 out of 255 is about 0.38, the dimming named in the comment above.
    const auto dimmer = juce::Colour(0xFF07090Du).overlaidWith(lit.withAlpha((juce::uint8)97));
    const auto shown = lampColour();
    EXPECT_NEAR(shown.getRed(), dimmer.getRed(), 2);
    EXPECT_NEAR(shown.getGreen(), dimmer.getGreen(), 2);
    EXPECT_NEAR(shown.getBlue(), dimmer.getBlue(), 2);
    keyboard.shownNotes[52] = false;

    // Closing the editor with a held note leaves nothing sounding.
    keyboard.mouseDown(mouseAt(keyboard, keyboard.holdArea.getCentre(), keyboard.holdArea.getCentre()));
    keyboard.mouseUp(mouseAt(keyboard, keyboard.holdArea.getCentre(), keyboard.holdArea.getCentre()));
    keyboard.mouseDown(mouseAt(keyboard, at, at));
    keyboard.mouseUp(mouseAt(keyboard, at, at));
    ASSERT_TRUE(waitFor([&] { return sounding(p, 40); }));
    // The editor is closed while the note is still held; the wait then checks that the processor
    // stops it.
    editor.reset();
    EXPECT_TRUE(waitFor([&] { return !sounding(p, 40); }));
}

TEST(PlayingTheEditor, FilterDisplayDragMovesTheCutoffAndResonanceKnobs)
{
    Processor p;
    p.prepareToPlay(48000.0, 256);
    std::unique_ptr<Editor> editor(dynamic_cast<Editor*>(p.createEditor()));
    ASSERT_NE(editor, nullptr);
    auto& content = editor->content;
    AudioThread audio(p);
    auto* cutoffKnob = knobFor(content, "a_cutoff");
    auto* resonanceKnob = knobFor(content, "a_reso");
    ASSERT_NE(cutoffKnob, nullptr);
    ASSERT_NE(resonanceKnob, nullptr);

    setPlainValue(p, "a_cutoff", 500.0f);
    setPlainValue(p, "a_reso", 0.2f);
    auto& display = content.acidDisplay;
    // Pixels per octave on a display spanning 30 Hz to 16 kHz logarithmically: width × ln 2 /
    // ln(16000/30), so a drag of this width should double the cutoff from 500 to 1000.
    const float octave = (float)display.getWidth() * std::log(2.0f) / std::log(16000.0f / 30.0f);
    const juce::Point<float> press(100.0f, 70.0f);
    display.mouseDown(mouseAt(display, press, press));
    // The drag also goes 33 pixels up, which the test expects to raise resonance from 0.2 to 0.5.
    display.mouseDrag(mouseAt(display, press.translated(octave, -33.0f), press));
    display.mouseUp(mouseAt(display, press.translated(octave, -33.0f), press));

    EXPECT_NEAR(plainValue(p, "a_cutoff"), 1000.0f, 2.0f);
    EXPECT_NEAR(plainValue(p, "a_reso"), 0.5f, 1e-3f);
    // The knobs must follow the parameters that the display's drag changed.
    EXPECT_NEAR(cutoffKnob->getValue(), plainValue(p, "a_cutoff"), 1e-3);
    EXPECT_NEAR(resonanceKnob->getValue(), plainValue(p, "a_reso"), 1e-6);
}
