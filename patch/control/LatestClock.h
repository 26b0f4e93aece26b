#pragma once

// The rule for every delayed step of the patch's switches: a step scheduled on the runtime clock
// acts only if no later apply of the same switch came in between. The state after the last
// applied value is then the state that value asks for, whatever was applied before it and
// whatever clocks are still pending.
//
// Use: every apply calls next(), an immediate apply only to invalidate what is pending, a delayed
// one to get the token its clock event carries (scheduleClockEventWithValue); when the clock
// falls due, the handler acts only if isLatest(token). Nothing is withdrawn from the engine, so
// the rule needs no queue access and no allocation.

#include <cstdint>

namespace PRT::patch {

class LatestClock {
public:
    // A new apply: invalidates every pending token and returns the one for this apply.
    double next()
    {
        ++_generation;
        return double(_generation);
    }
    bool isLatest(double token) const { return token == double(_generation); }
    // Back to the state of a fresh patch (initialisation).
    void reset() { _generation = 0; }

private:
    // Counts applies; 2^53 of them before a token repeats.
    std::uint64_t _generation = 0;
};

} // namespace PRT::patch
