/*
 * Builds Phrase objects in two ways. Named note patterns on a sixteenth grid are tiled over the
 * requested bars and turned into timed note-on and note-off pairs. A standard MIDI file is checked
 * byte by byte, header, then each chunk, then each event with running status, before the
 * framework's reader parses it, so a broken file is refused with a message naming where it breaks.
 * Both paths leave the events sorted with their on/off pairs matched.
 */
#include "Phrases.h"

#include <cstring>

namespace qvp::render
{
namespace
{
// One step of a pattern; start and length may be fractional, as the house line's 7.5 shows.
struct Note
{
    double start;  // in sixteenths
    double length; // in sixteenths; > the step to the next note makes a slide
    int note;
    int velocity;
};

// Tiles whole repeats from time zero, so the phrase can run past the bars asked for: a
// 32-sixteenth pattern at 3 bars gives ceil(48 / 32) = 2 repeats, four bars of notes.
void addNotes(Phrase& p, const std::vector<Note>& pattern, double patternSixteenths, int bars)
{
    // Seconds per sixteenth: at 128 bpm, 60 / 128 / 4 = 0.1171875 s.
    const double sixteenth = 60.0 / p.bpm / 4.0;
    const int repeats = std::max(1, (int) std::ceil(bars * 16.0 / patternSixteenths));
    for (int r = 0; r < repeats; ++r)
        for (const auto& n : pattern)
        {
            // Note-offs are separate events, so a slide's off can land after the next note's on.
            const double on = (r * patternSixteenths + n.start) * sixteenth;
            const double off = on + n.length * sixteenth;
            p.events.addEvent(juce::MidiMessage::noteOn(1, n.note, (juce::uint8) n.velocity), on);
            p.events.addEvent(juce::MidiMessage::noteOff(1, n.note), off);
            // lengthSeconds ends at the latest note-off, which can belong to a slide rather than
            // to the last step.
            p.lengthSeconds = std::max(p.lengthSeconds, off);
        }
    // Sorting puts the events in time order first; updateMatchedPairs then links each note-on to
    // the note-off that follows it.
    p.events.sort();
    p.events.updateMatchedPairs();
}

// The two velocity levels of the acid lines.
constexpr int accent = 127, normal = 88;
} // namespace

juce::StringArray phraseNames() { return { "acid", "house", "sub", "split" }; }

bool makePhrase(const juce::String& name, int bars, Phrase& out)
{
    // out is reset first, so an unknown name leaves a default Phrase and returns false.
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
        // 32 sixteenths make the two bars of 4/4 that this line spans.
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
        // Each note is held 14 or 15 of a bar's 16 sixteenths, leaving a gap before the next; the
        // pattern spans four bars, so fewer bars still play one whole cycle.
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
        // Both lines share one 16-sixteenth bar, so every bar repeats the same figure.
        addNotes(out, line, 16, bars);
        return true;
    }
    return false;
}

