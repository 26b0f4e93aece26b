#pragma once

// The late reverberation's filter banks fused with the mixing stages around them: each runs as
// one pass over the block instead of one pass per stage, so the signals between the stages stay
// in registers. Every element is computed by the same operations in the same order as the
// stages one after the other, so the results are identical. No output may be an input.

#include "dsp/Biquad.h"
#include "dsp/CrossfadeLineSet.h"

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

// The whole network for one block while every line of both delay banks reads settled: the stages
// above and the two banks in pieces short enough that the signals between them stay in the
// first-level cache, each stage writing straight into the memory of the lines it feeds. Every
// element is computed as the stages and the banks compute it one after the other.
struct LateNetwork {
    Biquad* input[8];           // input filter
    Biquad* direct[8];          // direct-path filter
    Biquad* decay[8];           // decay filters
    const double* x[8];         // the send
    const double* p[8];         // added to the loop
    const double* const* early; // added to the outputs, or null
    double* out[8];             // the late part of the room channels
    double* history[8];         // the loop signal of this block in, the next block's out
    double* loopOut[8];         // the loop signal of this block, or null
    double inputGain = 0;       // input mix
    double mixGain = 0;         // loop mix
    double loopGain = 0;        // the loop into the output mix
    double* y = nullptr;        // one-pole memories, then coefficients
    const double* a = nullptr;
    const double* b = nullptr;
    bool finite[8];             // per channel: the sum of the history over the block is finite
};
// The short lines' gains apply, the long lines' do not; both banks' positions move on in the
// `SettledLines`, the owner ends the banks' blocks. With `wide`, where the processor has AVX-512
// and the lines allow it, eight-wide vectors run the block: returns whether they did.
bool runSettledNetwork(LateNetwork& net, CrossfadeLineSet& shortBank, CrossfadeLineSet::SettledLines& shortLines,
                       CrossfadeLineSet::SettledLines& longLines, Index n, bool wide);
// True where the eight-wide network can run.
bool wideNetworkAvailable();

} // namespace PRT::patch
