// The limiter's pass over both channels as pairs of lanes, for a whole lookahead of two samples or
// more: DC blockers, detectors, lookahead and dry rings, gain computers and the output, in chunks.

#include "output/LimiterPairs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PRT::patch {

namespace {

// The detectors on DC-blocked pair `y`.
PRT_VECTOR_INLINE LimiterPair detectorOf(const PairRun& run, const LimiterPair& y)
{
    const LimiterPair a = LimiterPair(LimiterPairMask(y) & LimiterPairMask{INT64_MAX, INT64_MAX});
    const LimiterPair left = __builtin_shufflevector(a, a, 0, 0);
    const LimiterPair right = __builtin_shufflevector(a, a, 1, 1);
    return a + run.link * (limiter::larger(left, right) - a);
}

PRT_VECTOR_INLINE LimiterPair pairAt(const double* pairs, Index i)
{
    LimiterPair y;
    std::memcpy(&y, pairs + 2 * i, sizeof y);
    return y;
}

PRT_VECTOR_INLINE void dcStep(PairRun& run, Index i)
{
    const LimiterPair x = {run.inL[i], run.inR[i]};
    const LimiterPair pole = {limiter::kDcPole, limiter::kDcPole};
    const LimiterPair y = (x - run.x1) + pole * run.y1;
    run.x1 = x;
    run.y1 = y;
    std::memcpy(run.dc + 2 * i, &y, sizeof y);
    std::memcpy(run.raw + 2 * i, &x, sizeof x);
}

// dcStep on samples i to i + 3, their inputs read four at a time: the DC-blocked pairs into y0 and
// y1 (two samples each), the input into `left` and `right`.
PRT_VECTOR_INLINE void dcFour(PairRun& run, Index i, vec::v4d& y0, vec::v4d& y1, vec::v4d& left, vec::v4d& right)
{
    vec::load(left, run.inL + i);
    vec::load(right, run.inR + i);
    const vec::v4d even = __builtin_shufflevector(left, right, 0, 4, 2, 6);
    const vec::v4d odd = __builtin_shufflevector(left, right, 1, 5, 3, 7);
    const LimiterPair pole = {limiter::kDcPole, limiter::kDcPole};
    const auto step = [&](const LimiterPair& x, Index k) __attribute__((always_inline)) {
        const LimiterPair y = (x - run.x1) + pole * run.y1;
        run.x1 = x;
        run.y1 = y;
        std::memcpy(run.raw + 2 * (i + k), &x, sizeof x);
        return y;
    };
    const LimiterPair a = step(__builtin_shufflevector(even, even, 0, 1), 0);
    const LimiterPair b = step(__builtin_shufflevector(odd, odd, 0, 1), 1);
    const LimiterPair c = step(__builtin_shufflevector(even, even, 2, 3), 2);
    const LimiterPair d = step(__builtin_shufflevector(odd, odd, 2, 3), 3);
    y0 = __builtin_shufflevector(a, b, 0, 1, 2, 3);
    y1 = __builtin_shufflevector(c, d, 0, 1, 2, 3);
    vec::store(run.dc + 2 * i, y0);
    vec::store(run.dc + 2 * i + 4, y1);
}

// runPairs works in chunks of kChunk samples. The loop over chunk c carries the two recursions,
// the gain computers of chunk c and the DC blockers of chunk c + 1, and between every four of its
// samples the output of chunk c - 1 on whole vectors (the limited and the dry samples, the output
// and the split into channels): work that does not wait on the gain's chain fills its idle slots.
// Between those loops, also on whole vectors, the detectors and their division to the threshold
// for the next chunk. Per lane the operations of detectorOf, LimiterGain::toThreshold and
// LimiterGain::limit.
// 32: with the output in the pass, pinned limiter runs measured 32 about 5 % faster than 16. 64:
// with the next chunk's detection in the pass too, each chunk's setup (about 150 instructions)
// counts half as often, and the stage ran no slower.
constexpr Index kChunk = limiter::kPairChunk;

struct ChunkScratch {
    // Pairs by sample modulo 2 kChunk: detectors and gains to the threshold of a chunk and the
    // next, gains and the factors of the limited samples (LimiterGain::advance) of a chunk and
    // the one before.
    alignas(32) double detectors[4 * kChunk];
    alignas(32) double toThreshold[4 * kChunk];
    alignas(32) double gains[4 * kChunk];
    alignas(32) double factors[4 * kChunk];
    // Whether a detector of the chunk detected last, times the gain as the chunk starts, exceeds
    // the threshold (see holdsStill); and whether its gains to the threshold were worked out.
    bool overAtGain;
    bool divided;
    // By chunk parity: whether the chunk held still, and then its one gain and factor, which its
    // entries of `gains` and `factors` are not filled with (fillStill does that where needed).
    bool still[2];
    LimiterPair stillGain[2], stillFactor[2];
    // Over the block's DC-blocked pairs detected so far, lane by lane as detectChunk loads them:
    // the sum of their magnitudes (a NaN or an infinity stays in it) and the least magnitude.
    vec::v4d magnitudes, least;
    // The ring copies of a chunk whose positions wrap in the rings (see ChunkDetector), by ring:
    // the lookahead rings, then the dry rings, left before right.
    alignas(32) double wrapped[4][kChunk];
};

PRT_VECTOR_INLINE std::size_t parity(Index from) { return std::size_t(from / kChunk % 2); }

PRT_VECTOR_INLINE Index slot(Index i) { return 2 * (i % (2 * kChunk)); }

PRT_VECTOR_INLINE void twice(vec::v4d& v, const LimiterPair& p) { v = __builtin_shufflevector(p, p, 0, 1, 0, 1); }
// std::min and std::max of a and b lane by lane into `v`, as limiter::smaller and limiter::larger.
PRT_VECTOR_INLINE void smaller(vec::v4d& v, const vec::v4d& a, const vec::v4d& b) { v = b < a ? b : a; }
PRT_VECTOR_INLINE void larger(vec::v4d& v, const vec::v4d& a, const vec::v4d& b) { v = a < b ? b : a; }

// A chunk's detection (see detectChunk) as a loop may do it: samples two or four at a time, their
// DC-blocked pairs and input given, then finish.
struct ChunkDetector {
    Index from;
    std::int32_t at; // the chunk's first position in the rings
    bool whole;      // the chunk's positions do not wrap in the rings
    // Where four() copies the chunk into the rings: the rings at the chunk's position, or where
    // they wrap, the scratch (see scatter).
    double* ringL;
    double* ringR;
    double* dryL;
    double* dryR;
    double* detectors;
    vec::v4i magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    vec::v4d link;
    // The largest detector (NaNs left out: they exceed nothing).
    vec::v4d peak = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    vec::v4d magnitudes, least;

