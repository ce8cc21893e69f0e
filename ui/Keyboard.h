#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{
class HelpTarget;

// One octave of keys with octave buttons and HOLD, SLIDE and ACCENT. It plays
// into the content's keyboard state on MIDI channel 1; the forwarder hands
// every note-on and note-off to the processor's on-screen note queue. Lights
// show what sounds (from any source), dots which voices take each key.
class Keyboard final : public juce::Component
{
  public:
    // Areas returned by areaAt: 0..12 are keys.
    enum Area : int32_t
    {
        none = -1,
        octaveDown = 100,
        octaveUp = 101,
        holdButton = 102,
        slideButton = 103,
        accentButton = 104,
    };
    static constexpr int numKeys = 13;
    static constexpr int lowestBase = 24;
    static constexpr int highestBase = 84;
    static constexpr int channel = 1;

    // The keyboard state's listener: the note queue's only producer.
    class Forwarder final : public juce::MidiKeyboardState::Listener
    {
      public:
        explicit Forwarder(Processor& p) : processor(p) {}
        void handleNoteOn(juce::MidiKeyboardState*, int channel, int note, float velocity) override;
        void handleNoteOff(juce::MidiKeyboardState*, int channel, int note, float velocity) override;

        Processor& processor;
    };

    Keyboard(Processor& processor, HelpTarget& help, juce::MidiKeyboardState& state);
    ~Keyboard() override;

    void resized() override;
    int32_t areaAt(juce::Point<float> position) const;
    void moveTo(int32_t note);
    void setBaseNote(int32_t note);
    float velocity() const;
    static bool isBlack(int key);

    void paint(juce::Graphics& g) override;
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;

    // Repaints what looks different from when it was last asked for: a key
    // with its label (light, dots, pressed), an octave or switch field, or
    // everything after an octave change. Every change of what the keyboard
    // shows calls it.
    void repaintChanged();

    void drawKey(juce::Graphics& g, int key) const;
    void drawLight(juce::Graphics& g, juce::Point<float> centre, float level) const;
    void drawPushButton(juce::Graphics& g, juce::Rectangle<float> r, bool down) const;

    Processor& processor;
    HelpTarget& help;
    juce::MidiKeyboardState* keyboardState;
    Forwarder forwarder;
    int32_t baseNote = 36;
    bool accent = false;
    bool slide = false;
    bool hold = false;
    int32_t currentNote = -1;
    int32_t dragKey = -1;
    int32_t pressedArea = -1;
    int32_t hoveredArea = -1;
    std::array<juce::Rectangle<float>, numKeys> keyRects;
    juce::Rectangle<float> keysArea;
    juce::Rectangle<float> octaveBox, octaveDownArea, octaveUpArea, holdArea, slideArea, accentArea;
    std::atomic<float>* aOn;
    std::atomic<float>* bOn;
    std::atomic<float>* sOn;
    std::atomic<float>* aKeys;
    std::atomic<float>* bKeys;
    std::atomic<float>* sKeys;
    std::atomic<float>* split;
    std::atomic<float>* aAccVel;
    // Copied by the editor's refresh: the sounding notes and the keyboard's
    // state record at the last repaint decision; the lights are drawn from them.
    std::bitset<128> shownNotes;
    std::array<int32_t, 12> shownState;

  private:
    // What the keyboard shows, in parts that repaint on their own: the keys
    // 0..12, then the octave box, the two octave buttons and the HOLD, SLIDE
    // and ACCENT fields.
    enum Part
    {
        octaveBoxPart = numKeys,
        octaveDownPart,
        octaveUpPart,
        holdPart,
        slidePart,
        accentPart,
        numParts
    };
    using Looks = std::array<int32_t, numParts>;
    Looks currentLooks() const;
    void repaintPart(int part);
    juce::Rectangle<float> labelArea(int key) const;
    static juce::Rectangle<float> captionArea(juce::Rectangle<float> switchArea);
    float lightLevel(int note) const;
    Looks askedLooks;

    void noteOn(int32_t note);
    void noteOff(int32_t note);
    void releaseAll();
    bool partPlays(int part, int note) const;
    bool sounding(int note) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Keyboard)
};

} // namespace qvp::ui
