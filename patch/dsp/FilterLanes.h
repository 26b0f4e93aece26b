#pragma once

// Many independent recursive filters in one pass: each sample of every channel goes into one lane
// of a vector, so the recursions run side by side instead of one after the other (a single
// recursion waits on its own previous output at every sample). Each lane computes exactly what
// the filter's own sample loop computes, in the same order, so the results are identical.

#include "dsp/Biquad.h"

#include <cstddef>

namespace PRT::patch {

// True when a channel's output is another channel's input: the filters must then run one after
// the other (the later one reads the earlier one's output). A channel filtered in place is fine.
inline bool lanesChain(const double* const* in, double* const* out, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t j = 0; j < count; ++j)
            if (j != k && out[k] == in[j])
                return true;
    return false;
}

// Filters channel k of `in` into channel k of `out` with `filters[k]`, for 8 or 16 channels
// (`count`), as each filter's own process would; no output may be another channel's input (see
// lanesChain). The state of each filter is kept, or cleared where it turned non-finite.
void processBiquadLanes(Biquad* const* filters, const double* const* in, double* const* out, std::size_t count,
                        Index n);

// processBiquadLanes where channels k >= `plain` filter in[k][i] + added[k - plain][i] (added in
// that order, as a signal of the two sums would be) instead of in[k][i]: the channels past
// `plain` need no signal of their sums. In lanes for (count, plain) of (8, 0), (16, 8) and
// (24, 16), one filter after the other otherwise. No output may be an input or added signal of
// another channel. 24 lanes run as 16 and 8 (in one pass they spill more than the second pass
// costs); 16 lanes use AVX-512's registers where the processor has them, and `widest` false keeps
// to AVX2's (the tests compare the two). With AVX2's, 8 summed lanes, and 16 plain ones beside
// them, hold their coefficients once where they repeat every four lanes (filters set alike).
void processBiquadLanesSummed(Biquad* const* filters, const double* const* in, const double* const* added,
                              std::size_t plain, double* const* out, std::size_t count, Index n, bool widest = true);

// A bank of `count` (8 or 16) filters, channel k through filters[k]: in lanes where no output is
// another channel's input, otherwise one filter after the other.
inline void processFilterBank(Biquad* filters, const double* const* in, double* const* out, std::size_t count, Index n)
{
    if (lanesChain(in, out, count)) {
        for (std::size_t k = 0; k < count; ++k)
            filters[k].process(in[k], out[k], n);
        return;
    }
    Biquad* f[16];
    for (std::size_t k = 0; k < count && k < 16; ++k)
        f[k] = filters + k;
    processBiquadLanes(f, in, out, count, n);
}

// Eight one-pole low-passes y = y b + x a, one per channel, with memories `y` and coefficients
// `a` and `b` per channel; a memory that turned non-finite starts again from 0.
void processOnePoleLanes(double* y, const double* a, const double* b, const double* const* in, double* const* out,
                         Index n);

} // namespace PRT::patch
