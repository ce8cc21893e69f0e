/*
 * Draws one playable octave with octave, HOLD, SLIDE and ACCENT controls, and turns mouse gestures
 * into notes. Mouse handlers resolve a position with areaAt. Then moveTo, noteOn and noteOff
 * change the juce::MidiKeyboardState on channel 1, whose Forwarder listener pushes each note-on
 * and note-off to the processor's note queue. The fields currentNote, dragKey, pressedArea and
 * baseNote tie press, drag and release together. After each change, repaintChanged packs what
 * every key and field shows into one number and repaints only the parts whose number moved. paint
 * in turn skips any shape the clip region cannot reach.
 */
#include "ui/Keyboard.h"

#include "processor/PluginProcessor.h"
#include "ui/Look.h"

#include <cmath>

namespace qvp::ui
{
namespace
{
// Pitch classes within the shown octave. whiteKeys ends with 12, the C that closes the octave,
// which gives 13 keys in all.
constexpr int blackKeys[] = {1, 3, 6, 8, 10};
constexpr int whiteKeys[] = {0, 2, 4, 5, 7, 9, 11, 12};
// Left edges of the black keys, in blackKeys order. Each 58-pixel key is centred on the seam
// between its white neighbours: the second white key starts at 292, so C# starts at 292 - 29 =
// 263.
constexpr float blackKeyX[] = {263.0f, 359.0f, 551.0f, 647.0f, 743.0f};
// Indexed by note % 12.
const char* const noteNames[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Keys modes of the parts ("All", "Below Split", "Above Split", "Ch 1", "Ch 2", "Ch 3").
constexpr int keysAll = 0;
constexpr int keysBelowSplit = 1;
constexpr int keysAboveSplit = 2;
// Modes 4 and 5 (Ch 2, Ch 3) have no constant; partPlays handles them in its default branch.
constexpr int keysChannel1 = 3;

// Choice and integer parameters arrive as floats; rounding to the nearest integer turns 2.0f back
// into mode 2.
int rounded(const std::atomic<float>* value)
{
    return (int)std::lround(value->load(std::memory_order_relaxed));
}

// A toggle parameter counts as on from 0.5 upward.
bool isOn(const std::atomic<float>* value)
{
    return value->load(std::memory_order_relaxed) >= 0.5f;
}

void queue(Processor& processor, const UiNoteQueue::Item& item)
{
    // A full queue drops the item; the queue keeps room for the note-offs of
    // every note-on it took.
    processor.noteQueue.push(item);
}

// A linear, not radial, gradient running straight down the rectangle: the top colour sits at its
// top edge and the bottom colour at its bottom edge.
juce::ColourGradient vertical(juce::Colour top, juce::Colour bottom, juce::Rectangle<float> r)
{
    return juce::ColourGradient(top, r.getX(), r.getY(), bottom, r.getX(), r.getBottom(), false);
}
} // namespace

//==============================================================================
void Keyboard::Forwarder::handleNoteOn(juce::MidiKeyboardState*, int, int note, float velocity)
{
    // Maps the state's 0..1 velocity to MIDI 1..127: 99/127 gives 99, and the accent's 1.0 gives
    // 127. The floor of 1 keeps a note-on from carrying velocity 0, which MIDI reads as a
    // note-off.
    queue(processor, {true, note, std::clamp((int)std::lround(127.0f * velocity), 1, 127)});
}

void Keyboard::Forwarder::handleNoteOff(juce::MidiKeyboardState*, int, int note, float)
{
    // Note-offs always carry velocity 0; the release velocity from the state is ignored.
    queue(processor, {false, note, 0});
}

//==============================================================================
Keyboard::Keyboard(Processor& p, HelpTarget& target, juce::MidiKeyboardState& state)
    : processor(p), help(target), keyboardState(&state), forwarder(p),
      aOn(p.apvts.getRawParameterValue("a_on")), bOn(p.apvts.getRawParameterValue("b_on")),
      sOn(p.apvts.getRawParameterValue("s_on")), aKeys(p.apvts.getRawParameterValue("a_keys")),
      bKeys(p.apvts.getRawParameterValue("b_keys")), sKeys(p.apvts.getRawParameterValue("s_keys")),
      split(p.apvts.getRawParameterValue("split")), aAccVel(p.apvts.getRawParameterValue("a_accvel"))
{
    // shownState holds -1000 in every slot until the editor's refresh first copies into it.
    shownState.fill(-1000);
    // No packed look is ever -1, because the octave box holds baseNote, which is at least 24. So
    // the first repaintChanged sees an octave change and repaints everything.
    askedLooks.fill(-1);
    // From here on, every note-on and note-off on the state reaches the Forwarder and so the note
    // queue, whether this component or something else caused it.
    keyboardState->addListener(&forwarder);
    // Clicks on the keyboard never take keyboard focus away from other components.
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

Keyboard::~Keyboard()
{
    // Closing the editor releases every note still on, straight into the queue.
    keyboardState->removeListener(&forwarder);
    // The listener is already gone, so the note-offs are pushed by hand. The loop only reads the
    // state and leaves its notes as they are.
    for (int n = 0; n < 128; ++n)
        if (keyboardState->isNoteOn(channel, n))
            queue(processor, {false, n, 0});
}

bool Keyboard::isBlack(int key)
{
    // Works for any non-negative key or note number; key 12 gives pitch class 0, a white key.
    const auto pc = key % 12;
    return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

void Keyboard::resized()
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    // Everything right of x = 990 is split between SLIDE and ACCENT. With a width of 1110,
    // sideWidth is 60, so SLIDE spans 984..1044 and ACCENT spans 1050..1110.
    const auto sideWidth = (w - 990.0f) / 2.0f;
    octaveBox = {0.0f, 0.0f, 176.0f, 24.0f};
    octaveDownArea = {0.0f, 28.0f, 85.0f, 26.0f};
    octaveUpArea = {91.0f, 28.0f, 85.0f, 26.0f};
    // The HOLD field fills the left column from below the octave buttons down to the bottom.
    holdArea = {0.0f, 62.0f, 176.0f, h - 62.0f};
    // 768 is 8 white keys of 96 pixels each. The top 18 pixels stay free for the key labels.
    keysArea = {196.0f, 18.0f, 768.0f, h - 18.0f};
    // White key i starts at 196 + 96 i and runs the full height. The black keys set below are only
    // 78 pixels tall, starting from the same top.
    for (size_t i = 0; i < std::size(whiteKeys); ++i)
        keyRects[(size_t)whiteKeys[i]] = {196.0f + 96.0f * (float)i, 18.0f, 96.0f, h - 18.0f};
    for (size_t i = 0; i < std::size(blackKeys); ++i)
        keyRects[(size_t)blackKeys[i]] = {blackKeyX[i], 18.0f, 58.0f, 78.0f};
    slideArea = {984.0f, 18.0f, sideWidth, h - 18.0f};
    accentArea = {990.0f + sideWidth, 18.0f, sideWidth, h - 18.0f};
}

int32_t Keyboard::areaAt(juce::Point<float> position) const
{
    // Black keys first: they lie on top of the white ones.
    for (const auto k : blackKeys)
        if (keyRects[(size_t)k].contains(position))
            return k;
    for (const auto k : whiteKeys)
        if (keyRects[(size_t)k].contains(position))
            return k;
    // References to the member rectangles, so the layout from resized is read as it currently
    // stands.
    const std::pair<const juce::Rectangle<float>&, int32_t> others[] = {{octaveDownArea, octaveDown},
                                                                        {octaveUpArea, octaveUp},
                                                                        {holdArea, holdButton},
                                                                        {slideArea, slideButton},
                                                                        {accentArea, accentButton}};
    for (const auto& [r, area] : others)
        if (r.contains(position))
            return area;
    // Gaps between fields, and the label strip above the keys, hit nothing.
    return none;
}

float Keyboard::velocity() const
{
    if (accent)
        return 1.0f;
    // One below the Acid voice's accent threshold, so a key never accents.
    return (float)(std::clamp(rounded(aAccVel), 2, 101) - 1) / 127.0f;
}

void Keyboard::noteOn(int32_t note)
{
    // Going through the state rather than the queue is what lights the key and lets the Forwarder
    // queue the note.
    keyboardState->noteOn(channel, note, velocity());
}

void Keyboard::noteOff(int32_t note)
{
    keyboardState->noteOff(channel, note, 0.0f);
}

void Keyboard::releaseAll()
{
    // Releases every note the state holds on channel 1, including notes outside the shown octave
    // or pressed by anything else using the same state.
    for (int n = 0; n < 128; ++n)
        if (keyboardState->isNoteOn(channel, n))
            noteOff(n);
}

void Keyboard::moveTo(int32_t note)
{
    // A note already started by this keyboard is neither retriggered nor released.
    if (note == currentNote)
        return;
    if (currentNote >= 0 && slide)
    {
        // The new note arrives while the old one is still held: the voices slide.
        noteOn(note);
        noteOff(currentNote);
    }
    else
    {
        // Without slide, or with nothing sounding, the old note ends before the new one starts, so
        // the two never overlap.
        if (currentNote >= 0)
            noteOff(currentNote);
        noteOn(note);
    }
    // currentNote tracks only the note this keyboard last started; notes from other sources are
    // not counted.
    currentNote = note;
}

void Keyboard::setBaseNote(int32_t note)
{
    // Snaps any request to the nearest C between lowestBase and highestBase, with ties going up.
    // 48 gives 24 + 12 * 2 = 48; 30 gives 36; 29 gives 24; 96 clamps to 84; 12 gives 24, because
    // (12 - 18) / 12 truncates to 0.
    const auto target = lowestBase + 12 * std::clamp((note - 18) / 12, 0, 5);
    if (target == baseNote)
        return;
    // Every held or leftover note is released before the keys change meaning, so no note stays on
    // whose key is no longer shown.
    if (currentNote >= 0)
        noteOff(currentNote);
    currentNote = -1;
    dragKey = -1;
    releaseAll();
    baseNote = target;
    // The octave box's look changes with baseNote, so this repaints the whole keyboard.
    repaintChanged();
}

//==============================================================================
void Keyboard::mouseMove(const juce::MouseEvent& e)
{
    const auto a = areaAt(e.position);
    // All keys share help text 0, and both octave buttons share octaveDown's text. Moving between
    // keys, or between the two buttons, therefore leaves the help as it is.
    const auto helpArea = a >= 0 && a < numKeys ? 0 : (a == octaveUp ? (int32_t)octaveDown : a);
    // Help is sent only when the area's text changes.
    if (helpArea == hoveredArea)
        return;
    hoveredArea = helpArea;
    switch (helpArea)
    {
    case 0:
        help.showHelp(
            "Keys  -  One octave. The light shows what sounds, the dots show which voice plays the note.");
        break;
    case octaveDown:
        help.showHelp("Octave  -  Moves the keys one octave down or up. Held notes are released.");
        break;
    case holdButton:
        help.showHelp(
            "Hold  -  On: the last note keeps sounding after you let go. Click the held key to release it.");
        break;
    case slideButton:
        help.showHelp("Slide  -  On: the next note slides into the one still sounding. Drag across the keys, "
                      "or switch HOLD on and click from key to key.");
        break;
    case accentButton:
        help.showHelp("Accent  -  On: keys play at full velocity and trigger the accent. Off: always below "
                      "the accent.");
        break;
    // Gaps and none clear the help.
    default:
        help.showHelp({});
        break;
    }
}

void Keyboard::mouseExit(const juce::MouseEvent&)
{
    // Forgetting the area lets the help show again when the pointer re-enters the same area.
    hoveredArea = none;
    help.showHelp({});
}

void Keyboard::mouseDown(const juce::MouseEvent& e)
{
    // Kept until mouseUp, so the button under the press draws its pressed look.
    pressedArea = areaAt(e.position);
    // Keys are areas 0..12; the octave buttons pass baseNote ± 12 to setBaseNote, which does
    // nothing at an end of the range.
    if (pressedArea >= 0 && pressedArea < numKeys)
    {
        const auto note = baseNote + pressedArea;
        // With HOLD on, a click on the held note's own key releases it. Setting dragKey to -1
        // keeps mouseDrag and mouseUp from acting on it afterwards.
        if (hold && note == currentNote)
        {
            // Clicking the held key releases it.
            noteOff(note);
            currentNote = -1;
            dragKey = -1;
        }
        else
        {
            // Any other key moves the sound there, sliding if SLIDE is on and a note still sounds.
            // dragKey lets a drag follow across the keys.
            moveTo(note);
            dragKey = pressedArea;
        }
    }
    else if (pressedArea == octaveDown)
        setBaseNote(baseNote - 12);
    else if (pressedArea == octaveUp)
        setBaseNote(baseNote + 12);
    else if (pressedArea == holdButton)
    {
        hold = !hold;
        // Switching HOLD off releases the held note and every other note on channel 1, since no
        // coming mouseUp will end them.
        if (!hold)
        {
            if (currentNote >= 0)
                noteOff(currentNote);
            currentNote = -1;
            dragKey = -1;
            releaseAll();
        }
    }
    else if (pressedArea == slideButton)
        slide = !slide;
    else if (pressedArea == accentButton)
        accent = !accent;
    // Every press, even on a gap, ends in repaintChanged so the pressed look appears.
    repaintChanged();
}

void Keyboard::mouseDrag(const juce::MouseEvent& e)
{
    // Only a drag that began on a key plays; drags from buttons or gaps do nothing.
    if (dragKey < 0)
        return;
    const auto a = areaAt(e.position);
    // Off the keys, the last note keeps sounding; only entering another key moves it.
    if (a >= 0 && a < numKeys && a != dragKey)
    {
        dragKey = a;
        moveTo(baseNote + a);
        repaintChanged();
    }
}

void Keyboard::mouseUp(const juce::MouseEvent&)
{
    // Without HOLD, the sounding note ends with the release. With HOLD, it stays in currentNote
    // until its key is clicked again, HOLD is switched off or the octave changes.
    if (dragKey >= 0 && !hold && currentNote >= 0)
    {
        noteOff(currentNote);
        currentNote = -1;
    }
    dragKey = -1;
    // Clearing pressedArea lets repaintChanged redraw the button as released.
    pressedArea = -1;
    repaintChanged();
}

//==============================================================================
bool Keyboard::partPlays(int part, int note) const
{
    // Parts 0, 1 and 2 read the a_, b_ and s_ parameters; part must be in 0..2.
    const std::atomic<float>* const on[] = {aOn, bOn, sOn};
    const std::atomic<float>* const keys[] = {aKeys, bKeys, sKeys};
    if (!isOn(on[part]))
        return false;
    switch (rounded(keys[part]))
    {
    case keysAll:
    case keysChannel1:
        return true;
    case keysBelowSplit:
        // With split at 48, note 47 is below and 48 is above, so every note falls on exactly one
        // side.
        return note < rounded(split);
    case keysAboveSplit:
        return note >= rounded(split);
    default:
        return false; // channels 2 and 3 never hear the keyboard
    }
}

bool Keyboard::sounding(int note) const
{
    // Notes outside 0..127 never count as sounding.
    return note >= 0 && note < 128 && shownNotes[(size_t)note];
}

void Keyboard::drawLight(juce::Graphics& g, juce::Point<float> p, float level) const
{
    const juce::Colour acid(col::acid);
    g.setColour(juce::Colour(0xFF07090D));
    g.fillEllipse(juce::Rectangle<float>(11.0f, 11.0f).withCentre(p));
    // Full level (a sounding note or an engaged switch) adds an outer glow and a highlight; the
    // dim 0.38 level from lightLevel does not.
    if (level > 0.9f)
    {
        g.setColour(acid.withAlpha((juce::uint8)0x47));
        g.fillEllipse(juce::Rectangle<float>(17.0f, 17.0f).withCentre(p));
    }
    if (level > 0.0f)
    {
        // A faint light is raised to at least 35 % alpha; 0.38 becomes 255 * 0.38 = 96.9, rounded
        // to 97.
        const auto a = std::max(level, 0.35f);
        g.setColour(acid.withAlpha(a >= 1.0f ? (juce::uint8)255 : (juce::uint8)juce::roundToInt(255.0f * a)));
    }
    else
        g.setColour(juce::Colour(col::dim).withAlpha((juce::uint8)0x73));
    // The 8-pixel lens sits inside the 11-pixel dark socket drawn first.
    g.fillEllipse(juce::Rectangle<float>(8.0f, 8.0f).withCentre(p));
    if (level > 0.9f)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8)0x59));
        g.fillEllipse(p.x - 2.3f, p.y - 2.3f, 3.0f, 3.0f);
    }
}