namespace
{
// Reads a variable-length quantity of at most four bytes.
bool readVarLength(const juce::uint8* data, size_t size, size_t& at, juce::uint32& value)
{
    // Each byte adds seven bits, most significant first, and a clear top bit ends the value: 0x81
    // 0x00 gives 128, 0x7f gives 127. at moves past every byte read, also when reading fails.
    value = 0;
    for (int i = 0; i < 4; ++i)
    {
        if (at >= size)
            return false;
        const auto byte = data[at++];
        value = (value << 7) | (byte & 0x7fu);
        if ((byte & 0x80) == 0)
            return true;
    }
    return false;
}

// Why one track chunk is not well-formed, or nothing when it is. `offset` is
// where the chunk's data starts in the file, for the message.
juce::String trackFault(const juce::uint8* data, size_t size, size_t offset)
{
    const auto at = [offset](size_t i) { return " at byte " + juce::String((juce::int64) (offset + i)); };
    // running holds the last channel status so a data byte at an event's start reuses it; it
    // starts at 0 so a first event that begins with data is refused.
    juce::uint8 running = 0;
    size_t i = 0;
    while (i < size)
    {
        juce::uint32 delta = 0, length = 0;
        // A delta time must be followed by at least one byte of event.
        if (!readVarLength(data, size, i, delta) || i >= size)
            return "an event is cut off" + at(i);
        juce::uint8 status = data[i];
        if (status < 0x80)
        {
            if (running == 0)
                return "a data byte has no status byte" + at(i);
            status = running;
        }
        else
            ++i;

        if (status < 0xf0)
        {
            running = status;
            // Program change and channel pressure (0xc0..0xdf) carry one data byte, the rest two:
            // 0xc5 & 0xe0 is 0xc0, so one; 0x93 & 0xe0 is 0x80, so two.
            const size_t bytes = (status & 0xe0) == 0xc0 ? 1 : 2;
            if (size - i < bytes)
                return "an event is cut off" + at(i);
            for (size_t k = 0; k < bytes; ++k)
                if (data[i + k] >= 0x80)
                    return "a MIDI message has a bad data byte" + at(i + k);
            i += bytes;
            continue;
        }
        // Only meta events and the two system-exclusive forms are accepted here; other status
        // bytes from 0xf0 up are refused.
        if (status != 0xff && status != 0xf0 && status != 0xf7)
            return "a file cannot hold the event 0x" + juce::String::toHexString((int) status) + at(i - 1);
        const bool meta = status == 0xff;
        // A meta event has a type byte before its length; a system-exclusive event goes straight
        // to its length.
        const auto metaType = meta && i < size ? data[i++] : 0;
        if (!readVarLength(data, size, i, length) || size - i < length)
            return "an event is cut off" + at(i);
        i += length;
        // End of track (meta type 0x2f) has to close the chunk exactly; a chunk that runs out
        // without it reaches the message below.
        if (meta && metaType == 0x2f)
            return i == size ? juce::String() : "events follow the end-of-track event" + at(i);
    }
    return "no end-of-track event (the file may be cut short)";
}

// Why the bytes are not a standard MIDI file the renderer can play fully, or
// nothing when they are.
juce::String midiFileFault(const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const juce::uint8*>(bytes.getData());
    const size_t size = bytes.getSize();
    // Reads n bytes big-endian from at; each call asks only for bytes already known to lie within
    // size.
    const auto word = [data](size_t at, int n) {
        juce::uint32 v = 0;
        for (int k = 0; k < n; ++k)
            v = (v << 8) | data[at + (size_t) k];
        return v;
    };
    // 14 bytes is the smallest header: the tag, a four-byte length and three two-byte fields.
    if (size < 14 || std::memcmp(data, "MThd", 4) != 0)
        return "it is not a standard MIDI file (no MThd header)";
    const auto headerLength = word(4, 4);
    // The declared length must cover the six bytes read below and fit after the eight-byte prefix;
    // size is at least 14 here, so size - 8 cannot wrap.
    if (headerLength < 6 || headerLength > size - 8)
        return "its header is damaged";
    const auto format = word(8, 2), tracks = word(10, 2), division = word(12, 2);
    if (format > 2)
        return "it has the unknown format " + juce::String((int) format);
    if (tracks == 0)
        return "it holds no tracks";
    if (division == 0)
        return "its time division is 0";
    // Chunks start after the header, so a header longer than six bytes is stepped over.
    size_t at = 8 + headerLength;
    for (juce::uint32 t = 1; t <= tracks; ++t)
    {
        const auto which = "track " + juce::String((int) t) + " of " + juce::String((int) tracks);
        // at never passes size, as each chunk's length is checked to fit before at moves past it,
        // so size - at cannot wrap.
        if (size - at < 8)
            return which + " is missing (the file is cut short)";
        // Each declared track takes one chunk; a chunk with another tag is counted and stepped
        // over without its content being checked.
        const bool isTrack = std::memcmp(data + at, "MTrk", 4) == 0;
        const auto length = word(at + 4, 4);
        at += 8;
        if (length > size - at)
            return which + " is cut short: it declares " + juce::String((juce::int64) length) + " bytes, "
                   + juce::String((juce::int64) (size - at)) + " follow";
        if (isTrack)
            if (const auto fault = trackFault(data + at, length, at); fault.isNotEmpty())
                return which + ": " + fault;
        at += length;
    }
    // Bytes after the declared tracks are refused.
    if (at != size)
        return "it has " + juce::String((juce::int64) (size - at)) + " bytes after its last track";
    return {};
}
} // namespace

bool readMidiFile(const juce::File& file, Phrase& out, juce::String& error)
{
    out = {};
    const auto path = file.getFullPathName();
    if (!file.exists())
    {
        error = "no MIDI file " + path;
        return false;
    }
    if (file.isDirectory())
    {
        error = path + " is a folder, not a MIDI file";
        return false;
    }
    // A standard MIDI file is small; the framework's reader stops at 200 MB.
    constexpr juce::int64 maxBytes = 16 * 1024 * 1024;
    if (file.getSize() > maxBytes)
    {
        error = "the MIDI file " + path + " is larger than 16 MB";
        return false;
    }
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
    {
        error = "cannot read the MIDI file " + path;
        return false;
    }
    // The byte checks run before the framework's reader so a broken file gets a message naming the
    // track and byte.
    if (const auto fault = midiFileFault(bytes); fault.isNotEmpty())
    {
        error = "cannot use the MIDI file " + path + ": " + fault;
        return false;
    }
    // The stream reads the block without copying it, so bytes has to outlive readFrom.
    juce::MemoryInputStream stream(bytes, false);
    juce::MidiFile midi;
    if (!midi.readFrom(stream))
    {
        error = "cannot use the MIDI file " + path + ": it is not a standard MIDI file";
        return false;
    }
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents(tempos);
    out.bpm = 120.0;
    // Only the first tempo event counts: 0.5 s per quarter note gives 60 / 0.5 = 120 bpm.
    if (tempos.getNumEvents() > 0)
        out.bpm = 60.0 / tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote();
    // Tempos are found while times are still in ticks; after this every time stamp is in seconds.
    midi.convertTimestampTicksToSeconds();
    bool hasNotes = false;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (auto* e : *midi.getTrack(t))
            if (e->message.isNoteOnOrOff() || e->message.isController() || e->message.isPitchWheel())
            {
                // Only a note-on counts, so a file of note-offs and controllers holds no notes.
                hasNotes = hasNotes || e->message.isNoteOn();
                out.events.addEvent(e->message);
                out.lengthSeconds = std::max(out.lengthSeconds, e->message.getTimeStamp());
            }
    if (!hasNotes)
    {
        error = "cannot use the MIDI file " + path + ": it holds no notes";
        return false;
    }
    out.events.sort();
    out.events.updateMatchedPairs();
    // A tempo outside 20..999 bpm or not finite falls back to 120; the events keep their times in
    // seconds, so only the play head's tempo changes.
    if (!std::isfinite(out.bpm) || out.bpm < 20.0 || out.bpm > 999.0)
        out.bpm = 120.0;
    return true;
}
} // namespace qvp::render
