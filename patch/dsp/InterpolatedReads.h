#pragma once

// The settled read of an interpolating delay line over a run of samples, inlined into each
// run-time clone that reads lines itself (a call per line and piece costs more than a short run).

#include "PRT_PatchSupport.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cstdint>

namespace PRT::patch {

// out[k] = a + frac (b - a) with a at position p + k of a power-of-two buffer and b after it,
// times g where Scaled (the line's gain, applied to the sample read as a separate pass would).
template <bool Scaled>
PRT_VECTOR_INLINE void readSettledRun(const double* samples, std::uint64_t mask, std::uint64_t p, double frac, double g,
                               double* __restrict out, Index count)
{
    while (count > 0) {
        if (p == mask) {
            const double a = samples[mask], b = samples[0];
            const double y = a + frac * (b - a);
            *out++ = Scaled ? y * g : y;
            p = 0;
            --count;
            continue;
        }
        const Index len = std::min<Index>(count, Index(mask - p));
        const double* a = samples + p;
        const double* b = samples + p + 1;
        for (Index k = 0; k < len; ++k) {
            const double y = a[k] + frac * (b[k] - a[k]);
            out[k] = Scaled ? y * g : y;
        }
        out += len;
        p += len;
        count -= len;
    }
}

} // namespace PRT::patch
