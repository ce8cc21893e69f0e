/*
 * Replaces the global operator new and delete of this test binary with malloc, aligned_alloc and
 * free, and counts allocations while at least one AllocationCounter is alive. A counter records
 * the running total when it is built and reports the difference, so overlapping counters each see
 * only what came after they began. The first test drives a prepared engine through notes,
 * controllers, quality changes and a reset under a counter and expects zero. The second checks
 * that the counter does see an ordinary heap allocation, so the zero in the first cannot come from
 * counting being switched off.
 */
#include "AllocationCounter.h"
#include "EngineHarness.h"

#include <gtest/gtest.h>
#include <atomic>
#include <cstdlib>
#include <new>

// Global allocation functions for this test binary: plain malloc/free with a
// counter that AllocationCounter switches on.
namespace
{
// Never reset; counters work with differences from their own starting snapshot.
std::atomic<long> allocations{0};
// A nesting count, not a flag: counting stays on until the last live counter is destroyed.
std::atomic<int> counting{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed) > 0)
        allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null; asking for one byte keeps a zero-size new from being mistaken for
    // a failure and throwing bad_alloc.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (counting.load(std::memory_order_relaxed) > 0)
        allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 100 bytes at alignment 64 gives (100 + 63) / 64 * 64 = 128. A zero size rounds to 0 and is
    // asked for as one alignment unit instead.
    const std::size_t rounded = (size + a - 1) / a * a;
    if (void* p = std::aligned_alloc(a, rounded == 0 ? a : rounded))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow form turns the bad_alloc of allocate into a null return; it still counts the
// attempt.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
// Forwards to the nothrow single-object form above, so each array request is counted once.
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateAligned(size, a); }
// Each delete form ends in free, matching both malloc and aligned_alloc; the size and alignment
// arguments are ignored, and frees are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace qvp::test
{
// The snapshot is taken before counting is switched on.
AllocationCounter::AllocationCounter() : start(allocations.load())
{
    counting.fetch_add(1);
}
AllocationCounter::~AllocationCounter()
{
    counting.fetch_sub(1);
}
long AllocationCounter::count() const
{
    return allocations.load() - start;
}
} // namespace qvp::test

namespace
{
// The harness and the event list are built before the counter, so their allocations are not
// counted. Each block sets a distortion type cycling 0 to 3, a cutoff rising by 50 Hz, and one of
// the nine events in turn, then renders two 128-sample halves at offsets 0 and 128.
TEST(EngineAllocation, AudioThreadOperationsNeverAllocateAfterPreparation)
{
    qvp::test::EngineHarness h(48000.0, 1, 256);
    h.params.acid.dist = 0.5;
    h.params.acid.filterFm = 0.3;
    h.params.acid.subOsc = 0.5;
    float left[256], right[256];
    // In MIDI terms: two note-ons, sustain pedal on, a note-off, pitch bend, mod wheel, sustain
    // off, all notes off (CC 123) and all sound off (CC 120).
    std::vector<qvp::MidiEvent> events = {{0, 0x90, 45, 120, 0}, {0, 0x90, 48, 60, 0}, {0, 0xB0, 64, 127, 0},
                                          {0, 0x80, 45, 0, 0},   {0, 0xE0, 0, 90, 0},  {0, 0xB0, 1, 64, 0},
                                          {0, 0xB0, 64, 0, 0},   {0, 0xB0, 123, 0, 0}, {0, 0xB0, 120, 0, 0}};

    const qvp::test::AllocationCounter counter;
    for (int block = 0; block < 40; ++block)
    {
        h.params.acid.distType = block % 4;
        h.params.acid.cutoff = 200.0 + 50.0 * block;
        h.engine.setParams(h.params);
        h.engine.handle(events[static_cast<size_t>(block) % events.size()]);
        if (block == 10)
            h.engine.pendingQuality = 2;
        if (block == 20)
            h.engine.applyQuality(0);
        if (block == 30)
            h.engine.reset();
        h.engine.render(left, right, 128, 0);
        h.engine.render(left + 128, right + 128, 128, 128);
    }
    EXPECT_EQ(counter.count(), 0);
}

// Guards the test above: an ordinary heap allocation under a live counter must raise the count.
TEST(EngineAllocation, CounterSeesAllocations)
{
    const qvp::test::AllocationCounter counter;
    auto* p = new std::vector<int>(100);
    delete p;
    EXPECT_GE(counter.count(), 1);
}
} // namespace