    ChunkDetector(const PairRun& run, ChunkScratch& s, Index first, Index to)
        : from(first), at((run.position + std::int32_t(first)) & run.mask),
          whole(at + std::int32_t(to - first) <= run.mask + 1), ringL(whole ? run.ringL + at : s.wrapped[0]),
          ringR(whole ? run.ringR + at : s.wrapped[1]), dryL(whole ? run.dryRingL + at : s.wrapped[2]),
          dryR(whole ? run.dryRingR + at : s.wrapped[3]), detectors(s.detectors + slot(first)),
          magnitudes(s.magnitudes), least(s.least)
    {
        twice(link, run.link);
    }
    // Where the chunk wraps in the rings, samples [from, to) that four() copied into the scratch
    // into the rings.
    PRT_VECTOR_INLINE void scatter(const PairRun& run, Index to) const
    {
        if (whole)
            return;
        for (Index i = from; i < to; ++i) {
            const std::int32_t q = (at + std::int32_t(i - from)) & run.mask;
            run.ringL[q] = ringL[i - from];
            run.ringR[q] = ringR[i - from];
            run.dryRingL[q] = dryL[i - from];
            run.dryRingR[q] = dryR[i - from];
        }
    }
    // Samples i and i + 1, DC-blocked pairs `y`.
    PRT_VECTOR_INLINE void two(const vec::v4d& y, Index i)
    {
        const vec::v4d a = vec::v4d(vec::v4i(y) & magnitude);
        magnitudes = magnitudes + a;
        smaller(least, least, a);
        const vec::v4d left = __builtin_shufflevector(a, a, 0, 0, 2, 2);
        const vec::v4d right = __builtin_shufflevector(a, a, 1, 1, 3, 3);
        vec::v4d m;
        larger(m, left, right);
        const vec::v4d d = a + link * (m - a);
        vec::store(detectors + 2 * (i - from), d);
        larger(peak, peak, d);
    }
    // Samples i to i + 3: DC-blocked pairs y0 and y1, input `left` and `right`. The DC-blocked
    // pairs also go into the lookahead rings, split into channels, and the input into the dry
    // rings (the block's reads of the rings were gathered before).
    PRT_VECTOR_INLINE void four(const PairRun&, const vec::v4d& y0, const vec::v4d& y1, const vec::v4d& left,
                                const vec::v4d& right, Index i)
    {
        two(y0, i);
        two(y1, i + 2);
        const Index q = i - from;
        vec::store(ringL + q, __builtin_shufflevector(y0, y1, 0, 2, 4, 6));
        vec::store(ringR + q, __builtin_shufflevector(y0, y1, 1, 3, 5, 7));
        vec::store(dryL + q, left);
        vec::store(dryR + q, right);
    }
    // The last sample i of a chunk of odd length, DC-blocked pair `y`.
    PRT_VECTOR_INLINE void one(const PairRun& run, const LimiterPair& y, Index i)
    {
        const LimiterPair d = detectorOf(run, y);
        std::memcpy(detectors + 2 * (i - from), &d, sizeof d);
        vec::v4d both, a;
        twice(both, d);
        larger(peak, peak, both);
        twice(a, LimiterPair(LimiterPairMask(y) & LimiterPairMask{INT64_MAX, INT64_MAX}));
        magnitudes = magnitudes + a;
        smaller(least, least, a);
    }
    // The chunk [from, to) detected: see detectChunk.
    PRT_VECTOR_INLINE void finish(const PairRun& run, ChunkScratch& s, Index to) const
    {
        s.magnitudes = magnitudes;
        s.least = least;
        vec::v4d thr, G;
        twice(thr, run.gain.thr);
        twice(G, run.gain.G);
        // A detector exceeds the threshold exactly where the largest does. So does one times the
        // gain, for a gain of at least 0 (or NaN, which gives no product above it) and a threshold
        // of at least 0: rounding keeps the products in the detectors' order, and where the gain
        // is 0 no product exceeds the threshold. Else each product is compared.
        const vec::v4i over = peak > thr;
        vec::v4i overAtGain = peak * G > thr;
        const vec::v4i usual = ((G >= 0) | (G != G)) & (thr >= 0);
        Index i = from;
        if (!(usual[0] & usual[1])) {
            overAtGain = vec::v4i{0, 0, 0, 0};
            for (; i + 2 <= to; i += 2) {
                vec::v4d d;
                vec::load(d, detectors + 2 * (i - from));
                overAtGain |= d * G > thr;
            }
            if (i < to) {
                vec::v4d both;
                twice(both, pairAt(detectors, i - from));
                overAtGain |= both * G > thr;
            }
        }
        s.overAtGain = overAtGain[0] | overAtGain[1] | overAtGain[2] | overAtGain[3];
        s.divided = over[0] | over[1] | over[2] | over[3];
        if (!s.divided)
            return;
        const vec::v4d one = {1.0, 1.0, 1.0, 1.0};
        double* const toThreshold = s.toThreshold + slot(from);
        for (i = from; i + 2 <= to; i += 2) {
            vec::v4d d;
            vec::load(d, detectors + 2 * (i - from));
            vec::v4d t;
            smaller(t, thr / d, one);
            vec::store(toThreshold + 2 * (i - from), t);
        }
        if (i < to) {
            const LimiterPair t = run.gain.toThreshold(pairAt(detectors, i - from));
            std::memcpy(toThreshold + 2 * (i - from), &t, sizeof t);
        }
    }
};

// The detectors and the gains to the threshold of samples [from, to) into `s`'s rings; their
// DC-blocked pairs are in run.dc. A gain to the threshold is chosen only where d G > thr, and a
// gain lies within [0, 1] (or is NaN): where no detector of the chunk exceeds the threshold, none
// is chosen, and the chunk skips the divisions.
// Also the chunk's overAtGain, for the gain as it stands (the gain as the chunk starts: the chunk
// before has run).
PRT_VECTOR_INLINE void detectChunk(const PairRun& run, ChunkScratch& s, Index from, Index to)
{
    ChunkDetector detector(run, s, from, to);
    Index i = from;
    for (; i + 4 <= to; i += 4) {
        vec::v4d y0, y1, left, right;
        vec::load(y0, run.dc + 2 * i);
        vec::load(y1, run.dc + 2 * i + 4);
        vec::load(left, run.inL + i);
        vec::load(right, run.inR + i);
        detector.four(run, y0, y1, left, right, i);
    }
    detector.scatter(run, i);
    for (Index j = i; j < to; ++j) {
        const std::int32_t q = (run.position + std::int32_t(j)) & run.mask;
        run.ringL[q] = run.dc[2 * j];
        run.ringR[q] = run.dc[2 * j + 1];
        run.dryRingL[q] = run.inL[j];
        run.dryRingR[q] = run.inR[j];
    }
    for (; i + 2 <= to; i += 2) {
        vec::v4d y;
        vec::load(y, run.dc + 2 * i);
        detector.two(y, i);
    }
    if (i < to)
        detector.one(run, pairAt(run.dc, i), i);
    detector.finish(run, s, to);
}

// The output's constants in four lanes (two samples) and its steps. The dry sample is the dry
// path's read as runDelayRing makes it.
struct LimitLanes {
    vec::v4d zero = {0.0, 0.0, 0.0, 0.0};
    vec::v4d thr, lowest, keep, take, scale;

