#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qvp
{

// Values the audio callback publishes after each processed block for the
// editor. One writer (the audio thread); every field is its own lock-free
// word accessed without ordering, so a reader may see fields of two
// consecutive blocks together.
struct Meters
{
    // Largest absolute output sample since the editor last took it (the
    // editor exchanges it with 0).
    std::atomic<float> peakL{0.0f};
    std::atomic<float> peakR{0.0f};
    std::array<std::atomic<float>, 3> partLevel{}; // acid, bass, sub
    std::atomic<float> limiterGainDb{0.0f};        // 0 or negative
    std::atomic<float> glueReductionDb{0.0f};      // 0 or positive
    std::atomic<float> acidCutoffHz{0.0f};
    std::atomic<bool> acidAccentLamp{false};
    std::atomic<bool> acidSlideLamp{false};
    std::atomic<int32_t> voiceActivity{0}; // bit 1 acid, 2 bass, 4 sub

    static_assert(std::atomic<float>::is_always_lock_free, "meters must be lock-free");
    static_assert(std::atomic<bool>::is_always_lock_free, "lamps must be lock-free");
    static_assert(std::atomic<int32_t>::is_always_lock_free, "activity bits must be lock-free");
};

// One voice's latest output samples for the editor's low-end view. The audio
// thread stores a slice's samples, then publishes the grown count with
// release; a reader loads the count with acquire and reads the samples just
// before it (a sample may be overwritten while it is read, which the display
// tolerates).
struct PartScope
{
    static constexpr uint32_t size = 16384;
    static constexpr uint32_t mask = size - 1;

    std::array<std::atomic<float>, size> ring{};
    std::atomic<uint64_t> writeCount{0};

    static_assert(std::atomic<uint64_t>::is_always_lock_free, "scope count must be lock-free");

    void append(const float* samples, int count) noexcept
    {
        const auto w = writeCount.load(std::memory_order_relaxed);
        for (int i = 0; i < count; ++i)
            ring[(size_t)((w + (uint64_t)i) & mask)].store(samples[i], std::memory_order_relaxed);
        writeCount.store(w + (uint64_t)count, std::memory_order_release);
    }
};

} // namespace qvp
