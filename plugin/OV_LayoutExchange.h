#pragma once

// Hands immutable layout sets from the threads that change the layout (message thread, host
// thread) to the audio thread without a lock on the audio side.
//
// - Writers build a complete set and publish it in one atomic exchange of the current pointer;
//   the later of two concurrent publications wins.
// - The single reader (the audio thread) takes the current set once per block with acquire()
//   and may use it until its next acquire() or release(). It never waits for a writer and never
//   frees memory: a replaced set goes to the writers' retired list and is deleted there as soon
//   as the reader is no longer using it (checked at every publication and by collectRetired()).
//
// Reclamation is a hazard pointer with one slot: the reader announces the pointer it is about to
// use and re-reads the current pointer to confirm it is still published; a writer deletes a
// retired set only when the announced pointer is another one. All atomics are sequentially
// consistent, which the announce / re-check pairing relies on.
//
// Free of JUCE, so the thread checker build can test it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace OV
{
// The per-input settings of the audio path: per patch input the reordered host channel that
// feeds it, on (1) or off (0), linear gain and low-pass cutoff in Hz (0 or less: none).
struct LayoutSet
{
    std::vector<std::int32_t> routing;
    std::vector<std::int32_t> states;
    std::vector<float> gains;
    std::vector<float> highCutFrequency;
    // Numbers the published sets, so the audio path can tell a new one from an old one whose
    // memory was reused.
    std::uint64_t generation = 0;
};

template <typename Set>
class LayoutExchange
{
public:
    // Starts with an empty set, so the reader always gets a valid one.
    LayoutExchange() : current(new Set()) {}

    ~LayoutExchange()
    {
        delete current.load();
        for (const Set* set : retired)
            delete set;
    }

    LayoutExchange(const LayoutExchange&) = delete;
    LayoutExchange& operator=(const LayoutExchange&) = delete;

    // Writer side (any thread but the audio thread). Takes ownership of `set`; null is ignored.
    void publish(std::unique_ptr<const Set> set)
    {
        if (set == nullptr)
            return;
        std::lock_guard<std::mutex> lock(writerMutex);
        const Set* old = current.exchange(set.release());
        retired.push_back(old);
        collectLocked();
    }

    // Writer side: deletes the retired sets the reader no longer uses. Returns how many remain.
    std::size_t collectRetired()
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        collectLocked();
        return retired.size();
    }

    // Reader side (the one audio thread): the current set, valid until the next acquire() or
    // release(). Lock-free; loops only while writers keep publishing between its two loads.
    const Set& acquire() noexcept
    {
        const Set* set = current.load();
        for (;;) {
            hazard.store(set);
            const Set* again = current.load();
            if (again == set)
                return *set;
            set = again;
        }
    }

    // Reader side: the reader holds no set any more (optional; acquire() replaces the hold).
    void release() noexcept { hazard.store(nullptr); }

    // Writer side: a copy of the current set, for code that shows or saves the layout.
    Set copyCurrent() const
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        return *current.load();
    }

    // How many replaced sets wait for deletion (tests).
    std::size_t retiredCount() const
    {
        std::lock_guard<std::mutex> lock(writerMutex);
        return retired.size();
    }

private:
    void collectLocked()
    {
        const Set* inUse = hazard.load();
        std::size_t kept = 0;
        for (const Set* set : retired) {
            if (set == inUse)
                retired[kept++] = set;
            else
                delete set;
        }
        retired.resize(kept);
    }

    std::atomic<const Set*> current;
    std::atomic<const Set*> hazard{nullptr};
    mutable std::mutex writerMutex;
    std::vector<const Set*> retired; // guarded by writerMutex
    static_assert(std::atomic<const Set*>::is_always_lock_free, "the audio thread must not lock");
};
} // namespace OV
