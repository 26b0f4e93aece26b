#include "room/late/LateStages.h"

#include "dsp/InterpolatedReads.h"
#include "dsp/LaneSteps.h"
#include "room/late/MatrixSteps.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

namespace {

using namespace vec;

// Lanes of one group back to four samples of each of its four channels: s[g][l] then holds
// channel 4 g + l.
PRT_VECTOR_INLINE void toChannels(v4d (&s)[2][4])
{
    #pragma GCC unroll 16
    for (int g = 0; g < 2; ++g)
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
}

// The Hadamard mix of eight channels held as s[k / 4][k % 4] (four samples of channel k after
// toChannels, or one sample in lane k % 4 of group k / 4) into y at i.
template <typename Lanes, typename T>
PRT_VECTOR_INLINE void hadamardOfLanes(const Lanes& s, T gain, double* const* y, Index i)
{
    T in[8], out[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        in[k] = s[k / 4][k % 4];
    hadamard(in, gain, out);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        storeAny(y[k] + i, out[k]);
}

// The input filter and the input mix over n samples, the filters' state in `filters`.
PRT_VECTOR_INLINE void inputSpan(BiquadLanes<2>& filters, const double* const* x, double g, double* const* b, Index n)
{
    v4d gain;
    splat(gain, g);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[2][4];
        loadTransposed(s, x, i);
        stepFour(filters, s);
        toChannels(s);
        hadamardOfLanes(s, gain, b, i);
    }
    for (; i < n; ++i) {
        v4d s[2];
        gatherSample(s, x, i);
        stepOne(filters, s);
        hadamardOfLanes(s, g, b, i);
    }
}

PRT_VECTOR_CLONES
void inputStage(Biquad* const* f, const double* const* x, double g, double* const* b, Index n)
{
    BiquadLanes<2> filters;
    filters.load(f);
    inputSpan(filters, x, g, b, n);
    filters.save(f);
}

// The loop's end over n samples, the filters' state and the sums of h in `lanes`.
struct LoopLanes {
    // The two banks are independent: their recursions run side by side.
    BiquadLanes<2> direct, decay;
    OnePoleLanes<2> lowPass;
    // Sum of h per lane, in sample order.
    v4d sum[2] = {};

    PRT_VECTOR_INLINE void load(Biquad* const* directFilters, Biquad* const* decayFilters, const double* y,
                                const double* a, const double* b)
    {
        direct.load(directFilters);
        decay.load(decayFilters);
        lowPass.load(y, a, b);
    }
    PRT_VECTOR_INLINE void save(Biquad* const* directFilters, Biquad* const* decayFilters, double* y, bool* finite)
    {
        direct.save(directFilters);
        decay.save(decayFilters);
        lowPass.save(y);
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            finite[k] = std::isfinite(sum[k / 4][k % 4]);
    }
};

// The loop's end over n samples, the filters' state and the sums of h in `lanes`, in passes over
// memory that stays in the first-level cache, each holding only its own filters' state in
// registers: the direct-path filters from c into d (directPass), then the decay filters on v in
// place (w) with the one-pole into h and the output mix (decayAndMix).
template <typename In, typename Out>
PRT_VECTOR_INLINE void directPass(BiquadLanes<2>& direct, const In& c, const Out& d, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[2][4];
        loadTransposed(s, c, i);
        stepFour(direct, s);
        storeTransposed(s, d, i);
    }
    for (; i < n; ++i) {
        v4d s[2];
        gatherSample(s, c, i);
        stepOne(direct, s);
        scatterSample(s, d, i);
    }
}

template <typename V, typename D>
PRT_VECTOR_INLINE void decayAndMix(LoopLanes& lanes, const V& v, double g, const double* const* early,
                                   double* const* out, double* const* h, const D& d, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d w[2][4], l[2][4];
        loadTransposed(w, v, i);
        #pragma GCC unroll 16
        for (int t = 0; t < 4; ++t)
            #pragma GCC unroll 16
            for (int q = 0; q < 2; ++q) {
                lanes.decay.step(q, w[q][t]);
                l[q][t] = w[q][t];
                lanes.lowPass.step(q, l[q][t]);
                lanes.sum[q] = lanes.sum[q] + l[q][t];
            }
        storeTransposed(l, h, i);
        storeTransposed(w, v, i);
    }
    for (; i < n; ++i) {
        v4d w[2], l[2];
        gatherSample(w, v, i);
        #pragma GCC unroll 16
        for (int q = 0; q < 2; ++q) {
            lanes.decay.step(q, w[q]);
            l[q] = w[q];
            lanes.lowPass.step(q, l[q]);
            lanes.sum[q] = lanes.sum[q] + l[q];
        }
        scatterSample(l, h, i);
        scatterSample(w, v, i);
    }
    householderOfSum(d, v, g, out, early, n);
}

