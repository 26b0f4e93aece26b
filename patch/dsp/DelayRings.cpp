#include "dsp/DelayRings.h"
#include "dsp/Binades.h"
#include "dsp/RingReads.h"
#include "dsp/StretchRead.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PRT::patch {

namespace {

using rings::FourReads;
using rings::readOne;
using rings::samplesInBinade;
using rings::v4d;
using rings::writeFour;

// Writes `count` values from position p on, wrapping at m + 1.
inline void writeRun(double* ring, std::int32_t p, std::int32_t m, const double* values, Index count)
{
    while (count > 0) {
        const Index run = std::min<Index>(count, Index(m + 1 - p));
        std::memcpy(ring + p, values, std::size_t(run) * sizeof(double));
        values += run;
        count -= run;
        p = (p + std::int32_t(run)) & m;
    }
}

} // namespace

// Every clone performs the same operations per sample (no fused multiply-add), so the clones give
// identical results. The sample at ring position q reads up to floor(q - D) + 1: before q - c + 1
// while D > c. So where every delay of the block exceeds c (and c stays below the ring length
// less the longest delay), a run of c samples reads only what was written before the run: its
// samples run four at once, each four writing its inputs and outputs into the rings as it goes,
// and give what sample by sample would.

namespace {

// The stage over n samples.
PRT_VECTOR_INLINE void allpassRings(AllpassRings& rings, const double* in, const double* delays, double gain,
                                    double* out, Index n)
{
    double* const F = rings.forward;
    double* const B = rings.back;
    const auto m = std::int32_t(rings.mask);
    const double maximum = rings.maximum;
    auto p = std::int32_t(rings.position & rings.mask);
    const auto limited = [maximum](double d) { return d > maximum ? maximum : (d >= 1.0 ? d : 1.0); };

    // Sample at position q, its input x: the output, without the writes.
    const auto at = [&](std::int32_t q, double d, double x) {
        const double r = double(q + m + 1) - limited(d);
        const auto k = std::int32_t(r);
        const double f = r - double(k);
        const double fa = F[k & m], fb = F[(k + 1) & m];
        const double ba = B[k & m], bb = B[(k + 1) & m];
        return (x - (ba + f * (bb - ba))) * (-gain) + (fa + f * (fb - fa));
    };

    // The shortest delay of the block gives the run length: the caller's bound where it has one
    // (a bound below the shortest gives the same results, in shorter runs).
    const v4d vmax = {maximum, maximum, maximum, maximum};
    const v4d vone = {1.0, 1.0, 1.0, 1.0};
    double least = maximum;
    Index i = 0;
    if (rings.leastDelay > 0) {
        least = limited(rings.leastDelay);
    } else {
        v4d shortest = vmax;
        for (; i + 4 <= n; i += 4) {
            v4d d;
            std::memcpy(&d, delays + i, sizeof d);
            const v4d D = d > vmax ? vmax : (d >= vone ? d : vone);
            shortest = D < shortest ? D : shortest;
        }
        least = std::min(std::min(shortest[0], shortest[1]), std::min(shortest[2], shortest[3]));
        for (; i < n; ++i)
            least = std::min(least, limited(delays[i]));
    }
    // Below `least`; and the run's inputs must not reach the oldest samples its reads take, at
    // most ceil(maximum) behind.
    const double longestRun = std::min(std::ceil(least) - 1, double(m + 1) - std::ceil(maximum));
    if (longestRun < 4) {
        for (i = 0; i < n; ++i) {
            const double x = in[i];
            const double y = at(p, delays[i], x);
            F[p] = x;
            B[p] = y;
            out[i] = y;
            p = (p + 1) & m;
        }
        rings.position = std::uint64_t(p);
        return;
    }

    const auto run = Index(longestRun);
    const v4d minusGain = {-gain, -gain, -gain, -gain};
    for (i = 0; i < n;) {
        const Index c = std::min(n - i, run);
        Index j = 0;
        for (; j + 4 <= c; j += 4) {
            v4d d;
            std::memcpy(&d, delays + i + j, sizeof d);
            const v4d D = d > vmax ? vmax : (d >= vone ? d : vone);
            // Where the rings are far longer than the delays, each block writes where nothing was
            // touched for a long time: the next block's lines are asked for now, a few at a time
            // among the work, so they are at hand when it writes.
            const std::int32_t ahead = (p + std::int32_t(j + n)) & m;
            __builtin_prefetch(F + ahead, 1, 3);
            __builtin_prefetch(B + ahead, 1, 3);
            const std::int32_t q = (p + std::int32_t(j)) & m;
            const FourReads points(q, m, D);
            v4d fwd, back, x;
            points.read(F, m, fwd);
            points.read(B, m, back);
            std::memcpy(&x, in + i + j, sizeof x);
            const v4d y = (x - back) * minusGain + fwd;
            // The run's writes go in as its samples are done: none of its reads reaches them.
            writeFour(F, q, m, x);
            writeFour(B, q, m, y);
            std::memcpy(out + i + j, &y, sizeof y);
        }
        for (; j < c; ++j) {
            const std::int32_t q = (p + std::int32_t(j)) & m;
            const double x = in[i + j]; // before `out`, which may be `in`
            const double y = at(q, delays[i + j], x);
            F[q] = x;
            B[q] = y;
            out[i + j] = y;
        }
        p = (p + std::int32_t(c)) & m;
        i += c;
    }
    rings.position = std::uint64_t(p);
}

} // namespace