void Keyboard::drawPushButton(juce::Graphics& g, juce::Rectangle<float> r, bool down) const
{
    g.setColour(juce::Colour(0xFF06080C));
    g.fillRoundedRectangle(r.expanded(1.5f), 5.0f);
    // A pressed cap shrinks 1 pixel inside the dark rim and takes a darker gradient; a raised cap
    // instead gets a highlight line near its top.
    const auto cap = down ? r.reduced(1.0f) : r;
    g.setGradientFill(down ? vertical(juce::Colour(0xFF232A36), juce::Colour(0xFF181D26), cap)
                           : vertical(juce::Colour(0xFF434C5D), juce::Colour(0xFF232934), cap));
    g.fillRoundedRectangle(cap, 4.0f);
    g.setColour(down ? juce::Colour(col::border) : juce::Colour(col::borderLight).brighter(0.15f));
    g.drawRoundedRectangle(cap.reduced(0.5f), 4.0f, 1.0f);
    if (!down)
    {
        g.setColour(juce::Colours::white.withAlpha((juce::uint8)0x1A));
        g.fillRoundedRectangle(cap.getX() + 3.0f, cap.getY() + 2.0f, cap.getWidth() - 6.0f, 2.0f, 1.0f);
    }
}

float Keyboard::lightLevel(int note) const
{
    // 1.0 when the note itself sounds.
    if (sounding(note))
        return 1.0f;
    // Otherwise 0.38 when the same pitch class sounds in another octave. With base 48 and 60
    // sounding, key 12 lights fully and key 0 dimly.
    for (int n = note % 12; n < 128; n += 12)
        if (n != note && sounding(n))
            return 0.38f;
    return 0.0f;
}

