#pragma once

// Counts the locks and waits the calling thread takes while one of these lives: mutexes (also
// those under std::mutex and juce::CriticalSection), read-write locks and semaphore
// waits. A test executable that uses it links tests/common/LockCounter.cpp, which
// interposes those pthread functions in that executable. Under ThreadSanitizer, which
// intercepts the same functions, counting is unavailable (available() says so).

namespace prt_test {

class LockCounter
{
public:
    LockCounter();
    ~LockCounter();
    LockCounter(const LockCounter&) = delete;
    LockCounter& operator=(const LockCounter&) = delete;
    long count() const;
    static bool available();
};

} // namespace prt_test
