#pragma once

// A read `D` (at least 1) behind write position q of a ring of m + 1: while its read point stays
// within one binade (samplesInBinade), the reads of the samples from q on take one index after
// another with one fraction, without a conversion per sample. Each such read has the bits of
// rings::readOne at its own position.

#include "dsp/Binades.h"
#include "dsp/Vectors.h"

#include <cstdint>

namespace PRT::patch {

struct StretchRead {
    double r;

    PRT_VECTOR_INLINE StretchRead(std::int32_t q, std::int32_t m, double D) : r(double(q + m + 1) - D) {}
    // The samples from q on that read so.
    PRT_VECTOR_INLINE Index length(std::int32_t m) const { return rings::samplesInBinade(r, m); }
    // The stretch's fraction into `f`; returns the ring shifted so that the stretch's sample `i`
    // (the first is sample `first` of the block) reads at index i and i + 1.
    PRT_VECTOR_INLINE const double* start(const double* ring, std::int32_t m, Index first, double& f) const
    {
        const auto k = std::int32_t(r);
        f = r - double(k);
        return ring + (k & m) - first;
    }
};

} // namespace PRT::patch
