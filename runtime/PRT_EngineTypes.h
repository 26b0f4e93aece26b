#pragma once

// Scalar types shared by the engine, the event kinds and every patcher.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace PRT {

using Index = std::size_t; // unsigned 64-bit on every supported platform
using ParameterIndex = Index;
using ParameterValue = double;
using MillisecondTime = double; // engine clock, milliseconds
using SampleValue = double;
using SampleIndex = Index;
using MessageIndex = Index;
using MessageTag = std::uint32_t;  // TagId: hash of an inport, object path or tag name
using ClockIndex = std::int64_t;   // chosen by the object that schedules the clock
using DataRefIndex = std::int64_t;
using OutletIndex = std::uint64_t;
using ConstCharPointer = const char*;

static_assert(sizeof(Index) == 8, "indices and counts are 64-bit");

// A parameter index with all bits set names no parameter (empty origins, clean dirty slots).
constexpr ParameterIndex INVALID_INDEX = ~ParameterIndex(0);

// Silence on outputs [from, to); absent channels are skipped.
inline void zeroOutputs(SampleValue* const* outputs, Index from, Index to, Index frames)
{
    if (outputs == nullptr || frames == 0)
        return;
    for (Index c = from; c < to; ++c)
        if (outputs[c])
            std::fill_n(outputs[c], frames, 0.0);
}

} // namespace PRT
