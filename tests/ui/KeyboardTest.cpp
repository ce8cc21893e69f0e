/*
 * Drives the on-screen keyboard and the wheels through their mouse handlers and checks what
 * reaches the processor. Each Rig builds its own processor, help recorder, keyboard state and a
 * keyboard sized 1214 by 140, and its play method turns a short script into presses, drags,
 * releases and clicks on keys or button areas. After a script, the cases compare drainNotes output
 * (such as "+36/100 -36") with the expected text, and check baseNote, currentNote and the
 * channel-one notes of the keyboard state. Other tests cover octave snapping, hit-test edges,
 * release on destruction and the values the wheels leave in the processor's pending atomics.
 */
#include "ViewTestSupport.h"

#include "ui/Keyboard.h"
#include "ui/Wheel.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

using namespace qvp;
using qvp::test::drainNotes;
using qvp::test::mouseAt;
using qvp::test::setPlainValue;
using ui::Keyboard;

namespace
{
// The keyboard at its layout size, playing into its own keyboard state.
struct Rig
{
    Rig()
    {
        keyboard = std::make_unique<Keyboard>(processor, help, state);
        keyboard->setSize(1214, 140);
    }

    // A point on key k clear of the neighbouring keys.
    juce::Point<float> keyPoint(int k) const
    {
        // Black keys are probed 40 px below their top and white keys 10 px above their bottom.
        const auto r = keyboard->keyRects[(size_t)k];
        return {r.getCentreX(), Keyboard::isBlack(k) ? r.getY() + 40.0f : r.getBottom() - 10.0f};
    }

    juce::Point<float> areaPoint(const juce::Rectangle<float>& r) const { return r.getCentre(); }

    void press(juce::Point<float> at)
    {
        // The press position is kept because drags and the release report it as the event's
        // mouse-down position.
        downAt = at;
        keyboard->mouseDown(mouseAt(*keyboard, at, at));
    }
    void drag(juce::Point<float> to) { keyboard->mouseDrag(mouseAt(*keyboard, to, downAt)); }
    // The up event sits at the press point, not at the last drag target; for "p0 d2 u" the table
    // still expects note 38 to end.
    void release() { keyboard->mouseUp(mouseAt(*keyboard, downAt, downAt)); }
    void click(juce::Point<float> at)
    {
        press(at);
        release();
    }

    // Plays a script of blank-separated steps: "p<k>" press key k, "d<k>"
    // drag to key k, "u" release, "c<k>" click key k, "hold", "slide",
    // "accent", "down" and "up" click those buttons.
    void play(const std::string& script)
    {
        std::istringstream steps(script);
        std::string s;
        while (steps >> s)
        {
            if (s == "u")
                release();
            else if (s == "hold")
                click(areaPoint(keyboard->holdArea));
            else if (s == "slide")
                click(areaPoint(keyboard->slideArea));
            else if (s == "accent")
                click(areaPoint(keyboard->accentArea));
            else if (s == "down")
                click(areaPoint(keyboard->octaveDownArea));
            else if (s == "up")
                click(areaPoint(keyboard->octaveUpArea));
            else
            {
                // Every other step is a letter followed by a key index, and any letter other than
                // p or d clicks. std::stoi throws on a step with no digits, such as a misspelt
                // button name, so the test fails instead of playing something else.
                const auto k = std::stoi(s.substr(1));
                if (s[0] == 'p')
                    press(keyPoint(k));
                else if (s[0] == 'd')
                    drag(keyPoint(k));
                else
                    click(keyPoint(k));
            }
        }
    }

    // Members are destroyed in reverse order, so the keyboard goes first while the processor and
    // state it was built on still exist.
    Processor processor;
    test::HelpRecorder help;
    juce::MidiKeyboardState state;
    std::unique_ptr<Keyboard> keyboard;
    // Stays at (0, 0) until the first press, so "u" before any "p" releases there.
    juce::Point<float> downAt;
};
} // namespace

