#include "room/TapMix.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

using namespace vec;

// A lambda inlined into the clone that calls it, as PRT_VECTOR_INLINE for functions.
#define PRT_VECTOR_INLINE_LAMBDA __attribute__((always_inline))

// The two fixed mixes of taps t0..t7 at sample i (V samples from i on), stored at sum0 + i and
// sum1 + i, each tap also handed to `send(k, t)`. `tap(k, t)` makes tap k: the taps are made one
// at a time and go into both mixes and their send at once, so that few are alive together.
template <typename V, typename Tap, typename Send>
PRT_VECTOR_INLINE void mixTapsInto(Tap tap, SampleValue* sum0, SampleValue* sum1, Index i, Send send)
{
    // sum1 = ((t0 + t3) + (-0.5 t1)) + t5 + t6, sum0 = (((-0.3 t0) + t1) + t2) + t4 + t7
    V t;
    tap(0, t);
    send(0, t);
    V m1 = t;
    V m0 = -0.3 * t;
    tap(1, t);
    send(1, t);
    m0 = m0 + t;
    const V half = -0.5 * t;
    tap(2, t);
    send(2, t);
    m0 = m0 + t;
    tap(3, t);
    send(3, t);
    m1 = (m1 + t) + half;
    tap(4, t);
    send(4, t);
    m0 = m0 + t;
    tap(5, t);
    send(5, t);
    m1 = m1 + t;
    tap(6, t);
    send(6, t);
    m1 = m1 + t;
    tap(7, t);
    send(7, t);
    m0 = m0 + t;
    store(sum0 + i, m0);
    store(sum1 + i, m1);
}

// mixTapsInto with every tap made first where `Preload`: for taps read from signals that a send
// may share, and where the sends go to memory at once, which schedules better with the taps'
// reads done first.
template <typename V, bool Preload, typename Tap, typename Send>
PRT_VECTOR_INLINE void mixMadeTaps(Tap tap, SampleValue* sum0, SampleValue* sum1, Index i, Send send)
{
    if constexpr (Preload) {
        V x[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            tap(k, x[k]);
        mixTapsInto<V>([&](int k, V& y) PRT_VECTOR_INLINE_LAMBDA { y = x[k]; }, sum0, sum1, i, send);
    } else {
        mixTapsInto<V>(tap, sum0, sum1, i, send);
    }
}

// Each tap added into its send held in s (registers).
template <typename V>
struct HeldSends {
    V* s;
    PRT_VECTOR_INLINE void operator()(int k, const V& t) const { s[k] += t; }
};

// HeldSends that also keeps each tap in `kept`, for a later mix with the very same taps.
template <typename V>
struct HeldAndKeptSends {
    V* s;
    V* kept;
    PRT_VECTOR_INLINE void operator()(int k, const V& t) const
    {
        s[k] += t;
        kept[k] = t;
    }
};

// Each tap added into its send in memory at once: into 0 where `start` (an added -0 then gives
// +0), into the sum so far otherwise.
template <typename V>
struct SendsInMemory {
    SampleValue* const* sends;
    bool start;
    Index i;
    PRT_VECTOR_INLINE void operator()(int k, const V& t) const
    {
        V s{};
        if (!start)
            load(s, sends[k] + i);
        s += t;
        store(sends[k] + i, s);
    }
};

// The sends at sample i before a mix adds to them: 0 where they start (an added -0 then gives
// +0), the sums so far otherwise.
template <typename V>
PRT_VECTOR_INLINE void startSends(SampleValue* const* sends, bool start, Index i, V* s)
{
    if (start) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            s[k] = V{};
    } else {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k)
            load(s[k], sends[k] + i);
    }
}

template <typename V>
PRT_VECTOR_INLINE void storeSends(SampleValue* const* sends, Index i, const V* s)
{
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        store(sends[k] + i, s[k]);
}

