#pragma once

// Delay rings written one sample per sample and read behind their write position: the diffuser's
// modulated allpass stages (two rings sharing one position) and the fixed-distance lines of the
// limiter and the crossfeed. Four samples run at once wherever none of the four reads what an
// earlier one of them writes (the four read before any of them writes), one by one elsewhere;
// either way the results are those of sample-by-sample order, bit for bit.

#include "PRT_PatchSupport.h"

#include <cstdint>
#include <vector>

namespace PRT::patch {

struct AllpassRings {
    double* forward = nullptr; // input history, mask + 1 samples
    double* back = nullptr;    // output history, mask + 1 samples
    std::uint64_t mask = 0;    // ring length - 1 (a power of two minus one, below 2^30)
    double maximum = 1;        // longest delay (samples), below the ring length
    std::uint64_t position = 0; // the next write
    double leastDelay = 0;      // no delay of the next call is below this, where known (> 0)
};

// One modulated allpass stage over n samples: y = (x - back(D)) (-gain) + forward(D), then x goes
// into `forward` and y into `back`. Each delay (samples) is read at max(1, min(delay, maximum)), a
// NaN at 1; `in` and `out` may be the same array.
void runAllpassRings(AllpassRings& rings, const double* in, const double* delays, double gain, double* out, Index n);
// For n samples: out[i] = the ring `delay` samples (fractional, linear interpolation) behind the
// write position, then in[i] is written there and the position advances (wrapping at mask + 1).
// `delay` lies within [0, mask + 1); `mask + 1` is a power of two below 2^30; `in` and `out` may
// not overlap.
void runDelayRing(double* ring, std::uint64_t mask, std::uint64_t& position, const double* in, double delay,
                  double* out, Index n);

// Writes n samples of `in` from `position` on (wrapping at mask + 1) and advances the position: what
// runDelayRing writes, for a caller that has read the ring itself.
void writeRing(double* ring, std::uint64_t mask, std::uint64_t& position, const double* in, Index n);

// Reads without writing, for a caller that writes afterwards: out[i] = the ring `delay` samples
// behind write position `position` + i, as runDelayRing reads it. `delay` lies within [0, mask + 1).
void readRing(const double* ring, std::uint64_t mask, std::uint64_t position, double delay, double* out, Index n);

// A crossfade between two such reads: with f = (counter - i) / length (a counter that counts down
// by one a sample), out[i] = read(from) f + read(to) (1 - f). `fractions`, where not null, holds
// those n values of f (FadeFractions::from), loaded instead of divided.
void fadeRing(const double* ring, std::uint64_t mask, std::uint64_t position, double from, double to, double counter,
              double length, const double* fractions, double* out, Index n);

// The fractions (length - j) / length, j = 0..length, of crossfades of one whole length, built in
// preparation: a crossfade's f = counter / length at a whole counter is then one load with the
// bits of the division (a division of four lanes costs more than the rest of a faded sample).
class FadeFractions {
public:
    // Allocates: preparation only. A length that is not a whole number of at least 1 builds none.
    void build(double length);
    // f at counter, counter - 1, ..., counter - (n - 1) in a row, or null where this table does
    // not hold them all (another length, a counter that is not whole or out of range).
    const double* from(double counter, double length, Index n) const;

private:
    std::vector<double> values;
    double built = -1; // the length of `values`' crossfades; -1: none
};

} // namespace PRT::patch
