#include "dsp/SumKernels.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

using namespace vec;
constexpr Index kChunk = 16; // samples held in registers per pass over the terms

// A term's value at sample i added to acc, written once for a vector of four samples (V = v4d)
// and for one sample (V = double), so that both compute the same operations in the same order.

template <typename V>
PRT_VECTOR_INLINE void addTerm(V& acc, const PannedTerm& t, Index i)
{
    V ring, pan, x;
    splat(ring, t.ring);
    splat(pan, t.pan);
    load(x, t.x + i);
    acc += pan * (ring * x);
}

template <typename V>
PRT_VECTOR_INLINE void addTerm(V& acc, const MixTerm& t, Index i)
{
    V ga, gb, a, b;
    splat(ga, t.ga);
    splat(gb, t.gb);
    load(a, t.a + i);
    load(b, t.b + i);
    acc += ga * a + gb * b;
}

template <typename V>
PRT_VECTOR_INLINE void addTerm(V& acc, const double* t, Index i)
{
    V x;
    load(x, t + i);
    acc += x;
}

// acc (a chunk of samples from i on) plus terms[from..to) in order.
template <Index Chunk = kChunk, typename Term>
PRT_VECTOR_INLINE void addChunk(v4d* acc, const Term* terms, std::size_t from, std::size_t to, Index i)
{
    for (std::size_t k = from; k < to; ++k)
#pragma GCC unroll 8
        for (Index j = 0; j < Chunk / 4; ++j)
            addTerm(acc[j], terms[k], i + 4 * j);
}

// out[i] = 0 + term 0 at i + term 1 at i + ... for i in [begin, end), or from[i] + term 0 at i
// + ... where `from` is given (it may be out): a chunk of samples in registers per pass over the
// terms, the samples after the last whole chunk one at a time.
template <Index Chunk = kChunk, typename Term>
PRT_VECTOR_INLINE void sumTerms(const Term* terms, std::size_t count, double* out, Index begin, Index end,
                                const double* from = nullptr)
{
    Index i = begin;
    for (; i + Chunk <= end; i += Chunk) {
        v4d acc[Chunk / 4] = {};
        if (from)
#pragma GCC unroll 8
            for (Index j = 0; j < Chunk / 4; ++j)
                load(acc[j], from + i + 4 * j);
        addChunk<Chunk>(acc, terms, 0, count, i);
#pragma GCC unroll 8
        for (Index j = 0; j < Chunk / 4; ++j)
            store(out + i + 4 * j, acc[j]);
    }
    for (; i < end; ++i) {
        double acc = from ? from[i] : 0.0;
        for (std::size_t k = 0; k < count; ++k)
            addTerm(acc, terms[k], i);
        out[i] = acc;
    }
}

// Buses that sum most terms at a time: eight vectors of samples in registers per pass.
// One bus at a time: summing a ring's four buses together, so that a speaker's two terms share
// ring * x, leaves room for only two vectors per bus in sixteen registers, and the term's
// pointer, gains and bus choice per eight samples cost more than the multiply it saves.
constexpr Index kWideChunk = 32;

// sumTerms for two buses whose first `shared` terms are the same: the running sum of those is
// formed once (in outB) and then goes on with each bus's own terms, each in its order.
template <typename Term>
PRT_VECTOR_INLINE void sumTermPair(const Term* a, std::size_t countA, const Term* b, std::size_t countB,
                                   std::size_t shared, double* outA, double* outB, Index begin, Index end)
{
    sumTerms<kWideChunk>(a, shared, outB, begin, end);
    sumTerms<kWideChunk>(a + shared, countA - shared, outA, begin, end, outB);
    sumTerms<kWideChunk>(b + shared, countB - shared, outB, begin, end, outB);
}

// Samples of every bus per pass over the buses: the terms' signals (shared among the buses)
// stay in the first-level cache while each bus reads its share of them.
constexpr Index kTile = 128;

} // namespace

PRT_VECTOR_CLONES
void sumPanned(const PannedTerm* terms, std::size_t count, double* out, Index n) { sumTerms(terms, count, out, 0, n); }

PRT_VECTOR_CLONES
void sumPannedBuses(const PannedTerm* const* terms, const std::size_t* counts, double* const* out, std::size_t buses,
                    Index n, const std::size_t* sharedWithNext)
{
    for (Index i = 0; i < n; i += kTile) {
        const Index end = std::min(n, i + kTile);
        for (std::size_t b = 0; b < buses; ++b) {
            if (sharedWithNext && sharedWithNext[b] > 0 && b + 1 < buses) {
                sumTermPair(terms[b], counts[b], terms[b + 1], counts[b + 1], sharedWithNext[b], out[b], out[b + 1],
                            i, end);
                ++b;
            } else {
                sumTerms<kWideChunk>(terms[b], counts[b], out[b], i, end);
            }
        }
    }
}

PRT_VECTOR_CLONES
void sumMixes(const MixTerm* terms, std::size_t count, double* out, Index n) { sumTerms(terms, count, out, 0, n); }

PRT_VECTOR_CLONES
void sumSignals(const double* const* x, std::size_t count, double* out, Index n) { sumTerms(x, count, out, 0, n); }

PRT_VECTOR_CLONES
void addSignals(const double* a, const double* b, double* out, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d x, y;
        load(x, a + i);
        load(y, b + i);
        store(out + i, x + y);
    }
    for (; i < n; ++i)
        out[i] = a[i] + b[i];
}

PRT_VECTOR_CLONES
bool finiteAndSmall(const double* x, Index n)
{
    // Each rounded addition grows a running sum's bound by at most a factor 1 + 2^-53, so the
    // sum of a block (far fewer than 2^40 samples) each below 2^960 in magnitude stays below
    // 2^1001; NaN fails every comparison.
    constexpr double kLimit = 0x1p960;
    v4i ok = {-1, -1, -1, -1};
    v4d limit;
    splat(limit, kLimit);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d v;
        load(v, x + i);
        ok &= (v < limit) & (v > -limit);
    }
    bool all = ok[0] && ok[1] && ok[2] && ok[3];
    for (; i < n; ++i)
        all = all && x[i] < kLimit && x[i] > -kLimit;
    return all;
}

} // namespace PRT::patch
