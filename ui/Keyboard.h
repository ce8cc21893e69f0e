#pragma once

#include "ui/Look.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <bitset>
#include <cstdint>

namespace qvp
{
class Processor;
}

namespace qvp::ui
{

// One-octave on-screen keyboard (placeholder: a sunken field of the right
// size; the refresh already keeps its shown note set and state record).
class Keyboard : public juce::Component
{
  public:
    Keyboard(Processor& processor, HelpTarget& help, juce::MidiKeyboardState& keyboardState);

    void paint(juce::Graphics& g) override;

    Processor& processor;
    HelpTarget& help;
    juce::MidiKeyboardState* keyboardState;
    int32_t baseNote = 36;
    bool accent = false;
    bool slide = false;
    bool hold = false;
    int32_t currentNote = -1;
    std::bitset<128> shownNotes;
    std::array<int32_t, 12> shownState{-1000, -1000, -1000, -1000, -1000, -1000,
                                       -1000, -1000, -1000, -1000, -1000, -1000};

  private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Keyboard)
};

} // namespace qvp::ui
