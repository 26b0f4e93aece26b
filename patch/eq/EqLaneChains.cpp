#include "eq/EqLaneChains.h"

#include "dsp/Vectors.h"
#include "eq/MidSideMatrix.h"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <utility>

namespace PRT::patch {

namespace {

using v2d = EqLaneBand::v2d;
using v4d = double __attribute__((vector_size(32)));
using v4i = std::int64_t __attribute__((vector_size(32)));
using v2i = EqLaneBand::v2i;

// A state lane takes its fresh value where `mask` is set. (Vectors by reference: by value they
// would depend on the instruction set's calling convention.)
template <typename V, typename M>
PRT_VECTOR_INLINE void keep(const M& mask, const V& fresh, V& state)
{
    state = V((mask & M(fresh)) | (~mask & M(state)));
}

// Biquads side by side, one per lane of V.
template <typename V>
struct BiquadLanes {
    V c0{}, c1{}, c2{}, d1{}, d2{}, x1{}, x2{}, y1{}, y2{};

    void load(std::size_t lane, const EqLaneBand& B, std::size_t c)
    {
        c0[lane] = B.c0[c], c1[lane] = B.c1[c], c2[lane] = B.c2[c], d1[lane] = B.d1[c], d2[lane] = B.d2[c];
        x1[lane] = B.x1[c], x2[lane] = B.x2[c], y1[lane] = B.y1[c], y2[lane] = B.y2[c];
    }
    template <bool masked, typename M>
    PRT_VECTOR_INLINE void step(const V& s, V& y, const M& active)
    {
        y = ((c0 * s + c1 * x1) + c2 * x2) - (d1 * y1 + d2 * y2);
        if constexpr (masked) {
            keep(active, x1, x2);
            keep(active, s, x1);
            keep(active, y1, y2);
            keep(active, y, y1);
        } else {
            x2 = x1, x1 = s, y2 = y1, y1 = y;
        }
    }
};
using Biquads4 = BiquadLanes<v4d>;

// Mid/side bands, band b in lane b. A step's inputs: lane 0 the new pair, lane b > 0 what lane
// b - 1 put out one skew before.
struct MidSide {
    using V = v4d;
    using M = v4i;
    static void activate(M& mask, std::size_t band) { mask[band] = -1; }
    struct History {
        V left{}, right{};
    };
    Biquads4 filter;

    MidSide(EqLaneBand* const* bands, std::size_t count)
    {
        for (std::size_t b = 0; b < count; ++b)
            filter.load(b, *bands[b], 0);
    }
    template <std::size_t last, bool masked>
    PRT_VECTOR_INLINE v2d step(v2d in, History& h, const M& active)
    {
        const V k = {MidSideMatrix::kScale, MidSideMatrix::kScale, MidSideMatrix::kScale, MidSideMatrix::kScale};
        const V a = __builtin_shufflevector(h.left, V{in[0], in[0], in[0], in[0]}, 4, 0, 1, 2);
        const V b = __builtin_shufflevector(h.right, V{in[1], in[1], in[1], in[1]}, 4, 0, 1, 2);
        const V mid = (a + b) * k;
        const V side = (a - b) * k;
        V y;
        filter.step<masked>(mid, y, active);
        h.left = (y + side) * k;
        h.right = (y - side) * k;
        return v2d{h.left[last], h.right[last]};
    }
    PRT_VECTOR_INLINE void history(History*, std::size_t) const {}
    void save(EqLaneBand* const* bands, std::size_t count) const
    {
        for (std::size_t b = 0; b < count; ++b) {
            EqLaneBand& B = *bands[b];
            B.x1[0] = filter.x1[b], B.x2[0] = filter.x2[b], B.y1[0] = filter.y1[b], B.y2[0] = filter.y2[b];
        }
    }
};

// Stereo bands in two vectors: bands 0 and 1 in the first, the odd band in lanes 0 and 1, the even
// one in lanes 2 and 3. So a band's input is the upper half of one vector beside the lower half of
// the next: one lane move per vector. Bands 2 and 3 likewise in a second vector of four. With
// `thirdAlone`, a third band alone has a vector of two, whose input is the first vector's lower
// half and whose output is its result as it stands (no lane moves, no lanes that run for no band);
// that takes more registers than AVX2 has (its spills cost more time than the lane moves save).
template <std::size_t count, bool thirdAlone>
struct Stereo {
    static constexpr bool wide = count > 2;
    static constexpr bool third = thirdAlone && count == 3;
    using High = std::conditional_t<third, v2d, v4d>;
    using HighMask = std::conditional_t<third, v2i, v4i>;
    struct M {
        v4i low{};
        HighMask high{};
    };
    struct History {
        v4d low{};
        High high{};
    };
    Biquads4 low;
    BiquadLanes<High> high;