    explicit LimitLanes(const PairRun& run)
    {
        twice(thr, run.gain.thr);
        twice(scale, run.scale);
        vec::splat(keep, run.keep);
        vec::splat(take, run.take);
        lowest = -thr;
    }
    // Samples i and i + 1: their limited and dry pairs, from their factors `f`.
    PRT_VECTOR_INLINE void limit(const PairRun& run, const double* f, vec::v4d& limited, vec::v4d& dry, Index i) const
    {
        vec::v4d a, b, factor, low;
        vec::load(a, run.lookahead + 2 * i);
        vec::load(b, run.lookahead + 2 * (i + 1));
        vec::load(factor, f);
        larger(low, (a + zero * (b - a)) * factor, lowest);
        smaller(limited, low, thr);
        vec::v4d c, d;
        vec::load(c, run.dryReads + 2 * i);
        vec::load(d, run.dryReads + 2 * (i + 1));
        dry = c + zero * (d - c);
    }
    PRT_VECTOR_INLINE static void split(const vec::v4d& first, const vec::v4d& second, double* left, double* right)
    {
        vec::store(left, __builtin_shufflevector(first, second, 0, 2, 4, 6));
        vec::store(right, __builtin_shufflevector(first, second, 1, 3, 5, 7));
    }
    // Samples i to i + 3, their factors and gains from `f` and `g`: gains, and the output (or the
    // limited and the dry samples), each split into its channels.
    PRT_VECTOR_INLINE void four(const PairRun& run, const double* f, const double* g, Index i) const
    {
        if (run.settled)
            four<true>(run, f, g, i);
        else
            four<false>(run, f, g, i);
    }
    // The same with the switch's state known: a loop around it takes no branch on it.
    template <bool Settled>
    PRT_VECTOR_INLINE void four(const PairRun& run, const double* f, const double* g, Index i) const
    {
        vec::v4d first, second, dry0, dry1;
        limit(run, f, first, dry0, i);
        limit(run, f + 4, second, dry1, i + 2);
        if constexpr (Settled) {
            split((keep * dry0 + take * first) * scale, (keep * dry1 + take * second) * scale, run.outL + i,
                  run.outR + i);
        } else {
            split(first, second, run.outL + i, run.outR + i);
            split(dry0, dry1, run.dryL + i, run.dryR + i);
        }
        vec::v4d g0, g1;
        vec::load(g0, g);
        vec::load(g1, g + 4);
        split(g0, g1, run.gainL + i, run.gainR + i);
    }
    // Samples i to i + 3 of a chunk that held still, where the dry path leaves the output as it is
    // (see cleanOutput): the lookahead reads times the chunk's one factor, limited and times the
    // output gains. (The chunk's one gain goes out in a loop of its own.)
    PRT_VECTOR_INLINE void clean(const PairRun& run, const vec::v4d& factor, Index i) const
    {
        vec::v4d a, b, low, first, second;
        vec::load(a, run.lookahead + 2 * i);
        vec::load(b, run.lookahead + 2 * (i + 2));
        larger(low, a * factor, lowest);
        smaller(first, low, thr);
        larger(low, b * factor, lowest);
        smaller(second, low, thr);
        split(first * scale, second * scale, run.outL + i, run.outR + i);
    }
};

// A still chunk's factor in four lanes and its gain in each channel's four.
struct StillLanes {
    vec::v4d factor, gainL, gainR;
    StillLanes(const ChunkScratch& s, Index from)
    {
        const std::size_t k = parity(from);
        twice(factor, s.stillFactor[k]);
        vec::splat(gainL, s.stillGain[k][0]);
        vec::splat(gainR, s.stillGain[k][1]);
    }
};

// Where a chunk held still and runWhole found the block cleanable, each output sample is its
// limited sample times the output gain: the dry path's term, 0 x dry with a finite dry read, is a
// zero, which leaves a limited sample that is not 0 as it is, and the lookahead read, a + 0 (b - a),
// is a for a finite a that is not 0 and a finite b - a. A limited sample is not 0 where no
// lookahead read times the factor is 0 and the thresholds are not. The reads of the block's
// DC-blocked pairs are checked with all those detected so far: the sum of magnitudes bounds
// each difference of neighbours. That covers the dry reads of the block's input too: a finite
// DC-blocked sample has a finite input and a finite difference to the input before.
PRT_VECTOR_INLINE bool cleanOutput(const PairRun& run, const ChunkScratch& s, Index from)
{
    const std::size_t k = parity(from);
    if (!run.cleanable || !s.still[k])
        return false;
    const LimiterPair lowHalf = __builtin_shufflevector(s.magnitudes, s.magnitudes, 0, 1);
    const LimiterPair highHalf = __builtin_shufflevector(s.magnitudes, s.magnitudes, 2, 3);
    const LimiterPair sum = run.ringSum + (lowHalf + highHalf);
    const LimiterPair least =
        limiter::smaller(run.ringLeast, limiter::smaller(__builtin_shufflevector(s.least, s.least, 0, 1),
                                                         __builtin_shufflevector(s.least, s.least, 2, 3)));
    const LimiterPair product = least * s.stillFactor[k];
    const LimiterPair infinity = {HUGE_VAL, HUGE_VAL}, zero = {0.0, 0.0};
    const LimiterPairMask ok = (sum < infinity) & (product > zero);
    return ok[0] & ok[1];
}

// A still chunk's gains and factors into the scratch, for the output that reads them there.
PRT_VECTOR_INLINE void fillStill(ChunkScratch& s, Index from, Index to)
{
    const std::size_t k = parity(from);
    vec::v4d G, factors4;
    twice(G, s.stillGain[k]);
    twice(factors4, s.stillFactor[k]);
    double* const gains = s.gains + slot(from);
    double* const factors = s.factors + slot(from);
    Index i = from;
    for (; i + 2 <= to; i += 2) {
        vec::store(gains + 2 * (i - from), G);
        vec::store(factors + 2 * (i - from), factors4);
    }
    if (i < to) {
        std::memcpy(gains + 2 * (i - from), &s.stillGain[k], sizeof(LimiterPair));
        std::memcpy(factors + 2 * (i - from), &s.stillFactor[k], sizeof(LimiterPair));
    }
}

// Samples [from, to) of a chunk: see LimitLanes::four and LimitLanes::clean.
PRT_VECTOR_INLINE void limitChunk(PairRun& run, ChunkScratch& s, Index from, Index to)
{
    const LimitLanes lanes(run);
    if (cleanOutput(run, s, from)) {
        ++run.cleanChunks;
        const StillLanes still(s, from);
        Index i = from;
        for (; i + 4 <= to; i += 4) {
            lanes.clean(run, still.factor, i);
            vec::store(run.gainL + i, still.gainL);
            vec::store(run.gainR + i, still.gainR);
        }
        const std::size_t k = parity(from);
        for (; i < to; ++i) {
            const LimiterPair out = run.gain.limit(pairAt(run.lookahead, i), s.stillFactor[k]) * run.scale;
            run.outL[i] = out[0], run.outR[i] = out[1];
            run.gainL[i] = s.stillGain[k][0], run.gainR[i] = s.stillGain[k][1];
        }
        return;
    }
    if (s.still[parity(from)])
        fillStill(s, from, to);
    const double* const factors = s.factors + slot(from);
    const double* const gains = s.gains + slot(from);
    Index i = from;
    for (; i + 4 <= to; i += 4)
        lanes.four(run, factors + 2 * (i - from), gains + 2 * (i - from), i);
    const LimiterPair zeroPair = {0.0, 0.0};
    for (; i < to; ++i) {
        const LimiterPair a = pairAt(run.lookahead, i), b = pairAt(run.lookahead, i + 1);
        const LimiterPair y = run.gain.limit(a + zeroPair * (b - a), pairAt(factors, i - from));
        const LimiterPair c = pairAt(run.dryReads, i), d = pairAt(run.dryReads, i + 1);
        const LimiterPair dry = c + zeroPair * (d - c);
        const LimiterPair g = pairAt(gains, i - from);
        if (run.settled) {
            const LimiterPair keepPair = {run.keep, run.keep}, takePair = {run.take, run.take};
            const LimiterPair out = (keepPair * dry + takePair * y) * run.scale;
            run.outL[i] = out[0], run.outR[i] = out[1];
        } else {
            run.outL[i] = y[0], run.outR[i] = y[1];
            run.dryL[i] = dry[0], run.dryR[i] = dry[1];
        }
        run.gainL[i] = g[0], run.gainR[i] = g[1];
    }
}

// The gain computers on the sample at scratch position `at` (see slot), its gain and factor into
// the scratch.
PRT_VECTOR_INLINE void advanceAt(PairRun& run, ChunkScratch& s, Index at)
{
    LimiterPair g;
    const LimiterPair f = run.gain.advance(pairAt(s.detectors + at, 0), pairAt(s.toThreshold + at, 0), g);
    std::memcpy(s.gains + at, &g, sizeof g);
    std::memcpy(s.factors + at, &f, sizeof f);
}

PRT_VECTOR_INLINE bool sameBits(const LimiterPair& a, const LimiterPair& b)
{
    const LimiterPairMask equal = LimiterPairMask(a) == LimiterPairMask(b);
    return equal[0] & equal[1];
}

// Below the threshold, once the gain has released to its ceiling and both smoothing stages have
// settled (to their last rounding), every sample of LimiterGain::advance gives the same gain and
// factor and only counts the hold on: the usual state of a limiter that is not limiting. Where that
// holds for samples [from, to) of the chunk detected last (no d G above the threshold, see
// detectChunk; the release leaves G's bits, a step leaves v's and u's), their one gain and factor
// go into the scratch (see fillStill), the hold moves on by the count and true is returned; else
// nothing changes.
// The hold is a whole number (it starts at 0 and counts by 1), so below 2^52 the count adds
// exactly.
PRT_VECTOR_INLINE bool holdsStill(PairRun& run, ChunkScratch& s, Index from, Index to)
{
    if (s.overAtGain)
        return false;
    LimiterGain<LimiterPair>& g = run.gain;
    const LimiterPair one = {1.0, 1.0}, least = {0.001, 0.001}, holdLimit = {0x1p52, 0x1p52};
    const LimiterPair v = (g.v - g.G) * g.c + g.G;
    const LimiterPair u = (g.u - v) * g.c8 + v;
    const LimiterPair released = limiter::smaller(limiter::larger(g.G, least) * g.r, one);
    const LimiterPairMask counts = g.hold < holdLimit;
    if (!(sameBits(v, g.v) && sameBits(u, g.u) && sameBits(released, g.G) && (counts[0] & counts[1])))
        return false;
    s.stillGain[parity(from)] = g.G;
    s.stillFactor[parity(from)] = limiter::smaller(u, v);
    const double count = double(to - from);
    g.hold = g.hold + LimiterPair{count, count};
    return true;
}

// Chunk `from`'s gain computers (Still: holdsStill has done them) with the DC blockers of the next
// chunk (WithDc: a whole one, whose detection runs in the same loop where this chunk holds still;
// else the gains' recursion fills the loop, which spilled with the detection in it too, and the
// detection follows) and the output of the chunk before (see kChunk; Clean: see cleanOutput).
template <bool WithDc, bool Settled, bool Still, bool Clean>
PRT_VECTOR_INLINE void interleavedChunk(PairRun& run, ChunkScratch& s, Index from)
{
    const LimitLanes limit(run);
    const Index at = slot(from), before = slot(from - kChunk);
    const StillLanes still(s, from - kChunk);
    const Index next = from + kChunk;
    ChunkDetector detector(run, s, next, next + kChunk);
    for (Index j = 0; j < kChunk; j += 4) {
        if constexpr (WithDc) {
            vec::v4d y0, y1, left, right;
            dcFour(run, next + j, y0, y1, left, right);
            if constexpr (Still)
                detector.four(run, y0, y1, left, right, next + j);
        }
        if constexpr (!Still) {
#pragma GCC unroll 4
            for (Index k = 0; k < 4; ++k)
                advanceAt(run, s, at + 2 * (j + k));
        }
        if constexpr (Clean)
            limit.clean(run, still.factor, from - kChunk + j);
        else
            limit.template four<Settled>(run, s.factors + before + 2 * j, s.gains + before + 2 * j,
                                         from - kChunk + j);
    }
    if constexpr (WithDc && Still) {
        detector.scatter(run, next + kChunk);
        detector.finish(run, s, next + kChunk);
    } else if constexpr (WithDc) {
        detectChunk(run, s, next, next + kChunk);
    }
    if constexpr (Clean) {
        for (Index j = 0; j < kChunk; j += 4) {
            vec::store(run.gainL + from - kChunk + j, still.gainL);
            vec::store(run.gainR + from - kChunk + j, still.gainR);
        }
    }
}

template <bool WithDc>
PRT_VECTOR_INLINE void interleavedChunk(PairRun& run, ChunkScratch& s, Index from, bool still)
{
    if (cleanOutput(run, s, from - kChunk)) {
        ++run.cleanChunks;
        if (still)
            interleavedChunk<WithDc, true, true, true>(run, s, from);
        else
            interleavedChunk<WithDc, true, false, true>(run, s, from);
        return;
    }
    if (s.still[parity(from - kChunk)])
        fillStill(s, from - kChunk, from);
    if (run.settled) {
        if (still)
            interleavedChunk<WithDc, true, true, false>(run, s, from);
        else
            interleavedChunk<WithDc, true, false, false>(run, s, from);
    } else {
        if (still)
            interleavedChunk<WithDc, false, true, false>(run, s, from);
        else
            interleavedChunk<WithDc, false, false, false>(run, s, from);
    }
}

} // namespace