// Samples per piece of the late network: its own signals (a few times 8 x kPiece doubles) stay in
// the first-level cache between the stages.
constexpr Index kPiece = 64;

// Eight channels of kPiece samples, addressed from one base (the passes over a piece then load
// no channel pointers).
struct Piece {
    alignas(64) double memory[8][kPiece];
    PRT_VECTOR_INLINE StridedChannels<kPiece> channels() { return {memory[0]}; }
};

// Eight pointers `at` samples further on (null stays null).
template <typename T>
PRT_VECTOR_INLINE void advance(T* const* from, Index at, T** to)
{
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        to[k] = from[k] ? from[k] + at : nullptr;
}

PRT_VECTOR_CLONES
void loopStage(Biquad* const* directFilters, const double* const* c, Biquad* const* decayFilters,
               const double* const* v, double g, const double* const* early, double* const* out, double* y,
               const double* a, const double* b, double* const* h, bool* finite, Index n)
{
    LoopLanes lanes;
    lanes.load(directFilters, decayFilters, y, a, b);
    Piece d, w;
    for (Index i = 0; i < n; i += kPiece) {
        const Index m = std::min(kPiece, n - i);
        const double* ci[8];
        const double* vi[8];
        const double* ei[8];
        double* oi[8];
        double* hi[8];
        advance(c, i, ci);
        advance(v, i, vi);
        advance(out, i, oi);
        advance(h, i, hi);
        if (early)
            advance(early, i, ei);
        for (int k = 0; k < 8; ++k)
            std::copy_n(vi[k], m, w.channels()[k]);
        directPass(lanes.direct, ci, d.channels(), m);
        decayAndMix(lanes, w.channels(), g, early ? ei : nullptr, oi, hi, d.channels(), m);
    }
    lanes.save(directFilters, decayFilters, y, finite);
}

PRT_VECTOR_CLONES
void settledNetwork(LateNetwork& net, CrossfadeLineSet& shortBank, CrossfadeLineSet::SettledLines& shortLines,
                    CrossfadeLineSet::SettledLines& longLines, Index n)
{
    BiquadLanes<2> input;
    input.load(net.input);
    LoopLanes loop;
    loop.load(net.direct, net.decay, net.y, net.a, net.b);
    Piece cPiece, vPiece, dPiece, unused;
    double* kept[8];
    const bool anyLoopOut = std::any_of(net.loopOut, net.loopOut + 8, [](const double* o) { return o != nullptr; });
    const StridedChannels<kPiece> c = cPiece.channels(), v = vPiece.channels(), d = dPiece.channels();
    const Index longest = std::min({kPiece, shortLines.run, longLines.run});
    std::uint64_t ws = shortLines.position, wl = longLines.position;
    for (Index i = 0; i < n;) {
        // A piece reads each line before it writes it and never wraps around a line's memory,
        // so the stages write straight into the lines.
        const Index m = std::min({n - i, longest, Index(shortLines.mask + 1 - ws), Index(longLines.mask + 1 - wl)});
        // The lines' settled reads, inlined: a call per line and piece costs more than its run.
        for (Index k = 0; k < 8; ++k) {
            const CrossfadeDelayLine::SettledRead& r = shortLines.reads[k];
            readSettledRun<true>(shortLines.samples[k], shortLines.mask, (ws + r.offset) & shortLines.mask, r.frac,
                                 shortBank.gains[k], c[k], m);
        }
        for (Index k = 0; k < 8; ++k) {
            const CrossfadeDelayLine::SettledRead& r = longLines.reads[k];
            readSettledRun<false>(longLines.samples[k], longLines.mask, (wl + r.offset) & longLines.mask, r.frac, 0.0,
                                  v[k], m);
        }
        const double* x[8];
        const double* g[8];
        const double* p[8];
        const double* early[8];
        double* b[8];
        double* e[8];
        double* out[8];
        double* h[8];
        advance(net.x, i, x);
        advance(net.history, i, h);
        advance(net.p, i, p);
        advance(net.out, i, out);
        for (int k = 0; k < 8; ++k) {
            g[k] = h[k];
            b[k] = shortLines.samples[k] + ws;
            e[k] = longLines.samples[k] + wl;
        }
        // The input and the direct-path filters in passes of their own: two groups of lanes keep
        // their state in registers, four in one pass spill it to the stack on every sample.
        inputSpan(input, x, net.inputGain, b, m);
        directPass(loop.direct, c, d, m);
        // The loop signal goes out as the mix reads it, where any output takes it (one not taken
        // is kept in `unused`).
        for (int k = 0; k < 8; ++k)
            kept[k] = net.loopOut[k] ? net.loopOut[k] + i : unused.channels()[k];
        hadamardOfSum(c, g, p, e, net.mixGain, m, anyLoopOut ? kept : nullptr);
        if (net.early)
            advance(net.early, i, early);
        decayAndMix(loop, v, net.loopGain, net.early ? early : nullptr, out, h, d, m);
        ws = (ws + std::uint64_t(m)) & shortLines.mask;
        wl = (wl + std::uint64_t(m)) & longLines.mask;
        i += m;
    }
    input.save(net.input);
    loop.save(net.direct, net.decay, net.y, net.finite);
    shortLines.position = ws;
    longLines.position = wl;
}

