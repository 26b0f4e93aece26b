#pragma once

// The reads and writes of delay rings four samples at a time, shared by the ring passes: the
// interpolated read of a ring `D` samples behind a write position, for four successive positions
// or one, and the write of four samples. Inlined into each run-time clone; every lane computes
// what the one-sample read computes, so the two give the same bits.

#include "dsp/Vectors.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace PRT::patch::rings {

using v4d = double __attribute__((vector_size(32)));
using v4i = std::int32_t __attribute__((vector_size(16)));

// Four whole lanes as doubles. Written lane by lane, which GCC emits as one conversion of all
// four; __builtin_convertvector comes out as two halves, a shuffle and an insert.
PRT_VECTOR_INLINE void toDoubles(const v4i& k, v4d& out)
{
    out = v4d{double(k[0]), double(k[1]), double(k[2]), double(k[3])};
}

// The read points' whole part for four successive write positions from p on in a ring of m + 1:
// ((p + lane) & m) + (m + 1), as doubles. Rings of one length at one position share it.
PRT_VECTOR_INLINE void readBase(std::int32_t p, std::int32_t m, v4d& base)
{
    const v4i lanes = {0, 1, 2, 3};
    toDoubles(((p + lanes) & m) + (m + 1), base);
}

// The same where p + 3 is known to lie within the ring.
PRT_VECTOR_INLINE void readBaseWithin(std::int32_t p, std::int32_t m, v4d& base)
{
    const double first = double(p + m + 1);
    base = v4d{first, first, first, first} + v4d{0.0, 1.0, 2.0, 3.0};
}

// Four reads known to follow one another from index `first` on without wrapping, one fraction
// per lane: a steady run's (see SteadyReads) or a fixed delay's (see FixedDelayReads). They take
// neither a mask nor a check.
struct ContiguousReads {
    std::ptrdiff_t first;
    v4d f;

    // a + f (b - a) of `ring` at the four points.
    PRT_VECTOR_INLINE void read(const double* ring, v4d& out) const
    {
        v4d a, b;
        std::memcpy(&a, ring + first, sizeof a);
        std::memcpy(&b, ring + first + 1, sizeof b);
        out = a + f * (b - a);
    }
};

// The reads of groups of four over the `len` positions from write position q (a multiple of four
// on from q) whose delays all lie within [low, high] (samples, at least 1). Where the delays stay
// strictly between the same two whole samples, beyond the read points' rounding (below half a unit
// in the last place of twice the ring's length), and neither the writes nor the reads wrap, every
// group's reads follow one another from its write position minus `behind`.
struct SteadyReads {
    bool steady = false;
    std::int32_t behind = 0;
    // Their fraction: a read point r = (p + frames) - D lies in [frames, 2 frames), where it is
    // rounded to a fixed step that divides every whole number, so its fraction is the rounding of
    // behind - D to that step, which (frames + behind) - D, in the same range, rounds to the same
    // step: one subtraction and one exact one give the bits of r - floor(r).
    v4d shifted = {}; // frames + behind
    v4d frames = {};

    SteadyReads() = default;
    PRT_VECTOR_INLINE SteadyReads(double low, double high, std::int32_t q, std::int32_t len, std::int32_t m)
    {
        const double margin = double(m + 1) * 0x1p-51;
        const double below = std::floor(low - margin), above = std::floor(high + margin);
        const double w = above + 1;
        behind = std::int32_t(w);
        const double size = double(m) + 1;
        frames = v4d{size, size, size, size};
        shifted = frames + w;
        steady = below == above && q >= behind && q + len - behind <= m && q + len - 1 <= m;
    }
    // The reads of the group at write position p (within the run) whose delays are `D`.
    PRT_VECTOR_INLINE ContiguousReads at(std::int32_t p, const v4d& D) const
    {
        return {std::ptrdiff_t(p) - behind, (shifted - D) - frames};
    }
    // Their fractions alone, for a caller that indexes the ring itself (from p - behind on).
    PRT_VECTOR_INLINE void fraction(const v4d& D, v4d& f) const { f = (shifted - D) - frames; }
};

// Reads of four successive samples from write position p on, each `D` back in a ring of m + 1:
// r = (p + frames) - D, which stays positive (D < frames), so truncation is the floor. Each read
// point gives the sample at its index and the one after it (`a`, `b`) and the fraction; where the
// four indices follow one another without wrapping, both are contiguous loads.
struct FourReads {
    v4i k;
    v4d f;
    bool contiguous;