PRT_VECTOR_CLONES
void runAllpassRings(AllpassRings& rings, const double* in, const double* delays, double gain, double* out, Index n)
{
    allpassRings(rings, in, delays, gain, out, n);
}


PRT_VECTOR_CLONES
void readRing(const double* ring, std::uint64_t mask, std::uint64_t position, double delay, double* out, Index n)
{
    const auto m = std::int32_t(mask);
    const auto p = std::int32_t(position & mask);
    const v4d D = {delay, delay, delay, delay};
    // Samples [i, end) with every read point computed apart.
    const auto apart = [&](Index i, Index end) __attribute__((always_inline)) {
        for (; i + 4 <= end; i += 4) {
            v4d y;
            FourReads(p + std::int32_t(i), m, D).read(ring, m, y);
            std::memcpy(out + i, &y, sizeof y);
        }
        for (; i < end; ++i)
            out[i] = readOne(ring, m, (p + std::int32_t(i)) & m, delay);
    };
    if (!(delay >= 1)) {
        apart(0, n);
        return;
    }
    for (Index i = 0; i < n;) {
        const auto q = std::int32_t((p + std::int32_t(i)) & m);
        const StretchRead read(q, m, delay);
        const Index count = std::min({n - i, Index(m + 1 - q), read.length(m)});
        if (count < 4) {
            const Index end = std::min(n, i + 4);
            apart(i, end);
            i = end;
            continue;
        }
        double f;
        const double* const at = read.start(ring, m, i, f);
        const v4d vf = {f, f, f, f};
        const Index end = i + count;
        for (; i + 4 <= end; i += 4) {
            v4d a, b;
            std::memcpy(&a, at + i, sizeof a);
            std::memcpy(&b, at + i + 1, sizeof b);
            const v4d y = a + vf * (b - a);
            std::memcpy(out + i, &y, sizeof y);
        }
        apart(i, end);
        i = end;
    }
}

namespace {
// fadeRing's pass, with f loaded from `fractions` (Loaded) or divided.
template <bool Loaded>
PRT_VECTOR_INLINE void fade(const double* ring, std::uint64_t mask, std::uint64_t position, double from, double to, double counter,
          double length, const double* fractions, double* out, Index n)
{
    const auto m = std::int32_t(mask);
    const auto p = std::int32_t(position & mask);
    const v4d Dfrom = {from, from, from, from};
    const v4d Dto = {to, to, to, to};
    const v4d lanes = {0.0, 1.0, 2.0, 3.0};
    const v4d vcounter = {counter, counter, counter, counter};
    const v4d vlength = {length, length, length, length};
    const v4d one = {1.0, 1.0, 1.0, 1.0};
    // f of samples i..i+3, whose lanes count up from `index`.
    const auto fours = [&](Index i, const v4d& index, v4d& f) __attribute__((always_inline)) {
        if constexpr (Loaded)
            std::memcpy(&f, fractions + i, sizeof f);
        else
            f = (vcounter - index) / vlength; // whole numbers: exact as counted down
    };
    const auto single = [&](Index i) __attribute__((always_inline)) {
        return Loaded ? fractions[i] : (counter - double(i)) / length;
    };
    // Samples [i, end) with every read point computed apart. Every lambda here is inlined: one
    // left apart would be built for the default instruction set, not the clone's.
    const auto apart = [&](Index i, Index end) __attribute__((always_inline)) {
        for (; i + 4 <= end; i += 4) {
            v4d a, b;
            FourReads(p + std::int32_t(i), m, Dfrom).read(ring, m, a);
            FourReads(p + std::int32_t(i), m, Dto).read(ring, m, b);
            const v4d step = {double(i), double(i), double(i), double(i)};
            v4d f;
            fours(i, step + lanes, f);
            const v4d y = a * f + b * (one - f);
            std::memcpy(out + i, &y, sizeof y);
        }
        for (; i < end; ++i) {
            const double f = single(i);
            const std::int32_t q = (p + std::int32_t(i)) & m;
            out[i] = readOne(ring, m, q, from) * f + readOne(ring, m, q, to) * (1 - f);
        }
    };
    if (!(from >= 1 && to >= 1)) {
        apart(0, n);
        return;
    }
    const v4d four = {4.0, 4.0, 4.0, 4.0};
    for (Index i = 0; i < n;) {
        const auto q = std::int32_t((p + std::int32_t(i)) & m);
        const StretchRead readFrom(q, m, from), readTo(q, m, to);
        const Index count = std::min({n - i, Index(m + 1 - q), readFrom.length(m), readTo.length(m)});
        if (count < 4) {
            const Index end = std::min(n, i + 4);
            apart(i, end);
            i = end;
            continue;
        }
        double fFrom, fTo;
        const double* const ringFrom = readFrom.start(ring, m, i, fFrom);
        const double* const ringTo = readTo.start(ring, m, i, fTo);
        const v4d vfFrom = {fFrom, fFrom, fFrom, fFrom}, vfTo = {fTo, fTo, fTo, fTo};
        v4d index = {double(i), double(i) + 1, double(i) + 2, double(i) + 3};
        const Index end = i + count;
        for (; i + 4 <= end; i += 4) {
            v4d a0, a1, b0, b1;
            std::memcpy(&a0, ringFrom + i, sizeof a0);
            std::memcpy(&a1, ringFrom + i + 1, sizeof a1);
            std::memcpy(&b0, ringTo + i, sizeof b0);
            std::memcpy(&b1, ringTo + i + 1, sizeof b1);
            const v4d a = a0 + vfFrom * (a1 - a0);
            const v4d b = b0 + vfTo * (b1 - b0);
            v4d f;
            fours(i, index, f);
            if constexpr (!Loaded)
                index = index + four; // whole numbers: exact
            const v4d y = a * f + b * (one - f);
            std::memcpy(out + i, &y, sizeof y);
        }
        apart(i, end);
        i = end;
    }
}
} // namespace