#if PRT_WIDE_VECTORS
// The settled network with eight doubles per vector, for processors with AVX-512: one vector
// holds one sample of all eight channels in the filters' recursions (one recursion per bank
// instead of two), or eight samples of one channel in the reads and the mixing matrices; every
// stage runs in one pass of eight samples at a time. The operations per element are those of
// the four-wide network above.
namespace wide {

// Eight samples of eight channels, r[k] holding channel k, into r[t] holding sample t of every
// channel in lane k, and back (the transpose is its own inverse).
PRT_VECTOR_INLINE void transpose8(v8d (&r)[8])
{
    v8d t[8], u[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 2, 10, 4, 12, 6, 14);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 1, 9, 3, 11, 5, 13, 7, 15);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < 8; k += 4) {
        u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 1] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 2] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    #pragma GCC unroll 16
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Eight channels of a step (eight samples each, or one) into one vector per sample, lane k
// holding channel k, and back.
PRT_VECTOR_INLINE void toLanes(const v8d (&c)[8], v8d (&s)[8])
{
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        s[k] = c[k];
    transpose8(s);
}
PRT_VECTOR_INLINE void toLanes(const double (&c)[8], v8d (&s)[1]) { load(s[0], c); }
PRT_VECTOR_INLINE void fromLanes(v8d (&s)[8], v8d (&c)[8])
{
    transpose8(s);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        c[k] = s[k];
}
PRT_VECTOR_INLINE void fromLanes(v8d (&s)[1], double (&c)[8]) { store(c, s[0]); }

// Eight biquads and eight one-poles, filter k in lane k: one group of eight lanes.
using Biquads = BiquadLanes<1, v8d>;
using OnePoles = OnePoleLanes<1, v8d>;

// One delay bank as the network reads and writes it: line k reads at offset[k] ahead of the
// write position.
struct Bank {
    double* samples[8];
    std::uint64_t offset[8];
    double frac[8];
    std::uint64_t mask;

    explicit Bank(const CrossfadeLineSet::SettledLines& lines) : mask(lines.mask)
    {
        for (int k = 0; k < 8; ++k) {
            samples[k] = lines.samples[k];
            offset[k] = lines.reads[k].offset;
            frac[k] = lines.reads[k].frac;
        }
    }
    // The samples of a step (one or eight) of line k read at write position w, as the line's
    // settled read computes them: a + frac (b - a), b the sample after a, across the end of the
    // buffer where the read runs over it.
    template <typename V>
    PRT_VECTOR_INLINE void read(int k, std::uint64_t w, V& y) const
    {
        constexpr int S = sizeof(V) / sizeof(double);
        const std::uint64_t p = (w + offset[k]) & mask;
        const double* a = samples[k] + p;
        double wrapped[S + 1];
        if (p + S > mask) {
            for (int j = 0; j <= S; ++j)
                wrapped[j] = samples[k][(p + std::uint64_t(j)) & mask];
            a = wrapped;
        }
        V va, vb, f;
        load(va, a);
        load(vb, a + 1);
        splat(f, frac[k]);
        y = va + f * (vb - va);
    }
};

struct Network {
    Biquads input, direct, decay;
    OnePoles lowPass;
    v8d sum = {}; // of the loop's one-pole output per channel, in sample order
    double gain[8];  // of the short lines
};

