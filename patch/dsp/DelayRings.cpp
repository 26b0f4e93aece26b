#include "dsp/DelayRings.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cstring>

namespace PRT::patch {

namespace {

using v4d = double __attribute__((vector_size(32)));
using v4i = std::int32_t __attribute__((vector_size(16)));

// Reads of four successive samples from write position p on, each `D` back in a ring of m + 1:
// r = (p + frames) - D, which stays positive (D < frames), so truncation is the floor. Each read
// point gives the sample at its index and the one after it (`a`, `b`) and the fraction; where the
// four indices follow one another without wrapping, both are contiguous loads.
struct FourReads {
    v4i k;
    v4d f;
    bool contiguous;

    FourReads(std::int32_t p, std::int32_t m, const v4d& D)
    {
        const v4i lanes = {0, 1, 2, 3};
        const v4d r = __builtin_convertvector(((p + lanes) & m) + (m + 1), v4d) - D;
        k = __builtin_convertvector(r, v4i);
        f = r - __builtin_convertvector(k, v4d);
        contiguous = k[1] == k[0] + 1 && k[2] == k[0] + 2 && k[3] == k[0] + 3 && (k[0] & m) + 4 <= m;
    }
    // a + f (b - a) of `ring` at the four points.
    void read(const double* ring, std::int32_t m, v4d& out) const
    {
        v4d a = {}, b = {};
        if (contiguous) {
            std::memcpy(&a, ring + (k[0] & m), sizeof a);
            std::memcpy(&b, ring + (k[0] & m) + 1, sizeof b);
        } else {
            for (int l = 0; l < 4; ++l) {
                a[l] = ring[k[l] & m];
                b[l] = ring[(k[l] + 1) & m];
            }
        }
        out = a + f * (b - a);
    }
};

// Writes four samples from position p on, wrapping at m + 1.
inline void writeFour(double* ring, std::int32_t p, std::int32_t m, const double* values)
{
    if (p + 4 <= m + 1) {
        std::memcpy(ring + p, values, 4 * sizeof(double));
    } else {
        for (int l = 0; l < 4; ++l)
            ring[(p + l) & m] = values[l];
    }
}

} // namespace

// Every clone performs the same operations per sample (no fused multiply-add), so the clones give
// identical results. Lane l of four reads up to floor(p + l - D) + 1: before the four's first
// write while D > l + 1 (lane 0 reads nothing the four write before it).

PRT_VECTOR_CLONES
void runAllpassRings(AllpassRings& rings, const double* in, const double* delays, double gain, double* out, Index n)
{
    double* const F = rings.forward;
    double* const B = rings.back;
    const auto m = std::int32_t(rings.mask);
    const double maximum = rings.maximum;
    auto p = std::int32_t(rings.position & rings.mask);

    const auto one = [&](Index i) {
        const double d = delays[i];
        const double D = d > maximum ? maximum : (d >= 1.0 ? d : 1.0);
        const double r = double(p + m + 1) - D;
        const auto k = std::int32_t(r);
        const double f = r - double(k);
        const double fa = F[k & m], fb = F[(k + 1) & m];
        const double ba = B[k & m], bb = B[(k + 1) & m];
        const double x = in[i];
        const double y = (x - (ba + f * (bb - ba))) * (-gain) + (fa + f * (fb - fa));
        F[p] = x;
        B[p] = y;
        out[i] = y;
        p = (p + 1) & m;
    };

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
        if (!(apart[0] && apart[1] && apart[2] && apart[3])) {
            for (Index end = i + 4; i < end; ++i)
                one(i);
            continue;
        }
        const FourReads points(p, m, D);
        v4d fwd, back, x;
        points.read(F, m, fwd);
        points.read(B, m, back);
        std::memcpy(&x, in + i, sizeof x);
        const v4d y = (x - back) * minusGain + fwd;
        writeFour(F, p, m, in + i); // before `out`, which may be `in`
        std::memcpy(out + i, &y, sizeof y);
        writeFour(B, p, m, out + i);
        p = (p + 4) & m;
        i += 4;
    }
    for (; i < n; ++i)
        one(i);
    rings.position = std::uint64_t(p);
}

PRT_VECTOR_CLONES
void runDelayRing(double* ring, std::uint64_t mask, std::uint64_t& position, const double* in, double delay,
                  double* out, Index n)
{
    const auto m = std::int32_t(mask);
    auto p = std::int32_t(position & mask);
    Index i = 0;
    if (delay >= 2.0 && delay == double(std::int32_t(delay))) {
        // A whole delay D: r = (p + m + 1) - D is exact and its fraction 0, so sample j reads the
        // D-th and (D-1)-th samples before it: from the ring for the first D samples, from `in`
        // after that (D >= 2: never the sample being written). All reads first, then the writes.
        const auto D = Index(delay);
        const Index head = std::min(n, D);
        for (Index j = 0; j < head; ++j) {
            const double a = ring[(p + std::int32_t(j) - std::int32_t(D)) & m];
            const double b = j + 1 >= D ? in[j + 1 - D] : ring[(p + std::int32_t(j + 1) - std::int32_t(D)) & m];
            out[j] = a + 0.0 * (b - a);
        }
        for (Index j = D; j < n; ++j)
            out[j] = in[j - D] + 0.0 * (in[j + 1 - D] - in[j - D]);
        for (Index j = 0; j < n;) {
            const Index run = std::min<Index>(n - j, Index(m + 1 - p));
            std::memcpy(ring + p, in + j, std::size_t(run) * sizeof(double));
            p = (p + std::int32_t(run)) & m;
            j += run;
        }
        position = std::uint64_t(p);
        return;
    }
    if (delay > 4.0) {
        const v4d D = {delay, delay, delay, delay};
        for (; i + 4 <= n; i += 4) {
            v4d y;
            FourReads(p, m, D).read(ring, m, y);
            std::memcpy(out + i, &y, sizeof y);
            writeFour(ring, p, m, in + i);
            p = (p + 4) & m;
        }
    }
    for (; i < n; ++i) {
        const double r = double(p + m + 1) - delay;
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
