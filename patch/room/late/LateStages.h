#pragma once

// The late reverberation's filter banks fused with the mixing stages around them: each runs as
// one pass over the block instead of one pass per stage, so the signals between the stages stay
// in registers. Every element is computed by the same operations in the same order as the
// stages one after the other, so the results are identical. No output may be an input.

#include "dsp/Biquad.h"

namespace PRT::patch {

// b = the Hadamard mix (gain g) of x[k] filtered by f[k] (the input filter and the input mix).
void filterThenHadamard(Biquad* const* f, const double* const* x, double g, double* const* b, Index n);

// The loop's end: d[k] = c[k] filtered by directFilters[k] (the direct path's filter) and w[k] =
// v[k] filtered by decayFilters[k] (the decay filters); out = [early +] the Householder mix of
// d[k] + w[k] g; h[k] = w[k] through the one-pole y = y b[k] + x a[k] with memory y[k] (a memory
// that turns non-finite starts again from 0). finite[k] tells whether the sum of h[k] over the
// block, sample after sample, is finite.
void filterHouseholderAndOnePole(Biquad* const* directFilters, const double* const* c, Biquad* const* decayFilters,
                                 const double* const* v, double g, const double* const* early, double* const* out,
                                 double* y, const double* a, const double* b, double* const* h, bool* finite, Index n);

} // namespace PRT::patch
