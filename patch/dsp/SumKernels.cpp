#include "dsp/SumKernels.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

using namespace vec;
constexpr Index kChunk = 16; // samples held in registers per pass over the terms

// acc[j] += term(x at i + 4 j) for every term, over one chunk; `term` adds one vector.
template <typename Term, typename Add>
PRT_VECTOR_INLINE void sumChunks(const Term* terms, std::size_t count, double* out, Index n, Add add)
{
    Index i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        v4d acc[kChunk / 4] = {};
        for (std::size_t k = 0; k < count; ++k)
            add(terms[k], i, acc);
#pragma GCC unroll 8
        for (Index j = 0; j < kChunk / 4; ++j)
            store(out + i + 4 * j, acc[j]);
    }
    std::fill(out + i, out + n, 0.0);
}

} // namespace

PRT_VECTOR_CLONES
void sumPanned(const PannedTerm* terms, std::size_t count, double* out, Index n)
{
    sumChunks(terms, count, out, n, [](const PannedTerm& t, Index i, v4d* acc) {
        v4d ring, pan;
        splat(ring, t.ring);
        splat(pan, t.pan);
#pragma GCC unroll 8
        for (Index j = 0; j < kChunk / 4; ++j) {
            v4d x;
            load(x, t.x + i + 4 * j);
            acc[j] += pan * (ring * x);
        }
    });
    for (Index i = n - n % kChunk; i < n; ++i)
        for (std::size_t k = 0; k < count; ++k)
            out[i] += terms[k].pan * (terms[k].ring * terms[k].x[i]);
}

PRT_VECTOR_CLONES
void sumMixes(const MixTerm* terms, std::size_t count, double* out, Index n)
{
    sumChunks(terms, count, out, n, [](const MixTerm& t, Index i, v4d* acc) {
        v4d ga, gb;
        splat(ga, t.ga);
        splat(gb, t.gb);
#pragma GCC unroll 8
        for (Index j = 0; j < kChunk / 4; ++j) {
            v4d a, b;
            load(a, t.a + i + 4 * j);
            load(b, t.b + i + 4 * j);
            acc[j] += ga * a + gb * b;
        }
    });
    for (Index i = n - n % kChunk; i < n; ++i)
        for (std::size_t k = 0; k < count; ++k)
            out[i] += terms[k].ga * terms[k].a[i] + terms[k].gb * terms[k].b[i];
}

PRT_VECTOR_CLONES
void sumSignals(const double* const* x, std::size_t count, double* out, Index n)
{
    sumChunks(x, count, out, n, [](const double* t, Index i, v4d* acc) {
#pragma GCC unroll 8
        for (Index j = 0; j < kChunk / 4; ++j) {
            v4d v;
            load(v, t + i + 4 * j);
            acc[j] += v;
        }
    });
    for (Index i = n - n % kChunk; i < n; ++i)
        for (std::size_t k = 0; k < count; ++k)
            out[i] += x[k][i];
}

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
