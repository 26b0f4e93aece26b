// Counts heap allocations made by the current thread while armed (global operator new is
// replaced in this test executable).
#pragma once

namespace zeftest {

class AllocationCounter {
public:
    AllocationCounter();
    ~AllocationCounter();
    long count() const;
};

}  // namespace zeftest