    PRT_VECTOR_INLINE FourReads(std::int32_t p, std::int32_t m, const v4d& D)
    {
        v4d base;
        readBase(p, m, base);
        set(base, m, D);
    }
    // From the read base of the four positions (see readBase).
    PRT_VECTOR_INLINE FourReads(const v4d& base, std::int32_t m, const v4d& D) { set(base, m, D); }
    PRT_VECTOR_INLINE void set(const v4d& base, std::int32_t m, const v4d& D)
    {
        const v4i lanes = {0, 1, 2, 3};
        const v4d r = base - D;
        k = __builtin_convertvector(r, v4i);
        v4d whole;
        toDoubles(k, whole);
        f = r - whole;
        // The four follow one another where k - lane is the same in every lane: compared as two
        // halves of 64 bits, without reading the lanes one by one.
        const v4i start = k - lanes;
        std::uint64_t low, high;
        std::memcpy(&low, &start, sizeof low);
        std::memcpy(&high, reinterpret_cast<const char*>(&start) + sizeof low, sizeof high);
        contiguous = low == high && std::uint32_t(low) == std::uint32_t(low >> 32) && (k[0] & m) + 4 <= m;
    }
    // a + f (b - a) of `ring` at the four points.
    PRT_VECTOR_INLINE void read(const double* ring, std::int32_t m, v4d& out) const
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

// The reads of a delay `D` (samples, within [1, m + 1 - 4]) that stays fixed over a block, for
// write positions p from `from` to m - 3: there r = (p + m + 1) - D lies in [m + 1, 2 (m + 1)),
// where its rounding step is a whole fraction of a sample, so r = p + c with c the difference
// (m + 1) - D rounded as r rounds it; the reads begin at index p + `offset` with the same
// fraction every time (the bits FourReads computes for those positions).
struct FixedDelayReads {
    std::int32_t from = 0;
    std::int32_t offset = 0;
    double fraction = 0;

    FixedDelayReads(double D, std::int32_t m)
    {
        const double frames = double(m) + 1;
        const double c = (frames + frames - D) - frames; // exact: a multiple of the step below 2^31
        const auto whole = std::int32_t(c);
        fraction = c - double(whole);
        offset = whole - (m + 1);
        from = std::int32_t(D) + 2; // p - D above 1: r stays at m + 1 or above
    }
    // Whether the four reads from write position p on may take the fixed index and fraction.
    PRT_VECTOR_INLINE bool covers(std::int32_t p, std::int32_t m) const
    {
        return p >= from && p + 3 <= m && p + offset + 4 <= m;
    }
    // The reads from write position p on, where it covers them.
    PRT_VECTOR_INLINE ContiguousReads at(std::int32_t p) const
    {
        return {std::ptrdiff_t(p) + offset, v4d{fraction, fraction, fraction, fraction}};
    }
};

// Writes four samples from position p on, wrapping at m + 1.
PRT_VECTOR_INLINE void writeFour(double* ring, std::int32_t p, std::int32_t m, const double* values)
{
    if (p + 4 <= m + 1) {
        std::memcpy(ring + p, values, 4 * sizeof(double));
    } else {
        for (int l = 0; l < 4; ++l)
            ring[(p + l) & m] = values[l];
    }
}
// The same from a vector. Its lanes by constant index: a variable one would keep the vector in
// memory, and with it a loop's running value that it often is.
PRT_VECTOR_INLINE void writeFour(double* ring, std::int32_t p, std::int32_t m, const v4d& values)
{
    if (p + 4 <= m + 1) {
        std::memcpy(ring + p, &values, sizeof values);
    } else {
        ring[p & m] = values[0];
        ring[(p + 1) & m] = values[1];
        ring[(p + 2) & m] = values[2];
        ring[(p + 3) & m] = values[3];
    }
}

// Writes four samples from position p on, p + 4 known to lie within the ring.
PRT_VECTOR_INLINE void writeFourWithin(double* ring, std::int32_t p, const v4d& values)
{
    std::memcpy(ring + p, &values, sizeof values);
}

// The sample `D` behind write position q (below m + 1), as one lane of FourReads reads it.
PRT_VECTOR_INLINE double readOne(const double* ring, std::int32_t m, std::int32_t q, double D)
{
    const double r = double(q + m + 1) - D;
    const auto k = std::int32_t(r);
    const double f = r - double(k);
    const double a = ring[k & m];
    return a + f * (ring[(k + 1) & m] - a);
}

} // namespace PRT::patch::rings
