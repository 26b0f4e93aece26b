#pragma once

// Counts heap allocations made by the calling thread while one of these lives. A test executable
// that uses it links tests/common/AllocationCounter.cpp, which replaces the global allocation
// functions of that executable.

namespace prt_test {

class AllocationCounter
{
public:
    AllocationCounter();
    ~AllocationCounter();
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;
    long count() const;
};

} // namespace prt_test
