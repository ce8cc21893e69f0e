#pragma once

#include <cstdint>

namespace qvp
{

// Keys held (or held by the pedal) for one monophonic part, oldest first.
// A key is channel * 256 + note; the newest key is the sounding one.
struct NoteList
{
    static constexpr int capacity = 32;

    int32_t keys[capacity] = {};
    int32_t count = 0;

    static int32_t makeKey(int channel, int note) noexcept { return channel * 256 + note; }
    static int noteOf(int32_t key) noexcept { return key & 0xFF; }
    static int channelOf(int32_t key) noexcept { return key >> 8; }

    bool empty() const noexcept { return count == 0; }
    int32_t newest() const noexcept { return keys[count - 1]; }
    void clear() noexcept { count = 0; }

    int indexOf(int32_t key) const noexcept
    {
        for (int i = 0; i < count; ++i)
            if (keys[i] == key)
                return i;
        return -1;
    }
    bool contains(int32_t key) const noexcept { return indexOf(key) >= 0; }

    void removeAt(int index) noexcept
    {
        for (int i = index + 1; i < count; ++i)
            keys[i - 1] = keys[i];
        --count;
    }

    bool remove(int32_t key) noexcept
    {
        const int i = indexOf(key);
        if (i < 0)
            return false;
        removeAt(i);
        return true;
    }

    // Appends a key; a full list first drops its oldest key, which is
    // returned so the caller can forget it elsewhere too (-1 when none).
    int32_t push(int32_t key) noexcept
    {
        int32_t dropped = -1;
        if (count == capacity)
        {
            dropped = keys[0];
            removeAt(0);
        }
        keys[count++] = key;
        return dropped;
    }
};

// Controller state of one MIDI channel.
struct ChannelControllers
{
    bool sustain = false;
    double bend = 0.0; // -1..+1
    double mod = 0.0;  // 0..1
};

} // namespace qvp