    // The first of a band's two lanes (in its vector).
    static constexpr std::size_t laneOf(std::size_t band) { return band % 2 == 0 && !(third && band == 2) ? 2 : 0; }
    static void activate(M& mask, std::size_t band)
    {
        if (band < 2)
            mask.low[laneOf(band)] = mask.low[laneOf(band) + 1] = -1;
        else
            mask.high[laneOf(band)] = mask.high[laneOf(band) + 1] = -1;
    }

    Stereo(EqLaneBand* const* bands, std::size_t)
    {
        for (std::size_t b = 0; b < count; ++b)
            for (std::size_t c = 0; c < 2; ++c) {
                if (b < 2)
                    low.load(laneOf(b) + c, *bands[b], c);
                else
                    high.load(laneOf(b) + c, *bands[b], c);
            }
    }
    // With a skew of two, a band's output two steps before is its recursion's second state, while
    // all bands run: the steps then take their inputs from there (no history to keep in registers).
    template <std::size_t last, bool masked>
    PRT_VECTOR_INLINE v2d step(v2d in, History& h, const M& active)
    {
        const v4d& fromLow = masked ? h.low : low.y2;
        const High& fromHigh = masked ? h.high : high.y2;
        // The pair into the upper half as one lane move (its own upper half is never read).
        const v4d s = __builtin_shufflevector(fromLow, __builtin_shufflevector(in, in, 0, 1, -1, -1), 2, 3, 4, 5);
        if constexpr (wide) {
            High t;
            if constexpr (third)
                t = v2d{fromLow[0], fromLow[1]};
            else
                t = __builtin_shufflevector(fromHigh, fromLow, 2, 3, 4, 5);
            High y;
            high.template step<masked>(t, y, active.high);
            if constexpr (masked)
                h.high = y;
        }
        v4d y;
        low.template step<masked>(s, y, active.low);
        if constexpr (masked)
            h.low = y;
        constexpr std::size_t l = laneOf(last);
        if constexpr (last < 2)
            return v2d{low.y1[l], low.y1[l + 1]};
        else if constexpr (third)
            return high.y1;
        else
            return v2d{high.y1[l], high.y1[l + 1]};
    }
    // The history the steps that not all bands take read, after steps that all took; `next` is
    // the slot of the coming step.
    PRT_VECTOR_INLINE void history(History* h, std::size_t next) const
    {
        h[next] = {low.y2, high.y2};
        h[1 - next] = {low.y1, high.y1};
    }
    void save(EqLaneBand* const* bands, std::size_t) const
    {
        for (std::size_t b = 0; b < count; ++b) {
            EqLaneBand& B = *bands[b];
            const std::size_t l = laneOf(b);
            if (b < 2) {
                B.x1 = v2d{low.x1[l], low.x1[l + 1]}, B.x2 = v2d{low.x2[l], low.x2[l + 1]};
                B.y1 = v2d{low.y1[l], low.y1[l + 1]}, B.y2 = v2d{low.y2[l], low.y2[l + 1]};
            } else {
                B.x1 = v2d{high.x1[l], high.x1[l + 1]}, B.x2 = v2d{high.x2[l], high.x2[l + 1]};
                B.y1 = v2d{high.y1[l], high.y1[l + 1]}, B.y2 = v2d{high.y2[l], high.y2[l + 1]};
            }
        }
    }
};

// Where a chain reads its pairs and writes them: the pairs in place, or the block's channels on
// either side (the last band's output plus the added pair, if any). A write comes after the reads
// of every channel at its sample, so the outputs may be the inputs or the added pair.
struct PairSource {
    const v2d* pairs;
    PRT_VECTOR_INLINE v2d at(Index j) const { return pairs[j]; }
};
struct ChannelSource {
    const double* in1;
    const double* in2;
    PRT_VECTOR_INLINE v2d at(Index j) const { return v2d{in1[j], in2[j]}; }
};
struct PairSink {
    v2d* pairs;
    PRT_VECTOR_INLINE void put(Index j, const v2d& y) const { pairs[j] = y; }
};
struct ChannelSink {
    double* out1;
    double* out2;
    PRT_VECTOR_INLINE void put(Index j, const v2d& y) const { out1[j] = y[0], out2[j] = y[1]; }
};
struct AddingSink {
    double* out1;
    double* out2;
    const double* add1;
    const double* add2;
    PRT_VECTOR_INLINE void put(Index j, const v2d& y) const
    {
        const v2d sum = y + v2d{add1[j], add2[j]};
        out1[j] = sum[0], out2[j] = sum[1];
    }
};

// Step j of a chain whose bands do not all have a sample then: only the bands that have one keep
// their new state, and the last band's output is stored once it has one.
template <typename Form, std::size_t count, std::size_t skew, typename Source, typename Sink>
PRT_VECTOR_INLINE void partialStep(Form& form, typename Form::History* h, const Source& in, const Sink& out, Index n,
                                   Index j)
{
    constexpr std::size_t last = count - 1;
    constexpr Index lead = skew * last;
    typename Form::M active{};
    for (std::size_t b = 0; b < count; ++b)
        if (j >= skew * b && j - skew * b < n)
            Form::activate(active, b);
    const v2d y = form.template step<last, true>(j < n ? in.at(j) : v2d{}, h[j % skew], active);
    if (j >= lead && j - lead < n)
        out.put(j - lead, y);
}

// `count` bands of one form over n pairs, band b `skew` x b samples behind band 0. The skew is
// long enough that a band's output has left the recursion it came from before the next band
// takes it (else the lanes would wait on each other). At the start and the end, some bands have
// no sample yet or any more.
template <typename Form, std::size_t count, std::size_t skew, typename Source, typename Sink, std::size_t... slot>
PRT_VECTOR_INLINE void runChain(EqLaneBand* const* bands, const Source& in, const Sink& out, Index n,
                                std::index_sequence<slot...>)
{
    using History = typename Form::History;
    using M = typename Form::M;
    constexpr std::size_t last = count - 1;
    constexpr Index lead = skew * last;
    Form form(bands, count);
    History h[skew] = {};
    Index j = 0;
    for (; j < lead; ++j)
        partialStep<Form, count, skew>(form, h, in, out, n, j);
    // Every band has its sample on these steps; the history in locals meanwhile.
    if (j + skew <= n) {
        History r[skew] = {h[slot]...};
        for (; j + skew <= n; j += skew)
            (out.put(j + slot - lead, form.template step<last, false>(in.at(j + slot), r[slot], M{})), ...);
        ((h[slot] = r[slot]), ...);
        form.history(h, j % skew);
    }
    for (; j < n + lead; ++j)
        partialStep<Form, count, skew>(form, h, in, out, n, j);
    form.save(bands, count);
}

template <typename Form, std::size_t count, std::size_t skew, typename Source>
PRT_VECTOR_INLINE void runChainFrom(EqLaneBand* const* bands, const Source& in, v2d* pairs, Index n, const EqChainEnds& ends)
{
    constexpr auto slots = std::make_index_sequence<skew>{};
    if (!ends.out1)
        runChain<Form, count, skew>(bands, in, PairSink{pairs}, n, slots);
    else if (!ends.add1)
        runChain<Form, count, skew>(bands, in, ChannelSink{ends.out1, ends.out2}, n, slots);
    else
        runChain<Form, count, skew>(bands, in, AddingSink{ends.out1, ends.out2, ends.add1, ends.add2}, n, slots);
}

template <typename Form, std::size_t count, std::size_t skew>
PRT_VECTOR_INLINE void runChainOf(EqLaneBand* const* bands, v2d* pairs, Index n, const EqChainEnds& ends)
{
    if (ends.in1)
        runChainFrom<Form, count, skew>(bands, ChannelSource{ends.in1, ends.in2}, pairs, n, ends);
    else
        runChainFrom<Form, count, skew>(bands, PairSource{pairs}, pairs, n, ends);
}

// Step j of two chains where one of them does not run all its bands.
template <std::size_t countA, std::size_t skewA, std::size_t countB, std::size_t skewB, Index lag, typename FormA,
          typename FormB, typename Source, typename Sink>
PRT_VECTOR_INLINE void partialSteps(FormA& a, typename FormA::History* ha, FormB& b, typename FormB::History* hb,
                                    const Source& in, const PairSink& toPairs, const PairSource& fromPairs,
                                    const Sink& out, Index n, Index j)
{
    if (j < n + Index(skewA * (countA - 1)))
        partialStep<FormA, countA, skewA>(a, ha, in, toPairs, n, j);
    if (j >= lag)
        partialStep<FormB, countB, skewB>(b, hb, fromPairs, out, n, j - lag);
}

// Two chains one after the other in one loop: the first (A) reads `in` and puts its pairs out,
// the second (B) takes each of them `lag` steps after A took that sample in and writes `out`. A
// chain alone spends most of a step waiting on its recursion; the two chains' recursions do not
// wait on each other, so they share those cycles. Each chain takes the steps it would take alone,
// in the same order, so the same bits. B reads a pair two steps after A put it out.
template <typename FormA, std::size_t countA, std::size_t skewA, typename FormB, std::size_t countB,
          std::size_t skewB, typename Source, typename Sink, std::size_t... k>
PRT_VECTOR_INLINE void runTwoChains(EqLaneBand* const* bandsA, EqLaneBand* const* bandsB, const Source& in, v2d* pairs,
                                    const Sink& out, Index n, std::index_sequence<k...>)
{
    constexpr std::size_t lastA = countA - 1, lastB = countB - 1;
    constexpr Index leadA = skewA * lastA, leadB = skewB * lastB;
    constexpr Index lag = leadA + 2;
    // Steps of the unrolled loop: a whole number of each chain's skews, so each step's history
    // slots are known when it is compiled.
    constexpr Index period = sizeof...(k);
    static_assert(period % skewA == 0 && period % skewB == 0);
    constexpr std::size_t lagSlot = std::size_t(lag % period);
    FormA a(bandsA, countA);
    FormB b(bandsB, countB);
    typename FormA::History ha[skewA] = {};
    typename FormB::History hb[skewB] = {};
    const PairSink toPairs{pairs};
    const PairSource fromPairs{pairs};
    const Index total = n + lag + leadB;
    // Both chains have every band running from A's step lag + leadB until A's last sample.
    constexpr Index steady = (lag + leadB + period - 1) / period * period;
    Index j = 0;
    for (; j < steady && j < total; ++j)
        partialSteps<countA, skewA, countB, skewB, lag>(a, ha, b, hb, in, toPairs, fromPairs, out, n, j);
    if (j == steady && j + period <= n) {
        typename FormA::History ra[skewA];
        typename FormB::History rb[skewB];
        std::copy(ha, ha + skewA, ra);
        std::copy(hb, hb + skewB, rb);
        for (; j + period <= n; j += period)
            ((toPairs.put(j + Index(k) - leadA,
                          a.template step<lastA, false>(in.at(j + Index(k)), ra[k % skewA], typename FormA::M{})),
              out.put(j + Index(k) - lag - leadB,
                      b.template step<lastB, false>(fromPairs.at(j + Index(k) - lag),
                                                    rb[(k + period - lagSlot) % skewB], typename FormB::M{}))),
             ...);
        std::copy(ra, ra + skewA, ha);
        std::copy(rb, rb + skewB, hb);
        a.history(ha, std::size_t(j) % skewA);
        b.history(hb, std::size_t(j - lag) % skewB);
    }
    for (; j < total; ++j)
        partialSteps<countA, skewA, countB, skewB, lag>(a, ha, b, hb, in, toPairs, fromPairs, out, n, j);
    a.save(bandsA, countA);
    b.save(bandsB, countB);
}

// Samples between mid/side bands: the path from one band's output to the next band's is two
// matrices and the filter's feed-forward sum, about three times as long as the recursion. Three
// steps' histories fit in registers beside the filter, four spill; and the shorter skew leaves
// fewer steps where not all bands run at a run's ends.
constexpr std::size_t kMidSideSkew = 3;
// Between stereo bands only the feed-forward sum; Stereo reads its second state as the history.
constexpr std::size_t kStereoSkew = 2;

// The stereo chains' coefficients and states with a third band alone take more than AVX2's 16
// registers; where AVX-512 gives 32, functions of their own keep them there. The same operations
// in each.
template <bool wideRegisters>
PRT_VECTOR_INLINE void runChainsOf(bool midSide, EqLaneBand* const* bands, std::size_t count, v2d* pairs, Index n,
                                   const EqChainEnds& ends)
{
    if (midSide) {
        switch (count) {
        case 2: runChainOf<MidSide, 2, kMidSideSkew>(bands, pairs, n, ends); break;
        case 3: runChainOf<MidSide, 3, kMidSideSkew>(bands, pairs, n, ends); break;
        default: runChainOf<MidSide, 4, kMidSideSkew>(bands, pairs, n, ends); break;
        }
    } else {
        switch (count) {
        case 2: runChainOf<Stereo<2, wideRegisters>, 2, kStereoSkew>(bands, pairs, n, ends); break;
        case 3: runChainOf<Stereo<3, wideRegisters>, 3, kStereoSkew>(bands, pairs, n, ends); break;
        default: runChainOf<Stereo<4, wideRegisters>, 4, kStereoSkew>(bands, pairs, n, ends); break;
        }
    }
}

PRT_VECTOR_CLONES
void runChainsFour(bool midSide, EqLaneBand* const* bands, std::size_t count, v2d* pairs, Index n,
                   const EqChainEnds& ends)
{
    runChainsOf<false>(midSide, bands, count, pairs, n, ends);
}

#if PRT_WIDE_VECTORS
#define PRT_EQ_WIDE_TARGET __attribute__((target("avx512f,avx512vl")))

PRT_EQ_WIDE_TARGET
void runChainsWide(bool midSide, EqLaneBand* const* bands, std::size_t count, v2d* pairs, Index n,
                   const EqChainEnds& ends)
{
    runChainsOf<true>(midSide, bands, count, pairs, n, ends);
}

// A mid/side chain and a stereo chain in one loop (runTwoChains), in the AVX-512 functions only:
// the two chains' coefficients and states take more than AVX2's 16 registers. Each count of
// bands in a function of its own, which keeps its states in registers (all of them in one
// function, the compiler left the upper 16 unused).

// A chain's form and skew by its kind and band count.
template <bool midSide, std::size_t count>
struct ChainForm {
    using Form = MidSide;
    static constexpr std::size_t skew = kMidSideSkew;
};
template <std::size_t count>
struct ChainForm<false, count> {
    using Form = Stereo<count, true>;
    static constexpr std::size_t skew = kStereoSkew;
};

// A pair of chains of the two forms, the first of `countA` bands, from the channels into `out`.
template <bool midSideA, std::size_t countA, std::size_t countB, typename Sink>
PRT_EQ_WIDE_TARGET __attribute__((noinline)) void runPairCounted(EqLaneBand* const* bands, const ChannelSource& in,
                                                                 v2d* pairs, const Sink& out, Index n)
{
    using A = ChainForm<midSideA, countA>;
    using B = ChainForm<!midSideA, countB>;
    constexpr std::size_t period = std::lcm(A::skew, B::skew);
    runTwoChains<typename A::Form, countA, A::skew, typename B::Form, countB, B::skew>(
        bands, bands + countA, in, pairs, out, n, std::make_index_sequence<period>{});
}

template <bool midSideA, std::size_t countA, typename Sink>
PRT_VECTOR_INLINE void runPairSecond(EqLaneBand* const* bands, std::size_t countB, const ChannelSource& in, v2d* pairs,
                                     const Sink& out, Index n)
{
    switch (countB) {
    case 2: runPairCounted<midSideA, countA, 2>(bands, in, pairs, out, n); break;
    case 3: runPairCounted<midSideA, countA, 3>(bands, in, pairs, out, n); break;
    default: runPairCounted<midSideA, countA, 4>(bands, in, pairs, out, n); break;
    }
}

template <bool midSideA, typename Sink>
PRT_VECTOR_INLINE void runPairFirst(EqLaneBand* const* bands, std::size_t countA, std::size_t countB,
                                    const ChannelSource& in, v2d* pairs, const Sink& out, Index n)
{
    switch (countA) {
    case 2: runPairSecond<midSideA, 2>(bands, countB, in, pairs, out, n); break;
    case 3: runPairSecond<midSideA, 3>(bands, countB, in, pairs, out, n); break;
    default: runPairSecond<midSideA, 4>(bands, countB, in, pairs, out, n); break;
    }
}

template <typename Sink>
PRT_VECTOR_INLINE void runPairInto(EqLaneBand* const* bands, std::size_t countA, bool midSideA, std::size_t countB,
                                   v2d* pairs, Index n, const EqChainEnds& ends, const Sink& out)
{
    const ChannelSource in{ends.in1, ends.in2};
    if (midSideA)
        runPairFirst<true>(bands, countA, countB, in, pairs, out, n);
    else
        runPairFirst<false>(bands, countA, countB, in, pairs, out, n);
}

PRT_EQ_WIDE_TARGET
void runPairWide(EqLaneBand* const* bands, std::size_t countA, bool midSideA, std::size_t countB, v2d* pairs, Index n,
                 const EqChainEnds& ends)
{
    if (ends.add1)
        runPairInto(bands, countA, midSideA, countB, pairs, n, ends,
                    AddingSink{ends.out1, ends.out2, ends.add1, ends.add2});
    else
        runPairInto(bands, countA, midSideA, countB, pairs, n, ends, ChannelSink{ends.out1, ends.out2});
}
#endif

} // namespace

bool eqChainsWide()
{
#if PRT_WIDE_VECTORS
    // No function-local static: its first-call guard would run on the audio thread.
    return vec::wideVectors() && __builtin_cpu_supports("avx512vl");
#else
    return false;
#endif
}

namespace {

// A chain of either form on the widest registers the processor has.
void runChain(bool midSide, EqLaneBand* const* bands, std::size_t count, v2d* pairs, Index n, const EqChainEnds& ends)
{
#if PRT_WIDE_VECTORS
    if (eqChainsWide())
        return runChainsWide(midSide, bands, count, pairs, n, ends);
#endif
    runChainsFour(midSide, bands, count, pairs, n, ends);
}

} // namespace

void runMidSideChain(EqLaneBand* const* bands, std::size_t count, v2d* pairs, Index n, const EqChainEnds& ends)
{
    runChain(true, bands, count, pairs, n, ends);
}

void runStereoChain(EqLaneBand* const* bands, std::size_t count, v2d* pairs, Index n, const EqChainEnds& ends)
{
    runChain(false, bands, count, pairs, n, ends);
}

bool runChainPair(EqLaneBand* const* bands, std::size_t countA, bool midSideA, std::size_t countB, bool midSideB,
                  v2d* pairs, Index n, const EqChainEnds& ends)
{
    if (midSideA == midSideB || !ends.in1 || !ends.out1)
        return false;
#if PRT_WIDE_VECTORS
    if (eqChainsWide()) {
        runPairWide(bands, countA, midSideA, countB, pairs, n, ends);
        return true;
    }
#endif
    return false;
}

} // namespace PRT::patch
