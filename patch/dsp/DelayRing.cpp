#include "dsp/DelayRing.h"

#include <cstring>

namespace PRT::patch {

namespace {
using v4d = double __attribute__((vector_size(32)));
using v4i = std::int32_t __attribute__((vector_size(16)));
} // namespace

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PRT_DELAY_RING_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PRT_DELAY_RING_CLONES
#endif

// Every clone performs the same operations per sample (no fused multiply-add), so the clones give
// identical results.
PRT_DELAY_RING_CLONES
void runDelayRing(double* ring, std::uint64_t mask, std::uint64_t& position, const double* in, double delay,
                  double* out, Index n)
{
    const auto m = std::int32_t(mask);
    const std::int32_t frames = m + 1;
    auto p = std::int32_t(position & mask);
    Index i = 0;
    // Lane l of four reads up to floor(p + l - delay) + 1: before the four's first write while
    // delay > l + 1, so every lane is free of the others above 4.
    if (delay > 4.0) {
        const v4i lanes = {0, 1, 2, 3};
        const v4d D = {delay, delay, delay, delay};
        for (; i + 4 <= n; i += 4) {
            const v4i pv = (p + lanes) & m;
            const v4d r = __builtin_convertvector(pv + frames, v4d) - D; // positive: truncation floors
            const v4i k = __builtin_convertvector(r, v4i);
            const v4d f = r - __builtin_convertvector(k, v4d);
            const std::int32_t s = k[0] & m;
            v4d a, b;
            if (k[1] == k[0] + 1 && k[2] == k[0] + 2 && k[3] == k[0] + 3 && s + 4 <= m) {
                std::memcpy(&a, ring + s, sizeof a);
                std::memcpy(&b, ring + s + 1, sizeof b);
            } else {
                for (int l = 0; l < 4; ++l) {
                    a[l] = ring[k[l] & m];
                    b[l] = ring[(k[l] + 1) & m];
                }
            }
            const v4d y = a + f * (b - a);
            std::memcpy(out + i, &y, sizeof y);
            if (p + 4 <= frames) {
                std::memcpy(ring + p, in + i, 4 * sizeof(double));
            } else {
                for (int l = 0; l < 4; ++l)
                    ring[(p + l) & m] = in[i + l];
            }
            p = (p + 4) & m;
        }
    }
    for (; i < n; ++i) {
        const double r = double(p + frames) - delay;
        const auto k = std::int32_t(r);
        const double f = r - double(k);
        const double a = ring[k & m];
        out[i] = a + f * (ring[(k + 1) & m] - a);
        ring[p] = in[i];
        p = (p + 1) & m;
    }
    position = std::uint64_t(p);
}

} // namespace PRT::patch
