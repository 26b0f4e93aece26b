#include "output/CrossfeedPasses.h"

#include "dsp/Vectors.h"

#include <algorithm>
#include <cstring>

namespace PRT::patch {

namespace {

using Pair = double __attribute__((vector_size(16)));

// One line over the block: `atten` x (w D samples back, read as the line's interpolation with a
// zero fraction); the first D samples reach back into the ring.
PRT_VECTOR_INLINE void runLine(const double* ring, std::int32_t mask, std::int32_t p, std::int32_t D, double atten,
                               const double* w, double* line, Index n)
{
    const Index head = std::min<Index>(n, Index(D));
    for (Index i = 0; i < head; ++i) {
        const auto k = std::int32_t(i);
        const double a = ring[(p + k - D) & mask];
        const double b = k + 1 >= D ? w[k + 1 - D] : ring[(p + k + 1 - D) & mask];
        line[i] = atten * (a + 0.0 * (b - a));
    }
    const double* const from = w - D;
    for (Index i = head; i < n; ++i)
        line[i] = atten * (from[i] + 0.0 * (from[i + 1] - from[i]));
}

using vec::v4d;

// Lanes K to K + 3 of the eight lanes (prev, cur).
template <int K>
PRT_VECTOR_INLINE void lanesFrom(const v4d& prev, const v4d& cur, v4d& out)
{
    out = __builtin_shufflevector(prev, cur, K, K + 1, K + 2, K + 3);
}

// The lines and the sums in one loop, four samples a step, for a whole delay D of 2 to 4: a
// line's reads D samples back come from the step's own inputs to the line and the step's before,
// held in registers, so that the arithmetic of the lines fills the low-passes' waits on their own
// previous samples. The operations on each sample are those of runCrossfeedLines and
// runCrossfeedSums. The samples after the last step go one at a time.
template <int D, bool kAdd>
PRT_VECTOR_INLINE void runFused(const CrossfeedLines& k, CrossfeedSums& s, const double* in1, const double* in2,
                                const double* back, double* w1, double* w2, double* line2, const double* add1,
                                const double* add2, double* out1, double* out2, Index n)
{
    // What went into each line before the block, the four latest samples, oldest first.
    double hist1[4], hist2[4];
    for (std::int32_t j = 0; j < 4; ++j) {
        hist1[j] = k.ring1[(k.p1 + j - 4) & k.mask1];
        hist2[j] = k.ring2[(k.p2 + j - 4) & k.mask2];
    }
    const Pair a = {s.a[0], s.a[1]}, b = {s.b[0], s.b[1]}, gain = {s.gain1, s.gain2};
    Pair m = {s.memory[0], s.memory[1]};
    v4d prev1, prev2, fb1, fb2, at1, at2, a1, a2, g1, g2;
    vec::load(prev1, hist1);
    vec::load(prev2, hist2);
    vec::splat(fb1, k.feedback1);
    vec::splat(fb2, k.feedback2);
    vec::splat(at1, k.atten1);
    vec::splat(at2, k.atten2);
    vec::splat(a1, s.a[0]);
    vec::splat(a2, s.a[1]);
    vec::splat(g1, s.gain1);
    vec::splat(g2, s.gain2);
    const v4d zero = {0.0, 0.0, 0.0, 0.0};
    // The lines of the four samples from i: their inputs stored, their outputs times the
    // low-passes' input coefficients as the pairs of samples 0 and 2 (`even`) and 1 and 3 (`odd`).
    const auto lines = [&](Index i, v4d& even, v4d& odd) __attribute__((always_inline)) {
        v4d x1, x2, bk;
        vec::load(x1, in1 + i);
        vec::load(x2, in2 + i);
        vec::load(bk, back + i);
        const v4d c1 = x1 + fb1 * bk;
        vec::store(w1 + i, c1);
        v4d from1, next1, from2, next2;
        lanesFrom<4 - D>(prev1, c1, from1);
        lanesFrom<5 - D>(prev1, c1, next1);
        const v4d l1 = at1 * (from1 + zero * (next1 - from1));
        const v4d c2 = x2 + fb2 * l1;
        vec::store(w2 + i, c2);
        lanesFrom<4 - D>(prev2, c2, from2);
        lanesFrom<5 - D>(prev2, c2, next2);
        const v4d l2 = at2 * (from2 + zero * (next2 - from2));
        vec::store(line2 + i, l2);
        prev1 = c1;
        prev2 = c2;
        const v4d xa1 = l1 * a1, xa2 = l2 * a2;
        even = __builtin_shufflevector(xa1, xa2, 0, 4, 2, 6);
        odd = __builtin_shufflevector(xa1, xa2, 1, 5, 3, 7);
    };
    // The low-passes of the four samples from i, path 1 in lane 0 and path 2 in lane 1 of each
    // pair, one sample after the other, with the gains and the sums.
    const auto lowPasses = [&](Index i, const v4d& even, const v4d& odd) __attribute__((always_inline)) {
        const Pair m0 = __builtin_shufflevector(even, even, 0, 1) + m * b;
        const Pair m1 = __builtin_shufflevector(odd, odd, 0, 1) + m0 * b;
        const Pair m2 = __builtin_shufflevector(even, even, 2, 3) + m1 * b;
        m = __builtin_shufflevector(odd, odd, 2, 3) + m2 * b;
        const v4d evenM = __builtin_shufflevector(m0, m2, 0, 1, 2, 3);
        const v4d oddM = __builtin_shufflevector(m1, m, 0, 1, 2, 3);
        const v4d path1 = __builtin_shufflevector(evenM, oddM, 0, 4, 2, 6);
        const v4d path2 = __builtin_shufflevector(evenM, oddM, 1, 5, 3, 7);
        v4d x1, x2;
        vec::load(x1, in1 + i);
        vec::load(x2, in2 + i);
        v4d o2 = x2 + path1 * g1;
        v4d o1 = x1 + path2 * g2;
        if constexpr (kAdd) {
            v4d d1, d2;
            vec::load(d1, add1 + i);
            vec::load(d2, add2 + i);
            o2 = o2 + d2;
            o1 = o1 + d1;
        }
        vec::store(out2 + i, o2);
        vec::store(out1 + i, o1);
    };
    Index i = 0;
    if (n >= 4) {
        // Each step computes the lines one step ahead of the low-passes, so that in the order of
        // the instructions too the lines' work stands beside the recursions it feeds later. Two
        // steps a pass, their lines in two sets of registers that take turns, so that no step
        // copies its successor's lines over.
        v4d even0, odd0, even1, odd1;
        lines(0, even0, odd0);
        for (; i + 12 <= n; i += 8) {
            lines(i + 4, even1, odd1);
            lowPasses(i, even0, odd0);
            lines(i + 8, even0, odd0);
            lowPasses(i + 4, even1, odd1);
        }
        if (i + 8 <= n) {
            lines(i + 4, even1, odd1);
            lowPasses(i, even0, odd0);
            lowPasses(i + 4, even1, odd1);
            i += 8;
        } else {
            lowPasses(i, even0, odd0);
            i += 4;
        }
    }
    const auto at = [](const double* w, const double* hist, std::int64_t j) { return j >= 0 ? w[j] : hist[4 + j]; };
    for (; i < n; ++i) {
        const auto j = std::int64_t(i) - D;
        const double x1 = in1[i], x2 = in2[i];
        w1[i] = x1 + k.feedback1 * back[i];
        const double f1 = at(w1, hist1, j), n1 = at(w1, hist1, j + 1);
        const double l1 = k.atten1 * (f1 + 0.0 * (n1 - f1));
        w2[i] = x2 + k.feedback2 * l1;
        const double f2 = at(w2, hist2, j), n2 = at(w2, hist2, j + 1);
        const double l2 = k.atten2 * (f2 + 0.0 * (n2 - f2));
        line2[i] = l2;
        m = Pair{l1, l2} * a + m * b;
        Pair out = Pair{x2, x1} + m * gain;
        if constexpr (kAdd)
            out = out + Pair{add2[i], add1[i]};
        out2[i] = out[0];
        out1[i] = out[1];
    }
    s.memory[0] = m[0];
    s.memory[1] = m[1];
}

template <int D>
PRT_VECTOR_INLINE void runFusedAt(const CrossfeedLines& k, CrossfeedSums& s, const double* in1, const double* in2,
                                  const double* back, double* w1, double* w2, double* line2, const double* add1,
                                  const double* add2, double* out1, double* out2, Index n)
{
    if (add1)
        runFused<D, true>(k, s, in1, in2, back, w1, w2, line2, add1, add2, out1, out2, n);
    else
        runFused<D, false>(k, s, in1, in2, back, w1, w2, line2, add1, add2, out1, out2, n);
}

PRT_VECTOR_CLONES
bool runFusedIfShort(const CrossfeedLines& k, CrossfeedSums& s, const double* in1, const double* in2,
                     const double* back, double* w1, double* w2, double* line2, const double* add1,
                     const double* add2, double* out1, double* out2, Index n)
{
    switch (k.D) {
    case 2: runFusedAt<2>(k, s, in1, in2, back, w1, w2, line2, add1, add2, out1, out2, n); return true;
    case 3: runFusedAt<3>(k, s, in1, in2, back, w1, w2, line2, add1, add2, out1, out2, n); return true;
    case 4: runFusedAt<4>(k, s, in1, in2, back, w1, w2, line2, add1, add2, out1, out2, n); return true;
    default: return false;
    }
}

} // namespace

void runCrossfeed(const CrossfeedLines& k, CrossfeedSums& s, const double* in1, const double* in2,
                  const double* back, double* w1, double* line1, double* w2, double* line2, const double* add1,
                  const double* add2, double* out1, double* out2, Index n)
{
    if (runFusedIfShort(k, s, in1, in2, back, w1, w2, line2, add1, add2, out1, out2, n))
        return;
    runCrossfeedLines(k, in1, in2, back, w1, line1, w2, line2, n);
    runCrossfeedSums(s, line1, line2, in1, in2, add1, add2, out1, out2, n);
}

PRT_VECTOR_CLONES
void runCrossfeedLines(const CrossfeedLines& k, const double* in1, const double* in2, const double* back,
                       double* w1, double* line1, double* w2, double* line2, Index n)
{
    const double feedback1 = k.feedback1, feedback2 = k.feedback2;
    for (Index i = 0; i < n; ++i)
        w1[i] = in1[i] + feedback1 * back[i];
    runLine(k.ring1, k.mask1, k.p1, k.D, k.atten1, w1, line1, n);
    for (Index i = 0; i < n; ++i)
        w2[i] = in2[i] + feedback2 * line1[i];
    runLine(k.ring2, k.mask2, k.p2, k.D, k.atten2, w2, line2, n);
}

void runCrossfeedSums(CrossfeedSums& s, const double* line1, const double* line2, const double* in1,
                      const double* in2, const double* add1, const double* add2, double* out1, double* out2, Index n)
{
    // Lane 0 path 1's low-pass (heard on output 2), lane 1 path 2's (heard on output 1).
    const Pair a = {s.a[0], s.a[1]}, b = {s.b[0], s.b[1]}, gain = {s.gain1, s.gain2};
    Pair m = {s.memory[0], s.memory[1]};
    for (Index i = 0; i < n; ++i) {
        m = Pair{line1[i], line2[i]} * a + m * b;
        Pair out = Pair{in2[i], in1[i]} + m * gain;
        if (add1)
            out = out + Pair{add2[i], add1[i]};
        out2[i] = out[0];
        out1[i] = out[1];
    }
    s.memory[0] = m[0];
    s.memory[1] = m[1];
}

} // namespace PRT::patch
