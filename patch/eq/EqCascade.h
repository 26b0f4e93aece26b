#pragma once

// Equaliser bands in series, run sample by sample: the two channels of a band side by side in the
// two lanes of one vector, every band of the series within one pass over the block. A band on its
// own waits for its biquads' recursion each sample; in one pass the recursions of all bands
// overlap. Each band's selectors and mutes become lane masks at the block's start, so the pass
// computes exactly what the bands compute one after the other (same operations on each sample,
// selections by bit masks).

#include "PRT_PatchSupport.h"

#include <cstddef>
#include <cstdint>

namespace PRT::patch {

// No initial values: EqBandBase::toLanes writes every member when it writes a band's form again;
// `EqLaneBand{}` is all zero.
struct EqLaneBand {
    using v2d = double __attribute__((vector_size(16)));
    using v2i = std::int64_t __attribute__((vector_size(16)));

    // Biquad coefficients and state, lane 0 channel 1 (or mid), lane 1 channel 2 (or side).
    v2d c0, c1, c2, d1, d2;
    v2d x1, x2, y1, y2;
    // All-ones lane masks: the source is the band's input or the encoder's output (neither:
    // silence); the filter runs on the lane (else the source passes and the lane's filter stays
    // at zero); the output is the input, the filtered pair or the decoder's output (none: silence).
    v2i sourceIn, sourceMatrix, filtered, outIn, outFiltered, outDecoded;
    bool encode; // the encoder runs (else its outputs are silence)
    bool decode; // the decoder runs
};

// Bands one pass runs at the most.
inline constexpr std::size_t kMaxEqLaneBands = 8;

// Runs `count` bands (at most kMaxEqLaneBands, each where its owner keeps it) in series over n
// samples from (in1, in2) into (out1, out2), plus (add1, add2) if given (the series' output + the
// added sample); outputs may be the inputs or the added pair.
void runEqLanes(EqLaneBand* const* bands, std::size_t count, const double* in1, const double* in2, double* out1,
                double* out2, Index n, const double* add1 = nullptr, const double* add2 = nullptr);

} // namespace PRT::patch
