#pragma once

// The sample loop of a modulated allpass stage whose two delay rings (the input's and the
// output's) share one write position: y = (x - back(D)) (-gain) + forward(D), then x goes into
// `forward` and y into `back`. Four samples run at once wherever no sample of the four reads
// what an earlier one of them writes (every delay above 4 samples: the four read before any of
// them writes), one by one elsewhere; either way the results are those of sample-by-sample
// order, bit for bit.

#include "PRT_PatchSupport.h"

#include <cstdint>

namespace PRT::patch {

struct AllpassRings {
    double* forward = nullptr; // input history, mask + 1 samples
    double* back = nullptr;    // output history, mask + 1 samples
    std::uint64_t mask = 0;    // ring length - 1 (a power of two minus one, below 2^30)
    double maximum = 1;        // longest delay (samples), below the ring length
    std::uint64_t position = 0; // the next write
};

// Runs n samples. Each delay (samples) is read at max(1, min(delay, maximum)), a NaN at 1; `in`
// and `out` may be the same array.
void runAllpassRings(AllpassRings& rings, const double* in, const double* delays, double gain, double* out, Index n);

} // namespace PRT::patch