// One step of the network (V = v8d: eight samples, V = double: one) at sample i of the block,
// the short lines written at ws, the long ones at wl. Every line is read before any is written,
// the history before the loop's new one replaces it; the recursions run sample after sample.
template <typename V>
PRT_VECTOR_INLINE void networkStep(Network& w, const LateNetwork& net, const Bank& shortBank, const Bank& longBank,
                                   Index i, std::uint64_t ws, std::uint64_t wl)
{
    constexpr int S = sizeof(V) / sizeof(double);
    V c[8], v[8], g[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        V y, gain;
        shortBank.read(k, ws, y);
        splat(gain, w.gain[k]);
        c[k] = y * gain;
        longBank.read(k, wl, v[k]);
    }
    // The loop mix of c + (g + p) into the long lines.
    {
        V u[8], e[8], gain;
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) {
            V pk;
            load(g[k], net.history[k] + i);
            load(pk, net.p[k] + i);
            const V sum = g[k] + pk;
            u[k] = c[k] + sum;
        }
        splat(gain, net.mixGain);
        hadamard(u, gain, e);
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            store(longBank.samples[k] + wl, e[k]);
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            if (net.loopOut[k])
                store(net.loopOut[k] + i, g[k]);
    }
    // The input filter on x, the direct-path filter on c and the decay filter on v into r = d + w g
    // for the output mix; the one-pole on w into the history.
    V x[8];
    v8d xs[S], cs[S], vs[S];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        load(x[k], net.x[k] + i);
    toLanes(x, xs);
    toLanes(c, cs);
    toLanes(v, vs);
    v8d loopGain;
    splat(loopGain, net.loopGain);
    #pragma GCC unroll 16
    for (int t = 0; t < S; ++t) {
        w.input.step(0, xs[t]);
        w.direct.step(0, cs[t]);
        w.decay.step(0, vs[t]);
        const v8d q = vs[t] * loopGain;
        cs[t] = cs[t] + q;
        w.lowPass.step(0, vs[t]);
        w.sum = w.sum + vs[t];
    }
    // The input mix into the short lines.
    {
        V b[8], gain;
        fromLanes(xs, x);
        splat(gain, net.inputGain);
        hadamard(x, gain, b);
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            store(shortBank.samples[k] + ws, b[k]);
    }
    V o[8];
    fromLanes(cs, c);
    householder(c, o);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k) {
        if (net.early) {
            V e;
            load(e, net.early[k] + i);
            o[k] = e + o[k];
        }
        store(net.out[k] + i, o[k]);
    }
    fromLanes(vs, v);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        store(net.history[k] + i, v[k]);
}

PRT_WIDE_VECTOR_TARGET
void settledNetwork(LateNetwork& net, CrossfadeLineSet& shortLineSet, CrossfadeLineSet::SettledLines& shortLines,
                    CrossfadeLineSet::SettledLines& longLines, Index n)
{
    Network w;
    w.input.load(net.input);
    w.direct.load(net.direct);
    w.decay.load(net.decay);
    w.lowPass.load(net.y, net.a, net.b);
    for (int k = 0; k < 8; ++k)
        w.gain[k] = shortLineSet.gains[std::size_t(k)];
    const Bank shortBank(shortLines), longBank(longLines);
    std::uint64_t ws = shortLines.position, wl = longLines.position;
    for (Index i = 0; i < n;) {
        // A stretch that never wraps around a line's memory where it writes.
        const Index m = std::min({n - i, Index(shortLines.mask + 1 - ws), Index(longLines.mask + 1 - wl)});
        Index j = 0;
        for (; j + 8 <= m; j += 8)
            networkStep<v8d>(w, net, shortBank, longBank, i + j, ws + std::uint64_t(j), wl + std::uint64_t(j));
        for (; j < m; ++j)
            networkStep<double>(w, net, shortBank, longBank, i + j, ws + std::uint64_t(j), wl + std::uint64_t(j));
        ws = (ws + std::uint64_t(m)) & shortLines.mask;
        wl = (wl + std::uint64_t(m)) & longLines.mask;
        i += m;
    }
    w.input.save(net.input);
    w.direct.save(net.direct);
    w.decay.save(net.decay);
    w.lowPass.save(net.y);
    for (int k = 0; k < 8; ++k)
        net.finite[k] = std::isfinite(w.sum[k]);
    shortLines.position = ws;
    longLines.position = wl;
}

} // namespace wide
#endif

} // namespace

void filterThenHadamard(Biquad* const* f, const double* const* x, double g, double* const* b, Index n)
{
    inputStage(f, x, g, b, n);
}

void filterHouseholderAndOnePole(Biquad* const* directFilters, const double* const* c, Biquad* const* decayFilters,
                                 const double* const* v, double g, const double* const* early, double* const* out,
                                 double* y, const double* a, const double* b, double* const* h, bool* finite, Index n)
{
    loopStage(directFilters, c, decayFilters, v, g, early, out, y, a, b, h, finite, n);
}

bool wideNetworkAvailable() { return vec::wideVectors(); }

bool runSettledNetwork(LateNetwork& net, CrossfadeLineSet& shortBank, CrossfadeLineSet::SettledLines& shortLines,
                       CrossfadeLineSet::SettledLines& longLines, Index n, bool wide)
{
#if PRT_WIDE_VECTORS
    // Eight samples at a time read only what earlier steps wrote where every line reads at least
    // nine samples behind its write position.
    if (wide && wideNetworkAvailable() && shortLines.run >= 8 && longLines.run >= 8) {
        wide::settledNetwork(net, shortBank, shortLines, longLines, n);
        return true;
    }
#else
    (void)wide;
#endif
    settledNetwork(net, shortBank, shortLines, longLines, n);
    return false;
}

} // namespace PRT::patch
