#pragma once

// A delay ring written one sample per sample and read a fixed distance behind its write position
// (the limiter's lookahead lines, the crossfeed's lines). Four samples run at once wherever none of
// them reads what an earlier one of the four writes (a delay above 4 samples), one by one
// elsewhere; the results are those of sample-by-sample order, bit for bit.

#include "PRT_PatchSupport.h"

#include <cstdint>

namespace PRT::patch {

// For n samples: out[i] = the ring `delay` samples (fractional, linear interpolation) behind the
// write position, then in[i] is written there and the position advances (wrapping at mask + 1).
// `delay` lies within [0, mask + 1); `mask + 1` is a power of two below 2^30; `in` and `out` may
// not overlap.
void runDelayRing(double* ring, std::uint64_t mask, std::uint64_t& position, const double* in, double delay,
                  double* out, Index n);

} // namespace PRT::patch