// The reads from the rings before the block's own pairs, `fromRings` of them from D behind the
// block's first write position on, into `lookahead` and `dryReads` as pairs. Also what
// cleanOutput needs of them: the lookahead reads' sums of magnitudes and least magnitudes, and
// (into run.cleanable) whether the dry reads' sum of magnitudes with the block's first input, which
// the last of them neighbours, is finite. Four a step where the positions do not wrap.
PRT_VECTOR_CLONES
void readRings(PairRun& run, double* lookahead, double* dryReads, Index D, Index fromRings)
{
    const vec::v4i magnitude = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    const auto abs4 = [&](const vec::v4d& v) __attribute__((always_inline)) {
        return vec::v4d(vec::v4i(v) & magnitude);
    };
    const vec::v4d zero = {0.0, 0.0, 0.0, 0.0}, huge = {HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    vec::v4d sumL = zero, sumR = zero, leastL = huge, leastR = huge, dryL = zero, dryR = zero;
    const std::int32_t start = (run.position - std::int32_t(D)) & run.mask;
    Index j = 0;
    if (start + std::int32_t(fromRings) <= run.mask + 1) {
        for (; j + 4 <= fromRings; j += 4) {
            vec::v4d l, r, dl, dr;
            vec::load(l, run.ringL + start + j);
            vec::load(r, run.ringR + start + j);
            vec::load(dl, run.dryRingL + start + j);
            vec::load(dr, run.dryRingR + start + j);
            vec::store(lookahead + 2 * j, __builtin_shufflevector(l, r, 0, 4, 1, 5));
            vec::store(lookahead + 2 * j + 4, __builtin_shufflevector(l, r, 2, 6, 3, 7));
            vec::store(dryReads + 2 * j, __builtin_shufflevector(dl, dr, 0, 4, 1, 5));
            vec::store(dryReads + 2 * j + 4, __builtin_shufflevector(dl, dr, 2, 6, 3, 7));
            l = abs4(l);
            r = abs4(r);
            sumL = sumL + l;
            sumR = sumR + r;
            smaller(leastL, leastL, l);
            smaller(leastR, leastR, r);
            dryL = dryL + abs4(dl);
            dryR = dryR + abs4(dr);
        }
    }
    const auto total = [](const vec::v4d& v) { return (v[0] + v[1]) + (v[2] + v[3]); };
    const auto least = [](const vec::v4d& v) { return std::min(std::min(v[0], v[1]), std::min(v[2], v[3])); };
    LimiterPair sum = {total(sumL), total(sumR)};
    LimiterPair smallest = {least(leastL), least(leastR)};
    LimiterPair dry = {total(dryL) + std::fabs(run.inL[0]), total(dryR) + std::fabs(run.inR[0])};
    for (; j < fromRings; ++j) {
        const std::int32_t at = (start + std::int32_t(j)) & run.mask;
        const LimiterPair a = {run.ringL[at], run.ringR[at]}, d = {run.dryRingL[at], run.dryRingR[at]};
        std::memcpy(lookahead + 2 * j, &a, sizeof a);
        std::memcpy(dryReads + 2 * j, &d, sizeof d);
        const LimiterPair magnitudes = LimiterPair(LimiterPairMask(a) & LimiterPairMask{INT64_MAX, INT64_MAX});
        sum = sum + magnitudes;
        smallest = limiter::smaller(smallest, magnitudes);
        dry = dry + LimiterPair(LimiterPairMask(d) & LimiterPairMask{INT64_MAX, INT64_MAX});
    }
    const LimiterPairMask finite = dry < LimiterPair{HUGE_VAL, HUGE_VAL};
    run.cleanable = finite[0] & finite[1];
    run.ringSum = sum;
    run.ringLeast = smallest;
}

// The block's n samples (n > 0) in chunks (see kChunk).
PRT_VECTOR_CLONES
void runPairs(PairRun& state, Index n)
{
    PairRun run = state; // in registers meanwhile: the loop's stores could alias the state
    ChunkScratch s;
    s.magnitudes = vec::v4d{0.0, 0.0, 0.0, 0.0};
    s.least = vec::v4d{HUGE_VAL, HUGE_VAL, HUGE_VAL, HUGE_VAL};
    s.still[0] = s.still[1] = false;
    s.stillGain[0] = s.stillGain[1] = s.stillFactor[0] = s.stillFactor[1] = LimiterPair{0.0, 0.0};
    const Index firstEnd = std::min(kChunk, n);
    for (Index i = 0; i < firstEnd; ++i)
        dcStep(run, i);
    detectChunk(run, s, 0, firstEnd);
    for (Index from = 0; from < n; from += kChunk) {
        const Index end = std::min(from + kChunk, n), nextEnd = std::min(end + kChunk, n);
        const bool still = holdsStill(run, s, from, end);
        s.still[parity(from)] = still;
        run.stillChunks += still ? 1 : 0;
        // A chunk whose divisions were skipped reads gains to the threshold that it never
        // chooses: they must be numbers all the same.
        if (!still && !s.divided)
            std::fill(s.toThreshold + slot(from), s.toThreshold + slot(from) + 2 * (end - from), 0.0);
        if (from > 0 && end - from == kChunk && nextEnd - end == kChunk) {
            interleavedChunk<true>(run, s, from, still);
            continue; // the next chunk was detected there
        } else if (from > 0 && end - from == kChunk && nextEnd == end) {
            interleavedChunk<false>(run, s, from, still);
        } else if (still) {
            for (Index k = end; k < nextEnd; ++k)
                dcStep(run, k);
            if (from > 0)
                limitChunk(run, s, from - kChunk, from);
        } else {
            Index i = from;
            for (Index k = end; k < nextEnd; ++i, ++k) {
                dcStep(run, k);
                advanceAt(run, s, slot(i));
            }
            for (; i < end; ++i)
                advanceAt(run, s, slot(i));
            if (from > 0)
                limitChunk(run, s, from - kChunk, from);
        }
        detectChunk(run, s, end, nextEnd);
    }
    const Index last = (n - 1) / kChunk * kChunk;
    limitChunk(run, s, last, n);
    state = run;
}

} // namespace PRT::patch
