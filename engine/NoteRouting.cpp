// How notes and controllers reach the three monophonic parts.
#include "engine/Engine.h"

namespace qvp
{

// Modes 1 and 2 split at splitNote: with 48, note 47 goes to mode 1 and note 48 to mode 2. Modes 3
// to 5 compare the zero-based channel with keys − 3, so mode 3 takes MIDI channel 1.
bool Engine::partAdmits(int part, int note, int channel) const noexcept
{
    switch (params.parts[part].keys)
    {
        case 0:
            return true;
        case 1:
            return note < params.splitNote;
        case 2:
            return note >= params.splitNote;
        default:
            return channel == params.parts[part].keys - 3;
    }
}

int Engine::followedChannel(int part) const noexcept
{
    const int keys = params.parts[part].keys;
    // Parts in a channel mode follow their own channel's bend and wheel; the rest follow whichever
    // channel last sent one.
    return keys >= 3 ? keys - 3 : controllerChannel;
}

void Engine::handle(const MidiEvent& event) noexcept
{
    const int status = event.status;
    // Only channel-voice messages pass; data bytes are masked to seven bits.
    if (status < 0x80 || status > 0xEF)
        return;
    leaveIdle();
    const int channel = status & 0x0F;
    const int d1 = event.data1 & 0x7F;
    const int d2 = event.data2 & 0x7F;
    switch (status & 0xF0)
    {
        case 0x80:
            noteOff(channel, d1);
            break;
        case 0x90:
            if (d2 > 0)
                noteOn(channel, d1, d2);
            else
                noteOff(channel, d1);
            break;
        case 0xB0:
            controller(channel, d1, d2);
            break;
        case 0xE0:
            // 14-bit bend with d1 as the low seven bits, centred at 8192: 0/0 gives −1, 0/64 gives
            // 0, 127/127 gives 8191/8192.
            channels[channel].bend = (d1 + 128 * d2 - 8192) / 8192.0;
            controllerChannel = channel;
            updateControllers();
            break;
        default:
            break; // pressure and program change
    }
}

void Engine::noteOn(int channel, int note, int velocity) noexcept
{
    const int32_t key = NoteList::makeKey(channel, note);
    for (int p = 0; p < numParts; ++p)
    {
        if (!params.parts[p].on || !partAdmits(p, note, channel))
            continue;
        // A re-pressed key is taken out of both lists first so it appears once, at the newest end;
        // legato is judged after that, so repeating a lone key retriggers.
        sustained[p].remove(key);
        held[p].remove(key);
        const bool legato = !held[p].empty();
        const int32_t dropped = held[p].push(key);
        // A key pushed out of a full held list is dropped from the pedal list too, so pedal-up
        // cannot release it.
        if (dropped >= 0)
            sustained[p].remove(dropped);
        lastVelocity[p] = velocity;
        voiceOn(p, note, velocity, legato);
    }
}

void Engine::noteOff(int channel, int note) noexcept
{
    const int32_t key = NoteList::makeKey(channel, note);
    for (int p = 0; p < numParts; ++p)
    {
        if (!held[p].contains(key))
            continue;
        // With the pedal down the key stays held and moves to the newest end of the pedal list;
        // pedalUp releases it later.
        if (channels[channel].sustain)
        {
            sustained[p].remove(key);
            sustained[p].push(key);
            continue;
        }
        releaseKey(p, key);
    }
}

void Engine::releaseKey(int part, int32_t key) noexcept
{
    NoteList& list = held[part];
    const int index = list.indexOf(key);
    if (index < 0)
        return;
    // Releasing the sounding key moves the part to the newest remaining key; releasing an older
    // one changes nothing audible, and the last key releases the part.
    const bool wasNewest = index == list.count - 1;
    list.removeAt(index);
    if (list.empty())
        releasePart(part);
    else if (wasNewest)
        setPartTarget(part, NoteList::noteOf(list.newest()));
}

void Engine::controller(int channel, int number, int value) noexcept
{
    switch (number)
    {
        case 1:
            channels[channel].mod = value / 127.0;
            controllerChannel = channel;
            updateControllers();
            break;
        case 64:
            if (value >= 64)
                channels[channel].sustain = true;
            else
                pedalUp(channel);
            break;
        case 120:
            allNotesOff(true, channel);
            break;
        case 121:
            channels[channel].bend = 0.0;
            channels[channel].mod = 0.0;
            pedalUp(channel);
            updateControllers();
            break;
        case 123:
            allNotesOff(false, channel);
            break;
        default:
            break;
    }
}

void Engine::updateControllers() noexcept
{
    for (int p = 0; p < numParts; ++p)
    {
        const ChannelControllers& c = channels[followedChannel(p)];
        bendSmooth[p].target = c.bend * params.bendRange;
        // Full wheel with wheelToCutoff 0.5 gives a target of 2; full bend with bendRange 2 gives
        // 2 semitones.
        modSmooth[p].target = c.mod * params.wheelToCutoff * 4.0;
        // When idleLast is set the smoothers jump to their targets instead of gliding.
        if (idleLast)
        {
            bendSmooth[p].snap();
            modSmooth[p].snap();
        }
    }
}

void Engine::pedalUp(int channel) noexcept
{
    channels[channel].sustain = false;
    for (int p = 0; p < numParts; ++p)
    {
        NoteList& list = sustained[p];
        // Walks backwards so the shift in removeAt does not skip the next entry.
        for (int i = list.count - 1; i >= 0; --i)
        {
            const int32_t key = list.keys[i];
            if (NoteList::channelOf(key) != channel)
                continue;
            list.removeAt(i);
            releaseKey(p, key);
        }
    }
}

void Engine::allNotesOff(bool hard, int channel) noexcept
{
    for (int p = 0; p < numParts; ++p)
    {
        const int keys = params.parts[p].keys;
        // Parts bound to another channel are skipped; all-keys and split parts respond to any
        // channel.
        if (keys >= 3 && keys - 3 != channel)
            continue;
        NoteList& list = held[p];
        for (int i = list.count - 1; i >= 0; --i)
            if (NoteList::channelOf(list.keys[i]) == channel)
                list.removeAt(i);
        for (int i = sustained[p].count - 1; i >= 0; --i)
            if (NoteList::channelOf(sustained[p].keys[i]) == channel)
                sustained[p].removeAt(i);
        // Keys from other channels may remain, and the part then moves to the newest of them.
        if (!list.empty())
            setPartTarget(p, NoteList::noteOf(list.newest()));
        else
            releasePart(p);
        // A hard stop also drops keys of every channel and silences voice, decimators and tail;
        // the shared delay and reverb are cleared once, after the loop.
        if (hard)
        {
            list.clear();
            sustained[p].clear();
            resetPartVoice(p);
            clearPartDecimators(p);
            tailCountdown[p] = 0;
        }
    }
    if (hard)
        clearDelayAndReverb();
    channels[channel].sustain = false;
}

} // namespace qvp