TEST(Keyboard, PlaysChannelOneNotesAsTheSwitchesSay)
{
    // accentVelocity is the plain value written to a_accvel; base and current are the expected
    // baseNote and currentNote, with current -1 when nothing sounds.
    struct Case
    {
        const char* script;
        float accentVelocity;
        const char* notes; // what the processor's queue receives
        int32_t base, current;
    };
    // Without ACCENT the table expects one below a_accvel, at least 1 and at most 100: 64 gives
    // 63, 2 and 1 give 1, and 101 and 127 give 100. With ACCENT on, 50 gives 127, and a second
    // ACCENT click goes back to 49.
    const Case cases[] = {
        {"p0 u", 101, "+36/100 -36", 36, -1},
        {"p0", 101, "+36/100", 36, 36},
        {"c0", 1, "+36/1 -36", 36, -1},
        {"c0", 2, "+36/1 -36", 36, -1},
        {"c0", 64, "+36/63 -36", 36, -1},
        {"c0", 127, "+36/100 -36", 36, -1},
        {"accent c1", 50, "+37/127 -37", 36, -1},
        {"accent accent c1", 50, "+37/49 -37", 36, -1},
        // Dragging across keys: without SLIDE the old note ends first, with
        // SLIDE the new note arrives while the old one is still held.
        {"p0 d2 u", 101, "+36/100 -36 +38/100 -38", 36, -1},
        {"slide p0 d2 d2 d3 u", 101, "+36/100 +38/100 -36 +39/100 -38 -39", 36, -1},
        {"p0 d12 u", 101, "+36/100 -36 +48/100 -48", 36, -1},
        // HOLD keeps the note; the held key releases it; another key replaces it.
        {"hold c0", 101, "+36/100", 36, 36},
        {"hold c0 c0", 101, "+36/100 -36", 36, -1},
        {"hold c0 c4", 101, "+36/100 -36 +40/100", 36, 40},
        {"hold slide c0 c4", 101, "+36/100 +40/100 -36", 36, 40},
        {"hold c0 hold", 101, "+36/100 -36", 36, -1},
        // Octaves: 24..84, and a change releases the playing note.
        {"down c0", 101, "+24/100 -24", 24, -1},
        {"down down c0", 101, "+24/100 -24", 24, -1},
        {"up up up up c0", 101, "+84/100 -84", 84, -1},
        {"up up up up up c12", 101, "+96/100 -96", 84, -1},
        {"hold c7 up c0", 101, "+43/100 -43 +48/100", 48, 48},
        {"p5 up u", 101, "+41/100 -41", 48, -1},
    };
    for (const auto& c : cases)
    {
        // A fresh rig per case, so no held note, switch or octave carries over.
        Rig rig;
        setPlainValue(rig.processor, "a_accvel", c.accentVelocity);
        rig.play(c.script);
        EXPECT_EQ(drainNotes(rig.processor), c.notes) << c.script << " accvel " << c.accentVelocity;
        EXPECT_EQ(rig.keyboard->baseNote, c.base) << c.script;
        EXPECT_EQ(rig.keyboard->currentNote, c.current) << c.script;
        // With current -1 all 128 channel-one notes must be off; otherwise exactly that one is on.
        for (int n = 0; n < 128; ++n)
            EXPECT_EQ(rig.state.isNoteOn(1, n), n == c.current) << c.script << " note " << n;
    }
}

TEST(Keyboard, BaseNoteSnapsToWholeOctavesBetween24And84)
{
    struct Case
    {
        int32_t asked, base;
    };
    // The base snaps to the nearest multiple of 12 and is then clamped: 41 gives 36, 42 is past
    // the midpoint and gives 48, 29 gives 24, and -50, 90 and 200 land on 24 or 84.
    for (const auto c : {Case{41, 36}, Case{42, 48}, Case{29, 24}, Case{30, 36}, Case{-50, 24}, Case{84, 84},
                         Case{90, 84}, Case{200, 84}})
    {
        Rig rig;
        rig.keyboard->setBaseNote(c.asked);
        EXPECT_EQ(rig.keyboard->baseNote, c.base) << c.asked;
    }
}

