/*
 * Replaces four pthread and semaphore functions with wrappers that note the call in a per-thread
 * count and then forward to the next definition of the same name. The count moves while the
 * thread's flag is armed, which the constructor does after zeroing the count and the destructor
 * undoes. Under ThreadSanitizer the wrappers are left out, and the class reports a count of 0 and
 * that it is unavailable.
 */
#include "LockCounter.h"

#if defined(__SANITIZE_THREAD__)
#define PRT_LOCK_COUNTER 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PRT_LOCK_COUNTER 0
#endif
#endif
#ifndef PRT_LOCK_COUNTER
#define PRT_LOCK_COUNTER 1
#endif

#if PRT_LOCK_COUNTER
#include <atomic>

#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

namespace
{
thread_local bool t_armed = false;
thread_local long t_count = 0;

inline void note()
{
    if (t_armed)
        ++t_count;
}

// The next definition of `name`; a constant-initialised atomic, so no guard (which could lock)
// protects it.
template <typename F>
F real(std::atomic<F>& slot, const char* name)
{
    F f = slot.load(std::memory_order_acquire);
    if (f == nullptr) {
        // RTLD_NEXT skips this executable's own definition; an ordinary lookup could find the
        // wrapper again and recurse without end. Threads that race here look up the same function
        // and store the same pointer.
        f = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
        slot.store(f, std::memory_order_release);
    }
    return f;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using SemFn = int (*)(sem_t*);
std::atomic<MutexFn> g_mutexLock{nullptr};
std::atomic<RwFn> g_readLock{nullptr};
std::atomic<RwFn> g_writeLock{nullptr};
std::atomic<SemFn> g_semWait{nullptr};
} // namespace

extern "C" {
int pthread_mutex_lock(pthread_mutex_t* m)
{
    // Counted before forwarding, so a lock that blocks or fails counts too.
    note();
    return real(g_mutexLock, "pthread_mutex_lock")(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
    note();
    return real(g_readLock, "pthread_rwlock_rdlock")(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
    note();
    return real(g_writeLock, "pthread_rwlock_wrlock")(l);
}
int sem_wait(sem_t* s)
{
    note();
    return real(g_semWait, "sem_wait")(s);
}
}
#endif

namespace prt_test {

#if PRT_LOCK_COUNTER
LockCounter::LockCounter()
{
    t_count = 0;
    t_armed = true;
}
LockCounter::~LockCounter() { t_armed = false; }
long LockCounter::count() const { return t_count; }
bool LockCounter::available() { return true; }
#else
LockCounter::LockCounter() = default;
LockCounter::~LockCounter() = default;
long LockCounter::count() const { return 0; }
bool LockCounter::available() { return false; }
#endif

} // namespace prt_test
