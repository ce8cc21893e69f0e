#pragma once
// Built-in MIDI phrases for rendering and measuring the instrument.
#include <juce_audio_basics/juce_audio_basics.h>

namespace qvp::render
{
struct Phrase
{
    juce::MidiMessageSequence events; // time stamps in seconds
    double bpm = 120.0;
    double lengthSeconds = 0.0; // end of the last note
};

// "acid": sixteenths with slides and accents; "house": an off-beat house and
// techno line; "sub": long low notes; "split": a low line under a high one,
// for a split keyboard. Repeats the phrase's pattern for the given bars.
bool makePhrase(const juce::String& name, int bars, Phrase& out);

juce::StringArray phraseNames();

// Reads a standard MIDI file; every track is merged, times in seconds.
bool readMidiFile(const juce::File& file, Phrase& out, juce::String& error);
} // namespace qvp::render