Keyboard::Looks Keyboard::currentLooks() const
{
    // Each key packs bit 0 for pressed in the state, bit 1 for full light, bit 2 for dim light,
    // bits 3..5 for parts 0..2 playing it, and baseNote from bit 8. A pressed, fully lit key
    // played only by part 0 at base 36 packs to 1 | 2 | 8 | 36 << 8 = 9227.
    Looks looks{};
    for (int k = 0; k < numKeys; ++k)
    {
        const auto note = baseNote + k;
        const bool down = keyboardState->isNoteOn(channel, note);
        const auto level = lightLevel(note);
        looks[(size_t)k] = (down ? 1 : 0) | (level >= 1.0f ? 2 : level > 0.0f ? 4 : 0) |
                           (partPlays(0, note) ? 8 : 0) | (partPlays(1, note) ? 16 : 0) |
                           (partPlays(2, note) ? 32 : 0) | (baseNote << 8);
    }
    // Bit 1 of a button field marks it as held under the mouse.
    const auto pressed = [this](int32_t area) { return pressedArea == area ? 2 : 0; };
    // The octave box holds baseNote itself, the value repaintChanged checks for an octave change.
    looks[octaveBoxPart] = baseNote;
    // Bit 0 says whether the button can move. Down needs baseNote above lowestBase 24; up needs it
    // below highestBase 84.
    looks[octaveDownPart] = (baseNote >= 25 ? 1 : 0) | pressed(octaveDown);
    looks[octaveUpPart] = (baseNote < highestBase ? 1 : 0) | pressed(octaveUp);
    // Switch fields put their on state in bit 0.
    looks[holdPart] = (hold ? 1 : 0) | pressed(holdButton);
    looks[slidePart] = (slide ? 1 : 0) | pressed(slideButton);
    looks[accentPart] = (accent ? 1 : 0) | pressed(accentButton);
    return looks;
}

