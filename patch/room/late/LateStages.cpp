#include "room/late/LateStages.h"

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
// registers: the direct-path filters from c into d (directPass, or inputAndDirectPass), then the
// decay filters on v in place (w) with the one-pole into h and the output mix (decayAndMix).
PRT_VECTOR_INLINE void directPass(BiquadLanes<2>& direct, const double* const* c, double* const* d, Index n)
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

// The input filter and mix (x into b, as inputSpan) beside the direct-path filters (c into d, as
// directPass): four independent recursions, so that neither pair waits on its own latency.
PRT_VECTOR_INLINE void inputAndDirectPass(BiquadLanes<2>& input, const double* const* x, double g,
                                          double* const* b, BiquadLanes<2>& direct, const double* const* c,
                                          double* const* d, Index n)
{
    v4d gain;
    splat(gain, g);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[2][4], t[2][4];
        loadTransposed(s, x, i);
        loadTransposed(t, c, i);
        #pragma GCC unroll 16
        for (int j = 0; j < 4; ++j)
            #pragma GCC unroll 16
            for (int q = 0; q < 2; ++q) {
                input.step(q, s[q][j]);
                direct.step(q, t[q][j]);
            }
        toChannels(s);
        hadamardOfLanes(s, gain, b, i);
        storeTransposed(t, d, i);
    }
    for (; i < n; ++i) {
        v4d s[2], t[2];
        gatherSample(s, x, i);
        gatherSample(t, c, i);
        stepOne(input, s);
        stepOne(direct, t);
        hadamardOfLanes(s, g, b, i);
        scatterSample(t, d, i);
    }
}

PRT_VECTOR_INLINE void decayAndMix(LoopLanes& lanes, double* const* v, double g, const double* const* early,
                                   double* const* out, double* const* h, const double* const* d, Index n)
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

// Eight channels of kPiece samples.
struct Piece {
    alignas(64) double memory[8][kPiece];
    double* channel[8];
    Piece()
    {
        for (int k = 0; k < 8; ++k)
            channel[k] = memory[k];
    }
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
            std::copy_n(vi[k], m, w.channel[k]);
        directPass(lanes.direct, ci, d.channel, m);
        decayAndMix(lanes, w.channel, g, early ? ei : nullptr, oi, hi, d.channel, m);
    }
    lanes.save(directFilters, decayFilters, y, finite);
}

PRT_VECTOR_CLONES
void settledNetwork(LateNetwork& net, CrossfadeLineSet& shortBank, CrossfadeLineSet::SettledLines& shortLines,
                    CrossfadeLineSet& longBank, CrossfadeLineSet::SettledLines& longLines, Index n)
{
    BiquadLanes<2> input;
    input.load(net.input);
    LoopLanes loop;
    loop.load(net.direct, net.decay, net.y, net.a, net.b);
    Piece cPiece, vPiece, dPiece;
    double* const* c = cPiece.channel;
    double* const* v = vPiece.channel;
    const Index longest = std::min({kPiece, shortLines.run, longLines.run});
    std::uint64_t ws = shortLines.position, wl = longLines.position;
    for (Index i = 0; i < n;) {
        // A piece reads each line before it writes it and never wraps around a line's memory,
        // so the stages write straight into the lines.
        const Index m = std::min({n - i, longest, Index(shortLines.mask + 1 - ws), Index(longLines.mask + 1 - wl)});
        for (Index k = 0; k < 8; ++k)
            shortBank.lines[k].readSettled(shortLines.samples[k], ws, shortLines.reads[k], shortBank.gains[k], c[k], m);
        for (Index k = 0; k < 8; ++k)
            longBank.lines[k].readSettled(longLines.samples[k], wl, longLines.reads[k], v[k], m);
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
        inputAndDirectPass(input, x, net.inputGain, b, loop.direct, c, dPiece.channel, m);
        hadamardOfSum(c, g, p, e, net.mixGain, m);
        for (int k = 0; k < 8; ++k)
            if (net.loopOut[k])
                std::copy_n(g[k], m, net.loopOut[k] + i);
        if (net.early)
            advance(net.early, i, early);
        decayAndMix(loop, v, net.loopGain, net.early ? early : nullptr, out, h, dPiece.channel, m);
        ws = (ws + std::uint64_t(m)) & shortLines.mask;
        wl = (wl + std::uint64_t(m)) & longLines.mask;
        i += m;
    }
    input.save(net.input);
    loop.save(net.direct, net.decay, net.y, net.finite);
    shortLines.position = ws;
    longLines.position = wl;
}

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

void runSettledNetwork(LateNetwork& net, CrossfadeLineSet& shortBank, CrossfadeLineSet::SettledLines& shortLines,
                       CrossfadeLineSet& longBank, CrossfadeLineSet::SettledLines& longLines, Index n)
{
    settledNetwork(net, shortBank, shortLines, longBank, longLines, n);
}

} // namespace PRT::patch