PRT_VECTOR_CLONES
void fadeRing(const double* ring, std::uint64_t mask, std::uint64_t position, double from, double to, double counter,
              double length, const double* fractions, double* out, Index n)
{
    if (fractions)
        fade<true>(ring, mask, position, from, to, counter, length, fractions, out, n);
    else
        fade<false>(ring, mask, position, from, to, counter, length, nullptr, out, n);
}

void FadeFractions::build(double length)
{
    values.clear();
    built = -1;
    if (!(length >= 1 && length <= 0x1p30 && length == std::floor(length)))
        return;
    values.resize(std::size_t(length) + 1);
    for (std::size_t j = 0; j < values.size(); ++j)
        values[j] = (length - double(j)) / length;
    built = length;
}

const double* FadeFractions::from(double counter, double length, Index n) const
{
    // Sample i's f sits at length - counter + i, within [0, length] for i < n.
    if (!(length == built && counter <= length && counter - double(n - 1) >= 0 && counter == std::floor(counter)))
        return nullptr;
    return values.data() + std::size_t(length - counter);
}

PRT_VECTOR_CLONES
void writeRing(double* ring, std::uint64_t mask, std::uint64_t& position, const double* in, Index n)
{
    const auto m = std::int32_t(mask);
    const auto p = std::int32_t(position & mask);
    writeRun(ring, p, m, in, n);
    position = std::uint64_t((p + std::int32_t(n & mask)) & m);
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
        const v4d zero = {0.0, 0.0, 0.0, 0.0};
        Index j = 0;
        if (p >= std::int32_t(D)) {
            // The ring's D samples before p do not wrap: four at a time while both reads are there.
            const double* const from = ring + (p - std::int32_t(D));
            for (; j + 4 <= head && j + 4 < D; j += 4) {
                v4d a, b;
                std::memcpy(&a, from + j, sizeof a);
                std::memcpy(&b, from + j + 1, sizeof b);
                const v4d y = a + zero * (b - a);
                std::memcpy(out + j, &y, sizeof y);
            }
        }
        for (; j < head; ++j) {
            const double a = ring[(p + std::int32_t(j) - std::int32_t(D)) & m];
            const double b = j + 1 >= D ? in[j + 1 - D] : ring[(p + std::int32_t(j + 1) - std::int32_t(D)) & m];
            out[j] = a + 0.0 * (b - a);
        }
        for (j = D; j + 4 <= n; j += 4) {
            v4d a, b;
            std::memcpy(&a, in + j - D, sizeof a);
            std::memcpy(&b, in + j + 1 - D, sizeof b);
            const v4d y = a + zero * (b - a);
            std::memcpy(out + j, &y, sizeof y);
        }
        for (; j < n; ++j)
            out[j] = in[j - D] + 0.0 * (in[j + 1 - D] - in[j - D]);
        writeRing(ring, mask, position, in, n);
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
