#pragma once

// The crossfeed core's block with a whole delay of D >= 2 samples on both lines. A line reads D
// samples back, so none of its reads waits on the block's own recursions: the two lines, then the
// two low-passes side by side with the gains and the crossfeed's sums, either in two passes or,
// for a short delay, in one loop. Each sample gets the operations of the sample-by-sample loop,
// so the same bits.

#include "PRT_PatchSupport.h"

#include <cstdint>

namespace PRT::patch {

struct CrossfeedLines {
    const double* ring1; // path 1's memory
    const double* ring2; // path 2's memory
    std::int32_t mask1, mask2;
    std::int32_t p1, p2; // the block's first write position in each ring
    std::int32_t D;      // the delay of both lines, at least 2
    double feedback1, feedback2, atten1, atten2;
};

// w1 = in1 + feedback1 x back, line1 = atten1 x (w1 D samples back), w2 = in2 + feedback2 x line1,
// line2 = atten2 x (w2 D samples back). `back` (path 2's line of the block before) is read whole
// before `line2` is written: the two may be one array.
void runCrossfeedLines(const CrossfeedLines& k, const double* in1, const double* in2, const double* back,
                       double* w1, double* line1, double* w2, double* line2, Index n);

struct CrossfeedSums {
    double a[2];      // low-pass input coefficients, path 1 then path 2
    double b[2];      // their memory coefficients
    double memory[2]; // the low-passes' outputs, carried from block to block
    double gain1, gain2;
};

// The low-passes over line1 and line2, then out1 = (in1 + gain2 x path 2's low-pass) + add1 and
// out2 = (in2 + gain1 x path 1's low-pass) + add2 (`add1` null adds nothing, `add2` unread). An
// output may be an input or an added signal.
void runCrossfeedSums(CrossfeedSums& s, const double* line1, const double* line2, const double* in1,
                      const double* in2, const double* add1, const double* add2, double* out1, double* out2, Index n);

// runCrossfeedLines, then runCrossfeedSums over its lines, with the same bits: for a delay of 2 to
// 4 samples in one loop (no line1 written), else in the two passes. `back` may be `line2`.
void runCrossfeed(const CrossfeedLines& k, CrossfeedSums& s, const double* in1, const double* in2,
                  const double* back, double* w1, double* line1, double* w2, double* line2, const double* add1,
                  const double* add2, double* out1, double* out2, Index n);

} // namespace PRT::patch