// Sample i of both mixes (V samples from i on) from the tap signals t, and with Send each tap
// added into its send (into 0 with Start). Sends may share one scratch buffer: every tap is
// loaded before anything is written. The sums and sends are signals of their own, never a tap.
template <typename V, bool Send, bool Start>
PRT_VECTOR_INLINE void mixSignalsStep(const SampleValue* const* t, SampleValue* sum0, SampleValue* sum1,
                                      SampleValue* const* sends, Index i)
{
    const auto tap = [&](int k, V& x) PRT_VECTOR_INLINE_LAMBDA { load(x, t[k] + i); };
    if constexpr (Send)
        mixMadeTaps<V, true>(tap, sum0, sum1, i, SendsInMemory<V>{sends, Start, i});
    else
        mixMadeTaps<V, true>(tap, sum0, sum1, i, [](int, const V&) PRT_VECTOR_INLINE_LAMBDA {});
}

template <bool Send, bool Start>
PRT_VECTOR_INLINE void mixRun(const SampleValue* const* t, SampleValue* sum0, SampleValue* sum1,
                              SampleValue* const* sends, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4)
        mixSignalsStep<v4d, Send, Start>(t, sum0, sum1, sends, i);
    for (; i < n; ++i)
        mixSignalsStep<double, Send, Start>(t, sum0, sum1, sends, i);
}

PRT_VECTOR_CLONES
void mixTaps(const SampleValue* const* t, SampleValue* sum0, SampleValue* sum1, SampleValue* const* sends, bool start,
             Index n)
{
    if (!sends)
        mixRun<false, false>(t, sum0, sum1, sends, n);
    else if (start)
        mixRun<true, true>(t, sum0, sum1, sends, n);
    else
        mixRun<true, false>(t, sum0, sum1, sends, n);
}

// Where the taps of one mix read from line memory, and their factors as vectors: sample i of tap
// k is at at[k] + (i - from) up to `clean`, the first sample whose pair of samples wraps around
// the buffer; reads there are made with the wrap and then rebased.
template <typename V>
struct LineReads {
    const double* at[8];
    Index from;
    Index clean;
    V frac[8];
    V gain[8];
};

// The reads of `taps` (positions at sample `first`) from sample i on.
template <typename V>
PRT_VECTOR_INLINE void rebase(const TapMix::LineTaps& taps, Index first, Index i, LineReads<V>& r)
{
    std::uint64_t room = taps.mask;
    for (int k = 0; k < 8; ++k) {
        const std::uint64_t p = (taps.start[k] + std::uint64_t(i - first)) & taps.mask;
        r.at[k] = taps.samples + p;
        room = std::min(room, taps.mask - p);
    }
    r.from = i;
    r.clean = i + Index(room);
}

// A tap from its two samples: the line's interpolated read, then its gain.
template <typename V>
PRT_VECTOR_INLINE void tapOf(const V& y0, const V& y1, const V& frac, const V& gain, V& tap)
{
    tap = (y0 + frac * (y1 - y0)) * gain;
}

// Tap k at samples i.. (V of them), each sample's pair read with the wrap.
template <typename V>
PRT_VECTOR_INLINE void wrappedTap(const TapMix::LineTaps& taps, Index first, int k, Index i, V& tap)
{
    constexpr int width = sizeof(V) / sizeof(double);
    double y0[width], y1[width];
    for (int l = 0; l < width; ++l) {
        const std::uint64_t p = (taps.start[k] + std::uint64_t(i + l - first)) & taps.mask;
        y0[l] = taps.samples[p];
        y1[l] = taps.samples[(p + 1) & taps.mask];
    }
    V a, b, f, g;
    load(a, y0);
    load(b, y1);
    splat(f, taps.frac[k]);
    splat(g, taps.gain[k]);
    tapOf(a, b, f, g, tap);
}

// Whether no read of samples i.. (V of them) wraps, and the step of one mix there (cleanLineStep).
template <typename V>
PRT_VECTOR_INLINE bool readsClean(const LineReads<V>& r, Index i)
{
    return i + Index(sizeof(V) / sizeof(double)) <= r.clean;
}

template <typename V, bool Preload, typename Send>
PRT_VECTOR_INLINE void cleanLineStep(const LineReads<V>& r, SampleValue* sum0, SampleValue* sum1, Index i, Send send)
{
    const Index j = i - r.from;
    mixMadeTaps<V, Preload>(
        [&](int k, V& t) PRT_VECTOR_INLINE_LAMBDA {
            V y0, y1;
            load(y0, r.at[k] + j);
            load(y1, r.at[k] + j + 1);
            tapOf(y0, y1, r.frac[k], r.gain[k], t);
        },
        sum0, sum1, i, send);
}

