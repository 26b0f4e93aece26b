// Every form of the global allocation functions is replaced, so whatever new hands out the
// matching delete frees.
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// One flag and one count per thread, so allocations on other threads do not disturb a measurement.
// Both start from constants, which lets operator new use them before main without any
// initialisation code.
thread_local bool t_armed = false;
thread_local long t_count = 0;

void* allocate(std::size_t n)
{
    if (t_armed)
        ++t_count;
    // new must return a non-null pointer even for size 0, whereas malloc(0) may return null.
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void* allocateAligned(std::size_t n, std::align_val_t alignment)
{
    if (t_armed)
        ++t_count;
    const auto a = static_cast<std::size_t>(alignment);
    // aligned_alloc wants a size that is a multiple of the alignment, so n is rounded up: 20 bytes
    // at alignment 16 become (20 + 15) / 16 * 16 = 32.
    void* p = std::aligned_alloc(a, ((n == 0 ? 1 : n) + a - 1) / a * a);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept
{
    try {
        // The array form forwards here, so a nothrow allocation is counted once.
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void* operator new(std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocateAligned(n, a); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace prt_test {

AllocationCounter::AllocationCounter()
{
    // Counters on one thread must not overlap: a second one would restart the shared count and
    // disarm it when it ends.
    t_count = 0;
    t_armed = true;
}
AllocationCounter::~AllocationCounter() { t_armed = false; }
long AllocationCounter::count() const { return t_count; }

} // namespace prt_test
