#include "Phrases.h"

namespace qvp::render
{
namespace
{
struct Note
{
    double start;  // in sixteenths
    double length; // in sixteenths; > the step to the next note makes a slide
    int note;
    int velocity;
};

void addNotes(Phrase& p, const std::vector<Note>& pattern, double patternSixteenths, int bars)
{
    const double sixteenth = 60.0 / p.bpm / 4.0;
    const int repeats = std::max(1, (int) std::ceil(bars * 16.0 / patternSixteenths));
    for (int r = 0; r < repeats; ++r)
        for (const auto& n : pattern)
        {
            const double on = (r * patternSixteenths + n.start) * sixteenth;
            const double off = on + n.length * sixteenth;
            p.events.addEvent(juce::MidiMessage::noteOn(1, n.note, (juce::uint8) n.velocity), on);
            p.events.addEvent(juce::MidiMessage::noteOff(1, n.note), off);
            p.lengthSeconds = std::max(p.lengthSeconds, off);
        }
    p.events.sort();
    p.events.updateMatchedPairs();
}

constexpr int accent = 127, normal = 88;
} // namespace

juce::StringArray phraseNames() { return { "acid", "house", "sub", "split" }; }

bool makePhrase(const juce::String& name, int bars, Phrase& out)
{
    out = {};
    if (name == "acid")
    {
        // Two bars; lengths above one sixteenth overlap the next note (a slide).
        out.bpm = 128.0;
        const std::vector<Note> line = {
            { 0, 0.5, 36, accent }, { 1, 0.5, 36, normal },  { 2, 1.3, 48, normal }, { 3, 0.5, 46, accent },
            { 4, 0.5, 36, normal }, { 5, 0.5, 39, normal },  { 6, 1.3, 41, accent }, { 7, 1.3, 43, normal },
            { 8, 0.5, 36, normal }, { 9, 0.5, 48, accent },  { 10, 0.5, 36, normal }, { 11, 0.5, 34, normal },
            { 12, 1.3, 36, accent }, { 13, 0.5, 39, normal }, { 14, 0.5, 48, accent }, { 15, 0.5, 36, normal },
            { 16, 0.5, 36, accent }, { 17, 1.3, 36, normal }, { 18, 0.5, 48, normal }, { 19, 0.5, 36, normal },
            { 20, 0.5, 41, accent }, { 21, 0.5, 36, normal }, { 22, 1.3, 43, normal }, { 23, 1.3, 46, accent },
            { 24, 0.5, 48, accent }, { 25, 0.5, 36, normal }, { 26, 0.5, 36, normal }, { 27, 1.3, 39, normal },
            { 28, 0.5, 41, accent }, { 29, 0.5, 36, normal }, { 30, 1.3, 51, accent }, { 31, 0.5, 48, normal },
        };
        addNotes(out, line, 32, bars);
        return true;
    }
    if (name == "house")
    {
        // Off-beat eighths with a pickup, a classic house and techno bass figure.
        out.bpm = 124.0;
        const std::vector<Note> line = {
            { 2, 1.5, 33, 110 }, { 6, 1.5, 33, 100 }, { 7.5, 0.4, 45, 90 }, { 10, 1.5, 33, 110 }, { 14, 1.0, 36, 100 },
            { 18, 1.5, 33, 110 }, { 22, 1.5, 33, 100 }, { 26, 1.5, 31, 110 }, { 29, 0.5, 31, 80 }, { 30, 1.5, 36, 100 },
        };
        addNotes(out, line, 32, bars);
        return true;
    }
    if (name == "sub")
    {
        // One long note per bar, in the range a sub usually plays (about 37 to 55 Hz at
        // the Sub voice's default octave).
        out.bpm = 120.0;
        const std::vector<Note> line = { { 0, 14, 40, 100 }, { 16, 14, 43, 100 }, { 32, 14, 38, 100 }, { 48, 15, 45, 100 } };
        addNotes(out, line, 64, bars);
        return true;
    }
    if (name == "split")
    {
        // A bass line below C3 and an acid line above it at the same time.
        out.bpm = 126.0;
        const std::vector<Note> line = {
            { 0, 3.5, 33, 110 }, { 4, 3.5, 33, 100 }, { 8, 3.5, 36, 110 }, { 12, 3.5, 31, 100 },
            { 0, 0.5, 57, accent }, { 1, 0.5, 57, normal }, { 2, 1.3, 69, normal }, { 3, 0.5, 60, accent },
            { 4, 0.5, 57, normal }, { 5, 1.3, 62, accent }, { 6, 0.5, 64, normal }, { 7, 0.5, 57, normal },
            { 8, 0.5, 60, accent }, { 9, 0.5, 60, normal }, { 10, 1.3, 72, normal }, { 11, 0.5, 67, accent },
            { 12, 0.5, 60, normal }, { 13, 0.5, 55, normal }, { 14, 1.3, 67, accent }, { 15, 0.5, 69, normal },
        };
        addNotes(out, line, 16, bars);
        return true;
    }
    return false;
}

bool readMidiFile(const juce::File& file, Phrase& out, juce::String& error)
{
    out = {};
    juce::FileInputStream stream(file);
    juce::MidiFile midi;
    if (!stream.openedOk() || !midi.readFrom(stream))
    {
        error = "cannot read MIDI file " + file.getFullPathName();
        return false;
    }
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents(tempos);
    out.bpm = 120.0;
    if (tempos.getNumEvents() > 0)
        out.bpm = 60.0 / tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (auto* e : *midi.getTrack(t))
            if (e->message.isNoteOnOrOff() || e->message.isController() || e->message.isPitchWheel())
            {
                out.events.addEvent(e->message);
                out.lengthSeconds = std::max(out.lengthSeconds, e->message.getTimeStamp());
            }
    out.events.sort();
    out.events.updateMatchedPairs();
    if (!std::isfinite(out.bpm) || out.bpm < 20.0 || out.bpm > 999.0)
        out.bpm = 120.0;
    return true;
}
} // namespace qvp::render