void Keyboard::repaintChanged()
{
    const auto looks = currentLooks();
    // askedLooks holds what was last asked to be repainted, not what paint drew. Comparing against
    // it means repeated calls with nothing changed repaint nothing at all.
    if (looks[octaveBoxPart] != askedLooks[octaveBoxPart])
    {
        // Another octave: other notes, labels and lights everywhere.
        askedLooks = looks;
        repaint();
        return;
    }
    // Otherwise, each part whose number moved is recorded and repainted on its own.
    for (int part = 0; part < numParts; ++part)
        if (looks[(size_t)part] != askedLooks[(size_t)part])
        {
            askedLooks[(size_t)part] = looks[(size_t)part];
            repaintPart(part);
        }
}

void Keyboard::repaintPart(int part)
{
    // Each area holds every pixel the part's drawing can touch: strokes,
    // glows and smoothed edges stay within 2 pixels of a shape, a black key's
    // shadow lies 2 right and 3 down.
    const auto cover = [this](juce::Rectangle<float> r) { repaint(r.expanded(2.0f).getSmallestIntegerContainer()); };
    // Parts below numKeys are keys. A key covers its rectangle joined with the same rectangle
    // moved 2 right and 3 down, plus its label above.
    if (part < numKeys)
    {
        const auto r = keyRects[(size_t)part];
        cover(r.getUnion(r.translated(2.0f, 3.0f)));
        cover(labelArea(part));
        return;
    }
    switch (part)
    {
    case octaveBoxPart:
        cover(octaveBox);
        break;
    case octaveDownPart:
        cover(octaveDownArea);
        break;
    case octaveUpPart:
        cover(octaveUpArea);
        break;
    case holdPart:
        cover(holdArea);
        break;
    // SLIDE and ACCENT also repaint their caption, which sits above the field in the label strip.
    case slidePart:
        cover(slideArea);
        cover(captionArea(slideArea));
        break;
    case accentPart:
        cover(accentArea);
        cover(captionArea(accentArea));
        break;
    // numParts and any higher value draw nothing.
    default:
        break;
    }
}

