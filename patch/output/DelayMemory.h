#pragma once

// The one-channel delay memory of the output stage's delay lines (crossfeed and limiter): a
// power-of-two ring behind a data reference, rebuilt for each sample rate and block size.

#include "PRT_PatchSupport.h"

#include <cmath>
#include <cstdint>

namespace PRT::patch {

// Rebuilds `line` for a maximum delay of max(floor(maximumDelay), 2) samples: resizes its memory
// to the next power of two, announces the data reference under `index` of `owner` (a negative
// index: a private line, not announced), sets the mask and zeroes the memory. Runs in preparation
// only (it may allocate).
void rebuildDelayMemory(DelayLine& line, double maximumDelay, PatcherBase& owner, DataRefIndex index);

// The sample `delay` samples (fractional, linear interpolation) before write position `p`.
inline double readDelayMemory(const DelayLine& line, std::uint64_t p, double delay)
{
    const double* b = line.buffer ? line.buffer->getSamples() : nullptr;
    const std::uint64_t frames = line.buffer ? line.buffer->getSize() : 0;
    if (!b || frames == 0)
        return 0.0;
    const double r = double(p + frames) - delay;
    const double i = std::floor(r);
    const double f = r - i;
    const std::uint64_t k = std::uint64_t(i);
    const double a = b[k & line.mask];
    return a + f * (b[(k + 1) & line.mask] - a);
}

} // namespace PRT::patch
