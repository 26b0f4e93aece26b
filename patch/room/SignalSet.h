#pragma once

// A fixed number of work signals of one maximum block each, grown (never shrunk) at preparation
// with the new part zeroed, and freed with their owner. Processing only reads and writes them.

#include "PRT_PatcherBase.h"

#include <array>

namespace PRT::patch {

template <std::size_t N>
class SignalSet {
public:
    SignalSet() = default;
    SignalSet(const SignalSet&) = delete;
    SignalSet& operator=(const SignalSet&) = delete;
    ~SignalSet()
    {
        for (SampleValue*& s : _signals) {
            freeSignal(s);
            s = nullptr;
        }
    }

    // Makes every signal hold at least `frames` samples.
    void grow(Index frames)
    {
        if (frames <= _capacity && _allocated)
            return;
        const Index capacity = frames > _capacity ? frames : _capacity;
        for (SampleValue*& s : _signals)
            s = resizeSignal(s, _capacity, capacity);
        _capacity = capacity;
        _allocated = true;
    }

    SampleValue* operator[](std::size_t i) const { return _signals[i]; }
    SampleValue* const* data() const { return _signals.data(); }
    Index capacity() const { return _capacity; }

private:
    std::array<SampleValue*, N> _signals{};
    Index _capacity = 0;
    bool _allocated = false;
};

} // namespace PRT::patch