// One mix at samples i.. (V of them) from taps in line memory, each tap handed to `send`.
template <typename V, bool Preload, typename Send>
PRT_VECTOR_INLINE void mixLineStep(const TapMix::LineTaps& taps, Index first, LineReads<V>& r, SampleValue* sum0,
                                   SampleValue* sum1, Index i, Send send)
{
    constexpr Index width = sizeof(V) / sizeof(double);
    if (readsClean(r, i)) {
        cleanLineStep<V, Preload>(r, sum0, sum1, i, send);
    } else {
        mixMadeTaps<V, Preload>([&](int k, V& t) PRT_VECTOR_INLINE_LAMBDA { wrappedTap(taps, first, k, i, t); },
                                sum0, sum1, i, send);
        rebase(taps, first, i + width, r);
    }
}

// One vector step of the eight mixes of a flat layout, mixes 4..7 the twins of mixes 0..3, where
// no read of mixes 0..3 wraps (false, with nothing done, otherwise): tap by tap over the four
// mixes, so that each tap stays in a register until its twin adds it into the send too, and the
// four mixes' sums are held throughout. Every sum and send takes the same operations in the
// same order as mixLineStep gives each mix in turn.
template <typename V>
PRT_VECTOR_INLINE bool flatTwinsStep(const LineReads<V>* reads, SampleValue* const* sum0, SampleValue* const* sum1,
                                     SampleValue* const* sends, bool start, Index i)
{
    constexpr Index width = sizeof(V) / sizeof(double);
    Index j[4];
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
        if (i + width > reads[v].clean)
            return false;
        j[v] = i - reads[v].from;
    }
    V s[8];
    startSends(sends, start, i, s);
    V m0[4], m1[4], half[4];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        V t[4];
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v) {
            V y0, y1;
            load(y0, reads[v].at[k] + j[v]);
            load(y1, reads[v].at[k] + j[v] + 1);
            tapOf(y0, y1, reads[v].frac[k], reads[v].gain[k], t[v]);
            s[k] += t[v];
            // mixTapsInto's steps for tap k.
            if (k == 0) {
                m1[v] = t[v];
                m0[v] = -0.3 * t[v];
            } else if (k == 1) {
                m0[v] = m0[v] + t[v];
                half[v] = -0.5 * t[v];
            } else if (k == 3) {
                m1[v] = (m1[v] + t[v]) + half[v];
            } else if (k == 2 || k == 4 || k == 7) {
                m0[v] = m0[v] + t[v];
            } else {
                m1[v] = m1[v] + t[v];
            }
        }
#pragma GCC unroll 4
        for (int v = 0; v < 4; ++v)
            s[k] += t[v];
    }
#pragma GCC unroll 4
    for (int v = 0; v < 4; ++v) {
        store(sum0[v] + i, m0[v]);
        store(sum1[v] + i, m1[v]);
        store(sum0[v + 4] + i, m0[v]);
        store(sum1[v + 4] + i, m1[v]);
    }
    storeSends(sends, i, s);
    return true;
}

