#pragma once

// Counts heap allocations and mutex locks made by the calling thread while a
// RealtimeWatch is alive. The replaced global operator new and the
// interposed pthread_mutex_lock live in AllocationHooks.cpp.
class RealtimeWatch
{
  public:
    RealtimeWatch();
    ~RealtimeWatch();

    long allocations() const;
    long locks() const;

    RealtimeWatch(const RealtimeWatch&) = delete;
    RealtimeWatch& operator=(const RealtimeWatch&) = delete;
};
