#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qvp
{

// Single-producer, single-consumer ring of on-screen keyboard notes: the
// editor's keyboard pushes on the message thread, the audio callback drains
// it once per block. One slot always stays free, so at most 255 items wait.
// A note-on is refused while fewer than `offReserve` slots are free, so the
// note-offs for the notes it did accept always find room, even when the audio
// callback stops draining for a while (at most 128 notes can be held).
class UiNoteQueue
{
  public:
    struct Item
    {
        bool on = false;
        int32_t note = 0;
        int32_t velocity = 0;
    };

    static constexpr int32_t capacity = 256;
    static constexpr int32_t offReserve = 128;

    // Producer side. Returns false (and drops the item) when the ring is full,
    // or for a note-on when the room kept for note-offs would be used.
    bool push(const Item& item) noexcept
    {
        const auto write = writeIndex.load(std::memory_order_relaxed);
        const auto read = readIndex.load(std::memory_order_acquire);
        auto free = read - write;
        if (free <= 0)
            free += capacity;
        if (free < (item.on ? offReserve : 2))
            return false;

        items[(size_t)write] = item;
        writeIndex.store(write + 1 == capacity ? 0 : write + 1, std::memory_order_release);
        return true;
    }

    int32_t numReady() const noexcept
    {
        const auto ready =
            writeIndex.load(std::memory_order_acquire) - readIndex.load(std::memory_order_relaxed);
        return ready >= 0 ? ready : ready + capacity;
    }

    // Consumer side: hands every ready item, oldest first, to `use`, then
    // frees their slots in one store.
    template <typename Use> int32_t drain(Use&& use) noexcept
    {
        const auto read = readIndex.load(std::memory_order_relaxed);
        auto ready = writeIndex.load(std::memory_order_acquire) - read;
        if (ready < 0)
            ready += capacity;

        for (int32_t i = 0; i < ready; ++i)
            use(static_cast<const Item&>(items[(size_t)((read + i) & (capacity - 1))]));

        if (ready > 0)
            readIndex.store((read + ready) & (capacity - 1), std::memory_order_release);
        return ready;
    }

    // Consumer side: drops every ready item.
    int32_t discard() noexcept
    {
        return drain([](const Item&) {});
    }

  private:
    static_assert((capacity & (capacity - 1)) == 0, "the ring index wraps with a mask");

    std::atomic<int32_t> readIndex{0};
    std::atomic<int32_t> writeIndex{0};
    std::array<Item, (size_t)capacity> items{};
};

} // namespace qvp