// Samples [first, end) of `count` mixes on taps in line memory (positions at sample `first`).
// Each send sums its taps in the order of the mixes, from 0 where `start`. Several mixes run one
// vector of samples at a time over all mixes, so that the sends stay in registers across the
// mixes instead of being read and written once per mix; a single mix adds each tap into its send
// in memory as soon as it is made, which leaves the registers to the taps.
//
// A mix with a twin (twins[v], an earlier mix whose taps are bit for bit its own, or -1 for none)
// makes no taps: its twin's, kept from their making, go into the sends in its turn, and its
// sums are its twin's.
template <typename V>
PRT_VECTOR_INLINE void mixLinesWith(const TapMix::LineTaps* taps, SampleValue* const* sum0,
                                    SampleValue* const* sum1, std::size_t count, SampleValue* const* sends,
                                    bool start, Index first, Index end, const int* twins)
{
    constexpr Index width = sizeof(V) / sizeof(double);
    // The reads of the vector steps, and of the samples left over after them.
    const Index vectorEnd = first + (end - first) / width * width;
    LineReads<V> reads[TapMix::kMaxLineMixes];
    LineReads<double> scalarReads[TapMix::kMaxLineMixes];
    for (std::size_t v = 0; v < count; ++v) {
        rebase(taps[v], first, first, reads[v]);
        rebase(taps[v], first, vectorEnd, scalarReads[v]);
        for (int k = 0; k < 8; ++k) {
            splat(reads[v].frac[k], taps[v].frac[k]);
            splat(reads[v].gain[k], taps[v].gain[k]);
            scalarReads[v].frac[k] = taps[v].frac[k];
            scalarReads[v].gain[k] = taps[v].gain[k];
        }
    }
    if (count == 1) {
        const auto mixOne = [&](auto one, auto& r, Index i) PRT_VECTOR_INLINE_LAMBDA {
            using W = decltype(one);
            mixLineStep<W, true>(taps[0], first, r, sum0[0], sum1[0], i, SendsInMemory<W>{sends, start, i});
        };
        for (Index i = first; i < vectorEnd; i += width)
            mixOne(V{}, reads[0], i);
        for (Index i = vectorEnd; i < end; ++i)
            mixOne(0.0, scalarReads[0], i);
        return;
    }
    bool kept[TapMix::kMaxLineMixes] = {};
    bool anyTwin = false;
    for (std::size_t v = 0; twins && v < count; ++v)
        if (twins[v] >= 0) {
            kept[twins[v]] = true;
            anyTwin = true;
        }
    const auto mixAll = [&](auto one, auto* allReads, Index i) PRT_VECTOR_INLINE_LAMBDA {
        using W = decltype(one);
        W s[8];
        startSends(sends, start, i, s);
        if (!anyTwin) {
            // Where no mix's read wraps, a loop without the wrapped reads' code, which leaves its
            // registers to the sends.
            bool clean = true;
            for (std::size_t v = 0; v < count; ++v)
                clean = clean && readsClean(allReads[v], i);
            if (clean)
                for (std::size_t v = 0; v < count; ++v)
                    cleanLineStep<W, false>(allReads[v], sum0[v], sum1[v], i, HeldSends<W>{s});
            else
                for (std::size_t v = 0; v < count; ++v)
                    mixLineStep<W, false>(taps[v], first, allReads[v], sum0[v], sum1[v], i, HeldSends<W>{s});
        } else {
            W keptTaps[TapMix::kMaxLineMixes][8];
            for (std::size_t v = 0; v < count; ++v) {
                const int u = twins[v];
                if (u >= 0) {
#pragma GCC unroll 8
                    for (int k = 0; k < 8; ++k)
                        s[k] += keptTaps[u][k];
                    W m;
                    load(m, sum0[u] + i);
                    store(sum0[v] + i, m);
                    load(m, sum1[u] + i);
                    store(sum1[v] + i, m);
                } else if (kept[v]) {
                    mixLineStep<W, false>(taps[v], first, allReads[v], sum0[v], sum1[v], i,
                                          HeldAndKeptSends<W>{s, keptTaps[v]});
                } else {
                    mixLineStep<W, false>(taps[v], first, allReads[v], sum0[v], sum1[v], i, HeldSends<W>{s});
                }
            }
        }
        storeSends(sends, i, s);
    };
    bool flatTwins = twins && count == 8;
    for (std::size_t v = 0; flatTwins && v < count; ++v)
        flatTwins = twins[v] == (v < 4 ? -1 : int(v) - 4);
    for (Index i = first; i < vectorEnd; i += width)
        if (!(flatTwins && flatTwinsStep(reads, sum0, sum1, sends, start, i)))
            mixAll(V{}, reads, i);
    for (Index i = vectorEnd; i < end; ++i)
        mixAll(0.0, scalarReads, i);
}

PRT_VECTOR_CLONES
void mixLines4(const TapMix::LineTaps* taps, SampleValue* const* sum0, SampleValue* const* sum1, std::size_t count,
               SampleValue* const* sends, bool start, Index first, Index end, const int* twins)
{
    mixLinesWith<v4d>(taps, sum0, sum1, count, sends, start, first, end, twins);
}

#if PRT_WIDE_VECTORS
PRT_WIDE_VECTOR_TARGET
void mixLines8(const TapMix::LineTaps* taps, SampleValue* const* sum0, SampleValue* const* sum1, std::size_t count,
               SampleValue* const* sends, bool start, Index first, Index end, const int* twins)
{
    mixLinesWith<v8d>(taps, sum0, sum1, count, sends, start, first, end, twins);
}
#endif