juce::Rectangle<float> Keyboard::labelArea(int key) const
{
    // 48 by 16 pixels, centred over the key, in the strip that keysArea's 18-pixel offset leaves
    // free.
    return {keyRects[(size_t)key].getCentreX() - 24.0f, 0.0f, 48.0f, 16.0f};
}

juce::Rectangle<float> Keyboard::captionArea(juce::Rectangle<float> switchArea)
{
    // Same x and width as the switch field, in the 16-pixel strip at the top.
    return {switchArea.getX(), 0.0f, switchArea.getWidth(), 16.0f};
}

void Keyboard::drawKey(juce::Graphics& g, int k) const
{
    const auto r = keyRects[(size_t)k];
    const auto note = baseNote + k;
    const bool down = keyboardState->isNoteOn(channel, note);
    const float level = lightLevel(note);

    // Dot colours for parts 0..2, in the same order that partPlays uses.
    const juce::Colour partColours[] = {juce::Colour(col::acid), juce::Colour(col::bass),
                                        juce::Colour(col::sub)};
    // A part that does not play the note shows a faint dim dot instead of its colour.
    const auto dotColour = [&](int part) {
        return partPlays(part, note) ? partColours[part]
                                     : juce::Colour(col::dim).withAlpha((juce::uint8)0x4C);
    };
    const auto cx = r.getCentreX();

    if (isBlack(k))
    {
        g.setColour(juce::Colours::black.withAlpha((juce::uint8)0x4C));
        // The shadow offset of 2 right and 3 down matches the union that repaintPart and paint use
        // for black keys.
        g.fillRoundedRectangle(r.translated(2.0f, 3.0f), 5.0f);
        g.setGradientFill(down ? vertical(juce::Colour(0xFF20252E), juce::Colour(0xFF101318), r)
                               : vertical(juce::Colour(0xFF14171C), juce::Colour(0xFF040506), r));
        g.fillRoundedRectangle(r, 5.0f);
        g.setColour(down ? juce::Colour(col::acid).withAlpha((juce::uint8)0xB2) : juce::Colours::black);
        g.drawRoundedRectangle(r.reduced(0.5f), 5.0f, 1.0f);
        drawLight(g, {cx, r.getY() + 13.0f}, level);
        drawPushButton(g, {cx - 12.0f, r.getY() + 25.0f, 24.0f, 36.0f}, down);
        // Dots for parts 0, 1 and 2 sit 7 pixels left of, at, and 7 pixels right of the key's
        // centre.
        for (int part = 0; part < 3; ++part)
        {
            g.setColour(dotColour(part));
            g.fillEllipse(juce::Rectangle<float>(4.0f, 4.0f)
                              .withCentre({cx + 7.0f * (float)(part - 1), r.getBottom() - 8.0f}));
        }
        return;
    }

    // A white key draws no body of its own: the white gradient under it comes from paint, and this
    // only tints it when pressed.
    if (down)
    {
        g.setColour(juce::Colour(0x385D6B1Au));
        g.fillRect(r.reduced(1.0f));
    }
    // Light and button sit at the key's centre, which lies clear of the black keys on either side.
    // For D, centred at 340, the button spans 325..355, between C# ending at 321 and D# starting
    // at 359.
    drawLight(g, {cx, r.getY() + 52.0f}, level);
    drawPushButton(g, {cx - 15.0f, r.getY() + 66.0f, 30.0f, 38.0f}, down);
    g.setColour(juce::Colour(0xFF10141B));
    // A dark pill behind the three dots at the bottom of the key.
    g.fillRoundedRectangle(cx - 16.0f, r.getBottom() - 14.0f, 32.0f, 10.0f, 5.0f);
    for (int part = 0; part < 3; ++part)
    {
        g.setColour(dotColour(part));
        g.fillEllipse(juce::Rectangle<float>(4.5f, 4.5f)
                          .withCentre({cx + 8.0f * (float)(part - 1), r.getBottom() - 9.0f}));
    }
}

