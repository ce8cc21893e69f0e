/*
 * Counts heap allocations and mutex locks on one thread by replacing every global operator new and
 * delete and by interposing pthread_mutex_lock and pthread_mutex_trylock. Each hook bumps a
 * thread_local counter only while that thread's watching flag is set, then does the real work:
 * malloc, aligned_alloc or free for memory, and the libc functions found through dlsym for locks.
 * A RealtimeWatch zeroes the counters and raises the flag on the thread that builds it, and lowers
 * the flag when it is destroyed, so it counts only what that thread does while it is alive.
 */
#include "AllocationHooks.h"

#include <cstdlib>
#include <dlfcn.h>
#include <new>
#include <pthread.h>

namespace
{
// thread_local, so allocations and locks on other threads, such as a test runner's, never touch
// the watched thread's counts.
thread_local bool watching = false;
thread_local long allocationCount = 0;
thread_local long lockCount = 0;

using MutexFunction = int (*)(pthread_mutex_t*);
MutexFunction realLock = nullptr;
MutexFunction realTryLock = nullptr;

// Resolved before main (or at the first lock, whichever comes first), while
// the process is still single-threaded.
__attribute__((constructor)) void resolveMutexFunctions()
{
    // RTLD_NEXT finds the next definition after this object, the library's own, rather than the
    // interposed one below.
    realLock = reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    realTryLock = reinterpret_cast<MutexFunction>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
}

void* allocate(std::size_t size)
{
    if (watching)
        ++allocationCount;
    // A request for zero bytes asks malloc for one, so each call yields a distinct non-null
    // pointer or throws.
    if (auto* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (watching)
        ++allocationCount;
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so the size is rounded up:
    // 10 bytes at 16 becomes 16, and 33 at 32 becomes 64.
    if (auto* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
} // namespace

RealtimeWatch::RealtimeWatch()
{
    // The counters are zeroed before the flag is raised, so nothing counted earlier on this thread
    // carries over.
    allocationCount = 0;
    lockCount = 0;
    watching = true;
}

RealtimeWatch::~RealtimeWatch()
{
    watching = false;
}
long RealtimeWatch::allocations() const
{
    return allocationCount;
}
long RealtimeWatch::locks() const
{
    return lockCount;
}

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the bad_alloc from allocate into a null result.
    try
    {
        return allocate(size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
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
void* operator new(std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a)
{
    return allocateAligned(size, a);
}
void operator delete(void* p) noexcept
{
    // Memory from malloc and from aligned_alloc is released with free alike, so every delete form
    // ends here.
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (watching)
        ++lockCount;
    // A lock taken before the constructor function has run would otherwise call through a null
    // pointer.
    if (realLock == nullptr)
        resolveMutexFunctions();
    return realLock(mutex);
}

extern "C" int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    if (watching)
        ++lockCount;
    if (realTryLock == nullptr)
        resolveMutexFunctions();
    return realTryLock(mutex);
}