TEST(Keyboard, HitTestBoundaries)
{
    Rig rig;
    struct Case
    {
        float x, y;
        int32_t area;
    };
    // Each pair of points sits just inside and just outside an edge, so the edges are half-open:
    // 196.0 lies in area 0 while 195.9 and y 17.9 do not, and x 964, 1096 and 1214 or y 140 fall
    // outside every area.
    const Case cases[] = {
        {196.0f, 18.0f, 0},    {195.9f, 50.0f, -1},    {196.0f, 17.9f, -1},    {263.0f, 18.0f, 1},
        {262.9f, 18.0f, 0},    {320.9f, 95.9f, 1},     {321.0f, 95.9f, 2},     {300.0f, 96.0f, 2},
        {743.0f, 50.0f, 10},   {801.0f, 50.0f, 11},    {963.9f, 139.9f, 12},   {964.0f, 100.0f, -1},
        {868.0f, 50.0f, 12},   {0.0f, 28.0f, 100},     {84.9f, 53.9f, 100},    {85.0f, 40.0f, -1},
        {91.0f, 28.0f, 101},   {175.9f, 40.0f, 101},   {0.0f, 61.9f, -1},      {0.0f, 62.0f, 102},
        {175.9f, 139.9f, 102}, {984.0f, 18.0f, 103},   {1095.9f, 139.9f, 103}, {1096.0f, 50.0f, -1},
        {1102.0f, 18.0f, 104}, {1213.9f, 139.9f, 104}, {1214.0f, 50.0f, -1},   {500.0f, 140.0f, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rig.keyboard->areaAt({c.x, c.y}), c.area) << c.x << ", " << c.y;
}

TEST(Keyboard, ClosingReleasesEveryNoteStillOn)
{
    for (const char* script : {"hold c0", "p3", "hold slide c0 p4"})
    {
        Rig rig;
        rig.play(script);
        rig.keyboard.reset();
        auto notes = drainNotes(rig.processor);
        // Every note-on in the queue, including a held or slid one, must be matched by a note-off
        // once the keyboard is gone.
        EXPECT_EQ(std::count(notes.begin(), notes.end(), '+'), std::count(notes.begin(), notes.end(), '-'))
            << script << ": " << notes;
        // For a single item, rfind returns npos and npos + 1 wraps to 0, so the first character is
        // checked.
        EXPECT_EQ(notes[notes.rfind(' ') + 1], '-') << script << ": the last item is a note-off";
    }
}

TEST(Keyboard, NotesPressedWhileTheAudioStallsLeaveNothingSounding)
{
    Rig rig;
    auto& p = rig.processor;
    p.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;

    // The host stops calling the audio callback: the queue fills with
    // clicks, then a note is held, then the editor closes.
    for (int i = 0; i < 200; ++i)
        rig.play("c" + std::to_string(i % 13));
    rig.play("hold c5");
    rig.keyboard.reset();

    // Audio resumes.
    for (int block = 0; block < 4; ++block)
        p.processBlock(buffer, midi);
    // Both held-note counts must be zero after four blocks, however full the queue got while no
    // block ran.
    EXPECT_EQ(p.heldNotes[0].load(), 0u);
    EXPECT_EQ(p.heldNotes[1].load(), 0u);
}

TEST(Wheels, PitchSpringsBackAndModulationStays)
{
    Processor p;
    test::HelpRecorder help;
    struct Case
    {
        bool pitch;
        float y;
        int32_t sent, afterRelease;
        float valueAfterRelease;
    };
    // From a press at y 60, the pitch wheel sends 16383 at the top, 8192 at y 68 and 0 at the
    // bottom, then springs back to 8192 and 0.5 on release. The modulation wheel sends 127, 95 or
    // 0 and sends nothing on release, keeping 1.0, 0.75 or 0.0.
    const Case cases[] = {
        {true, 0.0f, 16383, 8192, 0.5f}, {true, 6.0f, 16383, 8192, 0.5f}, {true, 68.0f, 8192, 8192, 0.5f},
        {true, 130.0f, 0, 8192, 0.5f},   {true, 200.0f, 0, 8192, 0.5f},   {false, 200.0f, 0, -1, 0.0f},
        {false, 6.0f, 127, -1, 1.0f},    {false, 37.0f, 95, -1, 0.75f},
    };
    for (const auto& c : cases)
    {
        ui::Wheel wheel(p, help, c.pitch);
        wheel.setSize(22, 136);
        auto& pending = c.pitch ? p.pendingPitchWheel : p.pendingModWheel;
        // Starting from -1 means any other value afterwards was written by this wheel.
        pending.store(-1);
        const juce::Point<float> at(11.0f, c.y);
        wheel.mouseDown(mouseAt(wheel, {11.0f, 60.0f}, {11.0f, 60.0f}));
        wheel.mouseDrag(mouseAt(wheel, at, {11.0f, 60.0f}));
        // exchange also clears the value, so the next check sees only what mouseUp wrote.
        EXPECT_EQ(pending.exchange(-1), c.sent) << c.pitch << " " << c.y;
        wheel.mouseUp(mouseAt(wheel, at, {11.0f, 60.0f}));
        EXPECT_EQ(pending.load(), c.afterRelease) << c.pitch << " " << c.y;
        EXPECT_FLOAT_EQ(wheel.value, c.valueAfterRelease) << c.pitch << " " << c.y;
    }

    // Closing with the pitch wheel away from its centre recentres the bend.
    for (const bool bent : {true, false})
    {
        p.pendingPitchWheel.store(-1);
        {
            ui::Wheel wheel(p, help, true);
            wheel.setSize(22, 136);
            if (bent)
                wheel.mouseDown(mouseAt(wheel, {11.0f, 10.0f}, {11.0f, 10.0f}));
            // Reset after the press, so only the wheel's destructor can leave 8192; an unpressed
            // wheel leaves -1.
            p.pendingPitchWheel.store(-1);
        }
        EXPECT_EQ(p.pendingPitchWheel.load(), bent ? 8192 : -1);
    }
}
