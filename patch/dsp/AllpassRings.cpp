/*
 * Filters a block through two delay rings, reading between samples by linear interpolation. A
 * scalar step and a four-lane step do the same arithmetic and advance the same write index, so the
 * loop can change between them at any group of four. The index goes back into the caller's struct
 * at the end, which lets the next block continue where this one stopped.
 */
#include "dsp/AllpassRings.h"

#include <cstring>

namespace PRT::patch {

namespace {

using v4d = double __attribute__((vector_size(32)));
using v4i = std::int32_t __attribute__((vector_size(16)));

} // namespace

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PRT_ALLPASS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PRT_ALLPASS_CLONES
#endif

// Every clone performs the same operations per sample (no fused multiply-add), so the clones give
// identical results.
PRT_ALLPASS_CLONES
void runAllpassRings(AllpassRings& rings, const double* in, const double* delays, double gain, double* out, Index n)
{
    double* const F = rings.forward;
    double* const B = rings.back;
    // With the mask below 2^30, p + frames stays below 2^31 and fits the 32-bit lanes.
    const auto m = std::int32_t(rings.mask);
    const std::int32_t frames = m + 1;
    const double maximum = rings.maximum;
    auto p = std::int32_t(rings.position & rings.mask);

    // r = (p + frames) - D stays positive (D < frames), so truncation is the floor.
    const auto one = [&](Index i) {
        const double d = delays[i];
        // The comparison order matters: a NaN fails both tests and ends at 1.
        const double D = d > maximum ? maximum : (d >= 1.0 ? d : 1.0);
        // With 16 frames, p = 10 and D = 2.25, r is 23.75: slots 7 and 8 are mixed with f = 0.75.
        const double r = double(p + frames) - D;
        const auto k = std::int32_t(r);
        const double f = r - double(k);
        const double fa = F[k & m], fb = F[(k + 1) & m];
        const double ba = B[k & m], bb = B[(k + 1) & m];
        const double x = in[i];
        const double y = (x - (ba + f * (bb - ba))) * (-gain) + (fa + f * (fb - fa));
        // Written after the reads, because a delay close to the ring length still needs the oldest
        // sample in slot p.
        F[p] = x;
        B[p] = y;
        out[i] = y;
        p = (p + 1) & m;
    };

    const v4i lanes = {0, 1, 2, 3};
    // Lane l reads up to floor(p + l - D) + 1: before the four's first write while D > l + 1
    // (lane 0 reads nothing the four write before it).
    const v4d needed = {0.0, 2.0, 3.0, 4.0};
    const v4d vmax = {maximum, maximum, maximum, maximum};
    const v4d vone = {1.0, 1.0, 1.0, 1.0};
    const v4d minusGain = {-gain, -gain, -gain, -gain};
    Index i = 0;
    while (i + 4 <= n) {
        v4d d;
        std::memcpy(&d, delays + i, sizeof d);
        const v4d D = d > vmax ? vmax : (d >= vone ? d : vone);
        const auto apart = D > needed;
        // A delay of 3.5 in lane 3 would read slot p, which lane 0 is about to write, so such a
        // group runs in sample order.
        if (!(apart[0] && apart[1] && apart[2] && apart[3])) {
            for (Index end = i + 4; i < end; ++i)
                one(i);
            continue;
        }
        // Each lane wraps before frames is added, as in the scalar step, so r rounds identically.
        const v4i pv = (p + lanes) & m;
        const v4d r = __builtin_convertvector(pv + frames, v4d) - D;
        const v4i k = __builtin_convertvector(r, v4i);
        const v4d f = r - __builtin_convertvector(k, v4d);
        const std::int32_t k0 = k[0];
        const std::int32_t s = k0 & m;
        v4d fa, fb, ba, bb;
        // Block loads need consecutive slots and a last read, s + 4, inside the ring: with 16
        // frames, s = 11 qualifies and s = 12 does not.
        if (k[1] == k0 + 1 && k[2] == k0 + 2 && k[3] == k0 + 3 && s + 4 <= m) {
            std::memcpy(&fa, F + s, sizeof fa);
            std::memcpy(&fb, F + s + 1, sizeof fb);
            std::memcpy(&ba, B + s, sizeof ba);
            std::memcpy(&bb, B + s + 1, sizeof bb);
        } else {
            for (int l = 0; l < 4; ++l) {
                fa[l] = F[k[l] & m];
                fb[l] = F[(k[l] + 1) & m];
                ba[l] = B[k[l] & m];
                bb[l] = B[(k[l] + 1) & m];
            }
        }
        v4d x;
        std::memcpy(&x, in + i, sizeof x);
        const v4d y = (x - (ba + f * (bb - ba))) * minusGain + (fa + f * (fb - fa));
        // Near the ring's end the four writes wrap one by one.
        if (p + 4 <= frames) {
            std::memcpy(F + p, &x, sizeof x);
            std::memcpy(B + p, &y, sizeof y);
        } else {
            for (int l = 0; l < 4; ++l) {
                F[(p + l) & m] = x[l];
                B[(p + l) & m] = y[l];
            }
        }
        std::memcpy(out + i, &y, sizeof y);
        p = (p + 4) & m;
        i += 4;
    }
    for (; i < n; ++i)
        one(i);
    rings.position = std::uint64_t(p);
}

} // namespace PRT::patch
