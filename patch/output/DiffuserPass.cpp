#include "output/DiffuserPass.h"

#include "dsp/OnePoleFours.h"
#include "dsp/RingReads.h"
#include "output/DiffuserSteps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace PRT::patch {

namespace {

using diffuser::kStages;
using diffuser::TimeForm;
using rings::v4d;

// The constants of a pass, as vectors and as doubles.
struct Constants {
    v4d rate, thousandth, one, crossLevel;
    double rateOne;
    v4d minusGain[8];
    v4d fixedDelay[8]; // the fixed stages' delay within the rings' limits
};

// Stage s's delay (samples) from its modulator's values `m`; for one sample or four. Every delay
// of the pass lies within the limits, which so change none of them and are left out.
template <Index s, typename V>
PRT_VECTOR_INLINE void delayOf(const V& m, const V& rate, const V& thousandth, const V& one, V& D)
{
    V base;
    vec::splat(base, kStages[s].base);
    D = diffuser::modulatedTime<kStages[s].form>(m, base, rate, thousandth, one);
}

template <Index s>
PRT_VECTOR_INLINE void delayFour(const Constants& k, const v4d& m, v4d& D)
{
    if constexpr (kStages[s].form == TimeForm::Fixed)
        D = k.fixedDelay[s];
    else
        delayOf<s>(m, k.rate, k.thousandth, k.one, D);
}

template <Index s>
PRT_VECTOR_INLINE double delayOne(const Constants& k, double m)
{
    double D = k.fixedDelay[s][0];
    if constexpr (kStages[s].form != TimeForm::Fixed)
        delayOf<s>(m, k.rateOne, 0.001, 1.0, D);
    return D;
}

// Reads through a ring's mask, or (contiguous, known not to wrap) without it.
PRT_VECTOR_INLINE void readFour(const rings::FourReads& points, const double* ring, std::int32_t m, v4d& out)
{
    points.read(ring, m, out);
}
PRT_VECTOR_INLINE void readFour(const rings::ContiguousReads& points, const double* ring, std::int32_t, v4d& out)
{
    points.read(ring, out);
}

// Four samples of a stage at write position p whose reads are `points`: y = (x - back) (-gain) +
// forward, then x into `forward` and y into `back`. The four read only earlier samples. In a
// steady chunk the writes are known not to wrap.
template <typename Reads, typename Steady>
PRT_VECTOR_INLINE void stageFour(const DiffuserPass::Rings& r, const Reads& points, std::int32_t p, std::int32_t m,
                                 const v4d& x, const v4d& minusGain, v4d& y, Steady)
{
    v4d fwd, back;
    readFour(points, r.forward, m, fwd);
    readFour(points, r.back, m, back);
    y = (x - back) * minusGain + fwd;
    if constexpr (Steady::value) {
        rings::writeFourWithin(r.forward, p, x);
        rings::writeFourWithin(r.back, p, y);
    } else {
        rings::writeFour(r.forward, p, m, x);
        rings::writeFour(r.back, p, m, y);
    }
}

// Groups per chunk over which a modulated stage's delay is bounded at once: shorter chunks stay
// steady more often where the modulators move fast, longer ones bound their delays less often.
constexpr Index kChunkGroups = 32;

// The stages' reads over a chunk of groups. Where all of a loop's modulated stages are steady
// (see rings::SteadyReads) and `FixedDelayReads` covers its fixed stages from the chunk's first
// group to its last, the chunk's groups skip the per-group check, the masks and the wrap.
struct SteadyStages {
    bool steady = true;
    rings::SteadyReads stage[8];
    // Each stage's read offset from the write position in a steady chunk (a modulated stage's for
    // the chunk, a fixed stage's for the pass): a group's reads begin at its write position plus
    // this, within the rings, instead of an index worked out per stage and group.
    std::int32_t readShift[8] = {};
    v4d fixedFraction[8] = {};
};

// Four samples of a stage in a steady chunk at write position p, its reads from p plus the stage's
// read shift with fractions f: the operations of stageFour over a ContiguousReads.
template <Index s>
PRT_VECTOR_INLINE void steadyStageFour(const DiffuserPass::Rings& r, const SteadyStages& chunk, std::int32_t p,
                                       const v4d& f, const v4d& x, const v4d& minusGain, v4d& y)
{
    const std::int32_t at = p + chunk.readShift[s];
    v4d fa, fb, ba, bb;
    std::memcpy(&fa, r.forward + at, sizeof fa);
    std::memcpy(&fb, r.forward + at + 1, sizeof fb);
    std::memcpy(&ba, r.back + at, sizeof ba);
    std::memcpy(&bb, r.back + at + 1, sizeof bb);
    const v4d fwd = fa + f * (fb - fa);
    const v4d back = ba + f * (bb - ba);
    y = (x - back) * minusGain + fwd;
    rings::writeFourWithin(r.forward, p, x);
    rings::writeFourWithin(r.back, p, y);
}

// A stage with a fixed delay `D`, its reads taken from `fixed` where it covers them (all of a
// steady chunk's groups).
template <Index s, typename Steady>
PRT_VECTOR_INLINE void fixedStageFour(const DiffuserPass::Rings& r, const rings::FixedDelayReads& fixed,
                                      const SteadyStages& chunk, Steady, std::int32_t p, std::int32_t m, const v4d& D,
                                      const v4d& x, const v4d& minusGain, v4d& y)
{
    if constexpr (Steady::value) {
        steadyStageFour<s>(r, chunk, p, chunk.fixedFraction[s], x, minusGain, y);
    } else if (fixed.covers(p, m)) {
        stageFour(r, fixed.at(p), p, m, x, minusGain, y, Steady{});
    } else {
        v4d base;
        rings::readBase(p, m, base);
        stageFour(r, rings::FourReads(base, m, D), p, m, x, minusGain, y, Steady{});
    }
}

// A modulated stage's four samples: in a steady chunk at its known read offset, otherwise checked.
template <Index s, typename Steady>
PRT_VECTOR_INLINE void modulatedStageFour(const DiffuserPass::Rings& r, const SteadyStages& chunk, Steady,
                                          std::int32_t p, std::int32_t m, const v4d& D, const v4d& x,
                                          const v4d& minusGain, v4d& y)
{
    if constexpr (Steady::value) {
        v4d f;
        chunk.stage[s].fraction(D, f);
        steadyStageFour<s>(r, chunk, p, f, x, minusGain, y);
    } else {
        v4d base;
        rings::readBase(p, m, base);
        stageFour(r, rings::FourReads(base, m, D), p, m, x, minusGain, y, Steady{});
    }
}

// Stage s's reads over the `len` samples from write position q, its modulator's values within
// [low, high] (lanes: A, B, C, D). Delay times grow or fall with the modulator, rounding included,
// so the two ends bound them.
template <Index s>
PRT_VECTOR_INLINE void steadyStage(const Constants& k, const v4d& low, const v4d& high, std::int32_t q,
                                   std::int32_t len, std::int32_t m, SteadyStages& out)
{
    const Index j = kStages[s].modulator;
    const double d0 = delayOne<s>(k, low[j]), d1 = delayOne<s>(k, high[j]);
    out.stage[s] = rings::SteadyReads(std::min(d0, d1), std::max(d0, d1), q, len, m);
    out.steady = out.steady && out.stage[s].steady;
    out.readShift[s] = -out.stage[s].behind;
}

// Both loops of the pass: iteration t runs `group` on group t and `behind` on group t - 1 (so the
// low-passes' recursion overlaps the next group's ring work), bounding each chunk's delays first.
// A chunk that is not steady is bounded again over its first half: a shorter one moves less, so
// it is more often steady, while steady chunks keep to the full length. `group` takes the group's
// first sample and its write position, which the loop carries from group to group (`start` the
// block's first, in a ring of m + 1).
template <typename Behind, typename StartChunk, typename Group>
PRT_VECTOR_INLINE void runGroupsOneBehind(Index groups, std::int32_t start, std::int32_t m, SteadyStages& chunk,
                                          DiffuserPass& pass, Behind&& behind, StartChunk&& startChunk, Group&& group)
{
    // A chunk's bounds depend on nothing `behind` writes, so they may come before it. The block's
    // first group has none before it: it runs ahead of the loop, which so asks nothing per group;
    // within a steady chunk the writes do not wrap.
    const auto run = [&](Index from, Index end, auto steady) __attribute__((always_inline)) {
        auto q = std::int32_t((std::uint64_t(start) + std::uint64_t(4 * from)) & std::uint64_t(m));
        const auto next = [&] __attribute__((always_inline)) { q = decltype(steady)::value ? q + 4 : (q + 4) & m; };
        Index t = from;
        if (t == 0) {
            group(0, q, steady);
            next();
            ++t;
        }
        for (; t < end; ++t) {
            behind(4 * (t - 1));
            group(4 * t, q, steady);
            next();
        }
    };
    for (Index from = 0; from < groups;) {
        Index count = std::min(kChunkGroups, groups - from);
        startChunk(from, count);
        while (!chunk.steady && count > kChunkGroups / 2) {
            count = (count + 1) / 2;
            startChunk(from, count);
        }
        if (chunk.steady) {
            ++pass.steadyChunks;
            run(from, from + count, std::true_type{});
        } else {
            ++pass.checkedChunks;
            pass.checkedGroups += std::uint64_t(count);
            run(from, from + count, std::false_type{});
        }
        from += count;
    }
    if (groups > 0)
        behind(4 * (groups - 1));
}

// The least and greatest of four modulators' values (lanes A, B, C, D) over `groups` groups from
// sample i, from those of modulators j0 and j1 stored per sample.
PRT_VECTOR_INLINE void storedSpread(const double* v0, const double* v1, Index j0, Index j1, Index i, Index groups,
                                    v4d& low, v4d& high)
{
    v4d a, b, lowA, highA, lowB, highB;
    vec::load(lowA, v0 + i);
    vec::load(lowB, v1 + i);
    highA = lowA;
    highB = lowB;
    for (Index g = 1; g < groups; ++g) {
        vec::load(a, v0 + i + 4 * g);
        vec::load(b, v1 + i + 4 * g);
        lowA = a < lowA ? a : lowA;
        highA = a > highA ? a : highA;
        lowB = b < lowB ? b : lowB;
        highB = b > highB ? b : highB;
    }
    low = high = v4d{0.0, 0.0, 0.0, 0.0};
    low[j0] = std::min(std::min(lowA[0], lowA[1]), std::min(lowA[2], lowA[3]));
    high[j0] = std::max(std::max(highA[0], highA[1]), std::max(highA[2], highA[3]));
    low[j1] = std::min(std::min(lowB[0], lowB[1]), std::min(lowB[2], lowB[3]));
    high[j1] = std::max(std::max(highB[0], highB[1]), std::max(highB[2], highB[3]));
}

// Lane j of v, through a copy: indexing the vector itself would keep it in memory (and with it
// the loops that turn it).
PRT_VECTOR_INLINE double laneOf(const v4d& v, Index j)
{
    double lanes[4];
    vec::store(lanes, v);
    return lanes[j];
}

// One sample of a stage at write position q.
PRT_VECTOR_INLINE double stageOne(const DiffuserPass::Rings& r, std::int32_t q, std::int32_t m, double D, double x,
                                  double minusGain)
{
    const double r0 = double(q + m + 1) - D;
    const auto k = std::int32_t(r0);
    const double f = r0 - double(k);
    const double fa = r.forward[k & m], fb = r.forward[(k + 1) & m];
    const double ba = r.back[k & m], bb = r.back[(k + 1) & m];
    const double y = (x - (ba + f * (bb - ba))) * minusGain + (fa + f * (fb - fa));
    r.forward[q] = x;
    r.back[q] = y;
    return y;
}

template <bool Turning>
PRT_VECTOR_INLINE void runPass(DiffuserPass& pass, const double* inL, const double* inR, double* outL, double* outR,
                               Index n)
{
    Constants k;
    vec::splat(k.rate, pass.rate);
    vec::splat(k.thousandth, 0.001);
    vec::splat(k.one, 1.0);
    vec::splat(k.crossLevel, diffuser::kCrossLevel);
    k.rateOne = pass.rate;
    for (Index s = 0; s < 8; ++s) {
        vec::splat(k.minusGain[s], -kStages[s].gain);
        // As the stage-by-stage path computes a fixed time: once, then for every sample.
        const double d = diffuser::limitedTime(kStages[s].base * pass.rate * 0.001, pass.limit, 0.0);
        vec::splat(k.fixedDelay[s], diffuser::ringDelay(d, pass.maximum, 1.0));
    }
    const std::int32_t m = pass.mask;
    const std::array<DiffuserPass::Rings, 8> st = pass.stages;
    double* const mA = pass.mod[diffuser::A];
    double* const mB = pass.mod[diffuser::B];
    double* const mC = pass.mod[diffuser::C];
    double* const mD = pass.mod[diffuser::D];
    double* const left = pass.left;
    double* const right = pass.right;
    OnePoleFours lpLeft(pass.leftLowPass), lpRight(pass.rightLowPass);
    OnePoleFours lpCrossRight(pass.crossRightLowPass), lpCrossLeft(pass.crossLeftLowPass);

    // The turns and arcs depend on the steps alone; where not turning, neither is used.
    diffuser::StepsKept own;
    const diffuser::StepsKept& steps =
        Turning ? (pass.kept ? *pass.kept : own).keep(pass.step.data(), 4 * kChunkGroups, pass.stepsReused) : own;
    diffuser::CosineTurns turns(pass.phase.data(), steps.turns);
    if (Turning)
        for (Index j = 0; j < diffuser::kNumModulators; ++j)
            turns.fresh(j);
    // Where turning, each modulator turns in the loop that reads it (A and B in the sides', C and
    // D in the crosses'), and the phases advance in the sides'.
    diffuser::ModulatorFours turnA, turnB, turnC, turnD;
    if (Turning) {
        turnA = diffuser::ModulatorFours(turns, diffuser::A);
        turnB = diffuser::ModulatorFours(turns, diffuser::B);
        turnC = diffuser::ModulatorFours(turns, diffuser::C);
        turnD = diffuser::ModulatorFours(turns, diffuser::D);
    }
    // The phases as a vector of their own, which the loop keeps in a register.
    v4d phase = turns.p;
    const v4d phaseStep = turns.dp;

    // Groups of four samples; within an iteration of either loop below, nothing waits on anything
    // else of it.
    const std::int32_t start = pass.position & m;
    const auto positionOf = [start, m](Index i) __attribute__((always_inline)) {
        return std::int32_t((std::uint64_t(start) + std::uint64_t(i)) & std::uint64_t(m));
    };
    // Stages 6 and 8 keep their delays: away from the rings' start and end their reads need no
    // index computed.
    static_assert(kStages[5].form == TimeForm::Fixed && kStages[7].form == TimeForm::Fixed);
    const rings::FixedDelayReads fixed6(k.fixedDelay[5][0], m), fixed8(k.fixedDelay[7][0], m);
    SteadyStages chunk;
    // The fixed stages' reads in a steady chunk, which their coverage keeps within the rings.
    const auto fixedReads = [&](Index s, const rings::FixedDelayReads& fixed) __attribute__((always_inline)) {
        chunk.readShift[s] = fixed.offset;
        vec::splat(chunk.fixedFraction[s], fixed.fraction);
    };
    fixedReads(5, fixed6);
    fixedReads(7, fixed8);
    const diffuser::ChunkArc& arc = steps.arc;
    // Stages 1, 3, 4 and 2 over the `count` groups from group t on.
    // Bounds (lane j of `low` and `high`) on turning modulator j over `len` samples from its pair
    // at the start.
    const auto arcSpread = [&](Index j, const diffuser::ModulatorFours& turn, std::int32_t len, v4d& low,
                               v4d& high) __attribute__((always_inline)) {
        const Index level = arc.levelOf(len);
        double l, h; // a vector's lane binds to no reference
        if (level < diffuser::ChunkArc::kLevels && arc.fits[j])
            arc.spread(level, turn.c[0], turn.s[0], j, l, h);
        else
            diffuser::ChunkArc::reach(turn.c[0], phaseStep[j], len, l, h);
        low[j] = l;
        high[j] = h;
    };
    const auto sidesChunk = [&](Index t, Index count) __attribute__((always_inline)) {
        const auto len = std::int32_t(4 * count);
        v4d low = {}, high = {};
        if (Turning) {
            arcSpread(diffuser::A, turnA, len, low, high);
            arcSpread(diffuser::B, turnB, len, low, high);
        } else {
            storedSpread(mA, mB, diffuser::A, diffuser::B, 4 * t, count, low, high);
        }
        const std::int32_t q = positionOf(4 * t);
        chunk.steady = true;
        steadyStage<0>(k, low, high, q, len, m, chunk);
        steadyStage<1>(k, low, high, q, len, m, chunk);
        steadyStage<2>(k, low, high, q, len, m, chunk);
        steadyStage<3>(k, low, high, q, len, m, chunk);
    };
    // Stages 5 and 7 over the `count` groups from group t on.
    const auto crossesChunk = [&](Index t, Index count) __attribute__((always_inline)) {
        const auto len = std::int32_t(4 * count);
        v4d low = {}, high = {};
        if (Turning) {
            arcSpread(diffuser::C, turnC, len, low, high);
            arcSpread(diffuser::D, turnD, len, low, high);
        } else {
            storedSpread(mC, mD, diffuser::C, diffuser::D, 4 * t, count, low, high);
        }
        const std::int32_t q = positionOf(4 * t);
        chunk.steady = true;
        steadyStage<4>(k, low, high, q, len, m, chunk);
        steadyStage<6>(k, low, high, q, len, m, chunk);
        // The fixed stages' coverage holds from the chunk's first group to its last.
        chunk.steady = chunk.steady && fixed6.covers(q, m) && fixed6.covers(q + len - 4, m) && fixed8.covers(q, m) &&
                       fixed8.covers(q + len - 4, m);
    };
    v4d side2 = {}, side4 = {};   // stage 2's and stage 4's outputs of the group before
    v4d cross6 = {}, cross8 = {}; // stage 6's and stage 8's outputs of the group before

    // Stages 1, 3, 4 and 2 on the group from sample i.
    const auto sides = [&](Index i, std::int32_t q, auto steady) __attribute__((always_inline)) {
        v4d a, b;
        if (Turning) {
            turnA.turn(a);
            turnB.turn(b);
            diffuser::CosineTurns::stepFour(phase, phaseStep);
        } else {
            vec::load(a, mA + i);
            vec::load(b, mB + i);
        }
        v4d x, D, y1, y3;
        vec::load(x, inL + i);
        delayFour<0>(k, a, D);
        modulatedStageFour<0>(st[0], chunk, steady, q, m, D, x, k.minusGain[0], y1);
        vec::load(x, inR + i);
        delayFour<1>(k, b, D);
        modulatedStageFour<1>(st[1], chunk, steady, q, m, D, x, k.minusGain[1], y3);
        delayFour<2>(k, a, D);
        modulatedStageFour<2>(st[2], chunk, steady, q, m, D, y3, k.minusGain[2], side4);
        delayFour<3>(k, b, D);
        modulatedStageFour<3>(st[3], chunk, steady, q, m, D, y1, k.minusGain[3], side2);
    };
    // The left and right low-passes on the group from sample i. Their memories move on from each
    // group's last output: the wait on it hides behind the next group's ring work.
    const auto sideLowPasses = [&](Index i) __attribute__((always_inline)) {
        v4d l, r;
        lpLeft.stepBeside(side2, l);
        lpRight.stepBeside(side4, r);
        vec::store(left + i, l);
        vec::store(right + i, r);
    };
    // Stages 5, 6, 7 and 8 on the group from sample i.
    const auto crosses = [&](Index i, std::int32_t q, auto steady) __attribute__((always_inline)) {
        v4d c, d, x, D, y5, y7;
        if (Turning) {
            turnC.turn(c);
            turnD.turn(d);
        } else {
            vec::load(c, mC + i);
            vec::load(d, mD + i);
        }
        vec::load(x, left + i);
        delayFour<4>(k, c, D);
        modulatedStageFour<4>(st[4], chunk, steady, q, m, D, x, k.minusGain[4], y5);
        fixedStageFour<5>(st[5], fixed6, chunk, steady, q, m, k.fixedDelay[5], y5, k.minusGain[5], cross6);
        vec::load(x, right + i);
        delayFour<6>(k, d, D);
        modulatedStageFour<6>(st[6], chunk, steady, q, m, D, x, k.minusGain[6], y7);
        fixedStageFour<7>(st[7], fixed8, chunk, steady, q, m, k.fixedDelay[7], y7, k.minusGain[7], cross8);
    };
    // The cross low-passes and the outputs on the group from sample i.
    const auto outputs = [&](Index i) __attribute__((always_inline)) {
        v4d toLeft, toRight, l, r;
        lpCrossLeft.stepBeside(cross8, toLeft);
        lpCrossRight.stepBeside(cross6, toRight);
        vec::load(r, right + i);
        vec::load(l, left + i);
        vec::store(outR + i, r + k.crossLevel * toRight);
        vec::store(outL + i, l + k.crossLevel * toLeft);
    };
    const Index groups = n / 4;
    const Index whole = 4 * groups;

    // The sides: iteration t runs stages 1, 3, 4, 2 on group t and the side low-passes on group
    // t - 1; then the samples after the last group one at a time.
    runGroupsOneBehind(groups, start, m, chunk, pass, sideLowPasses, sidesChunk, sides);
    for (Index i = whole; i < n; ++i) {
        double a, b;
        if (Turning) {
            // The last group turned the pairs on to the samples after it.
            a = laneOf(turnA.c, i - whole);
            b = laneOf(turnB.c, i - whole);
            phase = phase + phaseStep;
        } else {
            a = mA[i];
            b = mB[i];
        }
        const std::int32_t q = positionOf(i);
        const double y1 = stageOne(st[0], q, m, delayOne<0>(k, a), inL[i], k.minusGain[0][0]);
        const double y3 = stageOne(st[1], q, m, delayOne<1>(k, b), inR[i], k.minusGain[1][0]);
        const double y4 = stageOne(st[2], q, m, delayOne<2>(k, a), y3, k.minusGain[2][0]);
        const double y2 = stageOne(st[3], q, m, delayOne<3>(k, b), y1, k.minusGain[3][0]);
        left[i] = lpLeft.stepOne(y2);
        right[i] = lpRight.stepOne(y4);
    }

    // The cross paths: iteration t runs stages 5 to 8 on group t and the cross low-passes and the
    // sums on group t - 1; then the samples after the last group.
    runGroupsOneBehind(groups, start, m, chunk, pass, outputs, crossesChunk, crosses);
    for (Index i = whole; i < n; ++i) {
        const std::int32_t q = positionOf(i);
        const double c = Turning ? laneOf(turnC.c, i - whole) : mC[i];
        const double d = Turning ? laneOf(turnD.c, i - whole) : mD[i];
        const double y5 = stageOne(st[4], q, m, delayOne<4>(k, c), left[i], k.minusGain[4][0]);
        const double y6 = stageOne(st[5], q, m, delayOne<5>(k, c), y5, k.minusGain[5][0]);
        const double y7 = stageOne(st[6], q, m, delayOne<6>(k, d), right[i], k.minusGain[6][0]);
        const double y8 = stageOne(st[7], q, m, delayOne<7>(k, d), y7, k.minusGain[7][0]);
        const double toLeft = lpCrossLeft.stepOne(y8);
        const double toRight = lpCrossRight.stepOne(y6);
        outR[i] = right[i] + diffuser::kCrossLevel * toRight;
        outL[i] = left[i] + diffuser::kCrossLevel * toLeft;
    }

    pass.position = positionOf(n);
    if (Turning)
        vec::store(pass.phase.data(), phase);
    pass.leftLowPass = lpLeft.run();
    pass.rightLowPass = lpRight.run();
    pass.crossRightLowPass = lpCrossRight.run();
    pass.crossLeftLowPass = lpCrossLeft.run();
}

} // namespace

// The steady loops hold more vectors than AVX2 has registers.
PRT_VECTOR_CLONES_WIDE
void runDiffuserPass(DiffuserPass& pass, const double* inL, const double* inR, double* outL, double* outR, Index n)
{
    if (pass.turning)
        runPass<true>(pass, inL, inR, outL, outR, n);
    else
        runPass<false>(pass, inL, inR, outL, outR, n);
}

} // namespace PRT::patch
