/*
 * Replaces the global operator new and delete with malloc and free, and counts the calls to new
 * that a thread makes while an AllocationCounter is alive on it.
 */
#include "alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local bool t_armed = false;
thread_local long t_count = 0;

void* allocate(std::size_t n) {
    // Counted before the attempt, so a failed allocation counts too; direct malloc calls do not.
    if (t_armed) ++t_count;
    // malloc(0) may return null, which would be taken for exhaustion below.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

// Every unaligned form is replaced, so that whatever new hands out the matching delete frees.
void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace zeftest {

AllocationCounter::AllocationCounter() {
    // The count belongs to the thread, so counters on one thread must not overlap: a nested one
    // restarts it and disarms the outer.
    t_count = 0;
    t_armed = true;
}
AllocationCounter::~AllocationCounter() { t_armed = false; }
long AllocationCounter::count() const { return t_count; }

}  // namespace zeftest