void Keyboard::paint(juce::Graphics& g)
{
    // Only what can reach the area being repainted is drawn (repaints are
    // mostly one key): a shape touches no pixel more than 3 of the keyboard's
    // own pixels outside itself.
    const auto touches = [&g](juce::Rectangle<float> r)
    { return g.clipRegionIntersects(r.expanded(3.0f).getSmallestIntegerContainer()); };

    const juce::Colour frame = juce::Colour(col::border).withAlpha((juce::uint8)0xCC);
    const auto drawField = [&](juce::Rectangle<float> r, float corner)
    {
        g.setColour(juce::Colour(col::panelDeep));
        g.fillRoundedRectangle(r, corner);
        g.setColour(frame);
        g.drawRoundedRectangle(r.reduced(0.5f), corner, 1.0f);
    };

    // Octave box.
    if (touches(octaveBox))
    {
        drawField(octaveBox, 5.0f);
        drawCaption(g, "OCTAVE", octaveBox.withTrimmedLeft(12.0f), juce::Colour(col::label), 10.0f,
                    juce::Justification::centredLeft, 0.14f);
        // The octave number is baseNote / 12 - 2: base 36 shows C1, and the lowest base 24 shows
        // C0.
        drawCaption(g, "C" + juce::String(baseNote / 12 - 2), octaveBox.withTrimmedRight(12.0f),
                    juce::Colour(col::acid), 13.0f, juce::Justification::centredRight, 0.04f);
    }

    // Octave buttons.
    for (const auto area : {octaveDown, octaveUp})
    {
        // The buttons are drawn half a pixel inside their area.
        const auto r = (area == octaveDown ? octaveDownArea : octaveUpArea).reduced(0.5f);
        if (!touches(r))
            continue;
        const bool pressed = pressedArea == area;
        g.setGradientFill(pressed ? vertical(juce::Colour(0xFF1A1F28), juce::Colour(0xFF141820), r)
                                  : vertical(juce::Colour(0xFF2A313E), juce::Colour(0xFF1A1F28), r));
        g.fillRoundedRectangle(r, 5.0f);
        g.setColour(juce::Colour(col::borderLight));
        g.drawRoundedRectangle(r, 5.0f, 1.0f);
        const auto c = r.getCentre();
        juce::Path arrow;
        if (area == octaveDown)
            arrow.addTriangle(c.x - 5.0f, c.y - 3.0f, c.x + 5.0f, c.y - 3.0f, c.x, c.y + 3.5f);
        else
            arrow.addTriangle(c.x - 5.0f, c.y + 3.0f, c.x + 5.0f, c.y + 3.0f, c.x, c.y - 3.5f);
        // Same rule as bit 0 of the looks: the arrow dims at an end of the range.
        const bool canMove = area == octaveDown ? baseNote >= 25 : baseNote < highestBase;
        g.setColour(canMove ? juce::Colour(col::text).withAlpha((juce::uint8)0xD9)
                            : juce::Colour(col::dim).withAlpha((juce::uint8)0x80));
        g.fillPath(arrow);
    }

    // HOLD panel.
    if (touches(holdArea))
    {
        drawField(holdArea, 6.0f);
        drawCaption(g, "HOLD", {holdArea.getX(), holdArea.getY() + 3.0f, holdArea.getWidth(), 22.0f},
                    juce::Colour(hold ? col::text : col::label), 10.0f, juce::Justification::centred, 0.14f);
        drawLight(g, {holdArea.getCentreX(), holdArea.getY() + 32.0f}, hold ? 1.0f : 0.0f);
        // The button shows down while HOLD is on or while it is being pressed.
        drawPushButton(g, {holdArea.getCentreX() - 42.0f, holdArea.getBottom() - 34.0f, 84.0f, 26.0f},
                       hold || pressedArea == holdButton);
    }

    // Key labels.
    for (int k = 0; k < numKeys; ++k)
    {
        if (!touches(labelArea(k)))
            continue;
        const auto note = baseNote + k;
        // Only C keys carry an octave number: note 48 reads C2.
        auto name = juce::String(noteNames[note % 12]);
        if (note % 12 == 0)
            name << (note / 12 - 2);
        // A label brightens when its note is pressed here or sounds from any source.
        const bool lit = keyboardState->isNoteOn(channel, note) || sounding(note);
        drawCaption(g, name, labelArea(k), juce::Colour(lit ? col::text : col::label), 9.5f,
                    juce::Justification::centred, 0.06f);
    }

    // The keys.
    if (touches(keysArea))
    {
        // Black keys are tested together with their shadow; white keys with their rectangle alone.
        const auto drawKeyIfTouched = [&](int k)
        {
            const auto r = keyRects[(size_t)k];
            if (touches(isBlack(k) ? r.getUnion(r.translated(2.0f, 3.0f)) : r))
                drawKey(g, k);
        };
        // Order matters: the shared white gradient first, then white keys, seams and outline, and
        // black keys last so they cover the white keys' edges.
        g.setGradientFill(vertical(juce::Colour(0xFFE4E8EE), juce::Colour(0xFFBCC3CF), keysArea));
        g.fillRoundedRectangle(keysArea, 6.0f);
        for (const auto k : whiteKeys)
            drawKeyIfTouched(k);
        g.setColour(juce::Colour(0xFF6C7482));
        // Seven seams on the 96-pixel boundaries between the eight white keys.
        for (int i = 1; i <= 7; ++i)
            g.fillRect(juce::Rectangle<float>(keysArea.getX() + 96.0f * (float)i - 0.5f, keysArea.getY() + 1.0f,
                                              1.0f, keysArea.getHeight() - 2.0f));
        // The outline keeps to the field's edge and its 6-pixel corners.
        auto inner = keysArea;
        // Each removeFrom call cuts from what is left of inner, so the four 7-pixel strips frame
        // keysArea without overlapping. The outline is drawn only when the clip reaches one of
        // them.
        const bool nearEdge = touches(inner.removeFromTop(7.0f)) || touches(inner.removeFromBottom(7.0f)) ||
                              touches(inner.removeFromLeft(7.0f)) || touches(inner.removeFromRight(7.0f));
        if (nearEdge)
        {
            g.setColour(juce::Colour(col::borderLight));
            g.drawRoundedRectangle(keysArea.reduced(0.5f), 6.0f, 1.0f);
        }
        for (const auto k : blackKeys)
            drawKeyIfTouched(k);
    }

    // SLIDE and ACCENT.
    const struct
    {
        // A reference, so the struct reads the current layout.
        const juce::Rectangle<float>& r;
        const char* caption;
        bool on;
        int32_t area;
    } switches[] = {{slideArea, "SLIDE", slide, slideButton}, {accentArea, "ACCENT", accent, accentButton}};
    // Captions are tested separately from their fields, since they lie in the strip above.
    for (const auto& s : switches)
        if (touches(captionArea(s.r)))
            drawCaption(g, s.caption, captionArea(s.r), juce::Colour(s.on ? col::text : col::label), 9.5f,
                        juce::Justification::centred, 0.14f);
    for (const auto& s : switches)
    {
        if (!touches(s.r))
            continue;
        drawField(s.r, 6.0f);
        // Button height b is the field's height less 52, capped at 52. With a 120-pixel field, b
        // is 52, the button's top t lies 64 above the field's bottom, and the light sits 18 above
        // t.
        const auto b = std::min(s.r.getHeight() - 52.0f, 52.0f);
        const auto t = s.r.getBottom() - 12.0f - b;
        drawLight(g, {s.r.getCentreX(), t - 18.0f}, s.on ? 1.0f : 0.0f);
        // Pressed look while the switch is on or while it is held under the mouse.
        drawPushButton(g, {s.r.getCentreX() - 20.0f, t, 40.0f, b}, s.on || pressedArea == s.area);
    }
}

} // namespace qvp::ui
