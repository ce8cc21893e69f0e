#pragma once

namespace qvp::test
{

// Counts heap allocations made while an instance is alive. The engine test
// binary replaces the global operator new (AllocationTest.cpp) so that any
// allocation on the audio path shows up here.
class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    long count() const;

private:
    long start;
};

} // namespace qvp::test