void mixLines(const TapMix::LineTaps* taps, SampleValue* const* sum0, SampleValue* const* sum1, std::size_t count,
              SampleValue* const* sends, bool start, Index first, Index end, bool widest, const int* twins = nullptr)
{
#if PRT_WIDE_VECTORS
    if (widest && wideVectors()) {
        mixLines8(taps, sum0, sum1, count, sends, start, first, end, twins);
        return;
    }
#endif
    (void)widest;
    mixLines4(taps, sum0, sum1, count, sends, start, first, end, twins);
}
} // namespace

TapMix::TapMix()
    : p_obj_29(1, 4, "CONTOUR/early/p_obj-28/p_obj-29/loadbang_obj-3"), p_obj_4({12, 6, 0.12, {-12, 0, -3, -6}})
{
}

TapMix::~TapMix()
{
    for (SampleValue*& sum : _sums)
        freeSignal(sum);
}

void TapMix::initialize()
{
    resetTimes();
    for (Biquad& f : filters)
        f = Biquad{};
    initializeChild(p_obj_29, 0);
    initializeChild(p_obj_4, 0);
    p_obj_29.serve(filters.data(), filters.size());
    p_obj_4.feeds(p_obj_29);
    PatcherBase::initialize();
}

void TapMix::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force, _sums[0], _sums[1]);
    for (Biquad& f : filters)
        if (changed || force || !f.isSetUp)
            f.clearState();
    p_obj_29.prepareToProcess(rate, maxFrames, force);
    p_obj_4.prepareToProcess(rate, maxFrames, force);
}

void TapMix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                     Index numOutputs, Index n)
{
    mix(inputs, numInputs, n);
    processPair(filters[1], _sums[1], outputOrScratch(outputs, numOutputs, 1), filters[0], _sums[0],
                outputOrScratch(outputs, numOutputs, 0), n);
    finish(n);
}

void TapMix::mix(const SampleValue* const* inputs, Index numInputs, Index n)
{
    beginProcess(n);
    const SampleValue* t[8];
    for (Index k = 0; k < 8; ++k)
        t[k] = inputOrZero(inputs, numInputs, k);
    mixTaps(t, _sums[0], _sums[1], nullptr, false, n);
}

void TapMix::mixAndSend(const SampleValue* const* taps, SampleValue* const* sends, bool startSends, Index n)
{
    beginProcess(n);
    mixTaps(taps, _sums[0], _sums[1], sends, startSends, n);
}

void TapMix::mixLineAndSend(const LineTaps& taps, SampleValue* const* sends, bool startSends, Index from, Index count)
{
    mixLines(&taps, &_sums[0], &_sums[1], 1, sends, startSends, from, from + count, true);
}

void TapMix::mixLinesAndSend(TapMix* const* mixes, const LineTaps* taps, std::size_t count, SampleValue* const* sends,
                             Index n, bool widest, const int* twins)
{
    SampleValue* sum0[kMaxLineMixes];
    SampleValue* sum1[kMaxLineMixes];
    for (std::size_t v = 0; v < count; ++v) {
        mixes[v]->beginMix(n);
        sum0[v] = mixes[v]->_sums[0];
        sum1[v] = mixes[v]->_sums[1];
    }
    mixLines(taps, sum0, sum1, count, sends, true, 0, n, widest, twins);
}

void TapMix::filterLanes(SampleValue* const* outputs, Index numOutputs, Biquad** f, const double** in, double** out)
{
    f[0] = &filters[1];
    in[0] = _sums[1];
    out[0] = outputOrScratch(outputs, numOutputs, 1);
    f[1] = &filters[0];
    in[1] = _sums[0];
    out[1] = outputOrScratch(outputs, numOutputs, 0);
}

void TapMix::finish(Index n)
{
    p_obj_29.process(nullptr, 0, nullptr, 0, n);
    p_obj_4.process(nullptr, 0, nullptr, 0, n);
    endProcess();
}

void TapMix::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    p_obj_29.processBangMessage(tag, objectId, time);
}

} // namespace PRT::patch
