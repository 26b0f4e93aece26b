#include "output/DiffuserPass.h"

#include "dsp/LaneSteps.h"
#include "dsp/OnePoleFours.h"
#include "dsp/RingReads.h"
#include "output/DiffuserSteps.h"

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

// Four samples of a stage at write position p whose reads are `points`: y = (x - back) (-gain) +
// forward, then x into `forward` and y into `back`. The four read only earlier samples.
PRT_VECTOR_INLINE void stageFour(const DiffuserPass::Rings& r, const rings::FourReads& points, std::int32_t p,
                                 std::int32_t m, const v4d& x, const v4d& minusGain, v4d& y)
{
    v4d fwd, back;
    points.read(r.forward, m, fwd);
    points.read(r.back, m, back);
    y = (x - back) * minusGain + fwd;
    rings::writeFour(r.forward, p, m, x);
    rings::writeFour(r.back, p, m, y);
}

// The same reading `D` behind each position (read base `base`).
PRT_VECTOR_INLINE void stageFour(const DiffuserPass::Rings& r, const v4d& base, std::int32_t p, std::int32_t m,
                                 const v4d& D, const v4d& x, const v4d& minusGain, v4d& y)
{
    stageFour(r, rings::FourReads(base, m, D), p, m, x, minusGain, y);
}

// A stage with a fixed delay `D` (read base `base`), its reads taken from `fixed` where it covers them.
PRT_VECTOR_INLINE void fixedStageFour(const DiffuserPass::Rings& r, const rings::FixedDelayReads& fixed,
                                      const v4d& base, std::int32_t p, std::int32_t m, const v4d& D, const v4d& x,
                                      const v4d& minusGain, v4d& y)
{
    if (fixed.covers(p, m))
        stageFour(r, rings::FourReads(p + fixed.offset, fixed.fraction), p, m, x, minusGain, y);
    else
        stageFour(r, rings::FourReads(base, m, D), p, m, x, minusGain, y);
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

    diffuser::CosineTurns turns(pass.phase.data(), pass.step.data());
    if (Turning)
        for (Index j = 0; j < diffuser::kNumModulators; ++j)
            turns.fresh(j);

    // Groups of four samples; within an iteration of either loop below, nothing waits on anything
    // else of it.
    const std::int32_t start = pass.position & m;
    const auto positionOf = [start, m](Index i) __attribute__((always_inline)) {
        return std::int32_t((std::uint64_t(start) + std::uint64_t(i)) & std::uint64_t(m));
    };
    v4d side2 = {}, side4 = {};   // stage 2's and stage 4's outputs of the group before
    v4d cross6 = {}, cross8 = {}; // stage 6's and stage 8's outputs of the group before

    // Stages 1, 3, 4 and 2 on the group from sample i.
    const auto sides = [&](Index i) __attribute__((always_inline)) {
        const std::int32_t q = positionOf(i);
        v4d base;
        rings::readBase(q, m, base);
        v4d a, b;
        if (Turning) {
            v4d c, d;
            turns.turnFour(a, b, c, d);
            vec::store(mC + i, c);
            vec::store(mD + i, d);
        } else {
            vec::load(a, mA + i);
            vec::load(b, mB + i);
        }
        v4d x, D, y1, y3;
        vec::load(x, inL + i);
        delayFour<0>(k, a, D);
        stageFour(st[0], base, q, m, D, x, k.minusGain[0], y1);
        vec::load(x, inR + i);
        delayFour<1>(k, b, D);
        stageFour(st[1], base, q, m, D, x, k.minusGain[1], y3);
        delayFour<2>(k, a, D);
        stageFour(st[2], base, q, m, D, y3, k.minusGain[2], side4);
        delayFour<3>(k, b, D);
        stageFour(st[3], base, q, m, D, y1, k.minusGain[3], side2);
    };
    // The left and right low-passes on the group from sample i.
    const auto sideLowPasses = [&](Index i) __attribute__((always_inline)) {
        v4d l, r;
        lpLeft.step(side2, l);
        lpRight.step(side4, r);
        vec::store(left + i, l);
        vec::store(right + i, r);
    };
    // Stages 6 and 8 keep their delays: away from the rings' start and end their reads need no
    // index computed.
    static_assert(kStages[5].form == TimeForm::Fixed && kStages[7].form == TimeForm::Fixed);
    const rings::FixedDelayReads fixed6(k.fixedDelay[5][0], m), fixed8(k.fixedDelay[7][0], m);
    // Stages 5, 6, 7 and 8 on the group from sample i.
    const auto crosses = [&](Index i) __attribute__((always_inline)) {
        const std::int32_t q = positionOf(i);
        v4d base;
        rings::readBase(q, m, base);
        v4d c, d, x, D, y5, y7;
        vec::load(c, mC + i);
        vec::load(d, mD + i);
        vec::load(x, left + i);
        delayFour<4>(k, c, D);
        stageFour(st[4], base, q, m, D, x, k.minusGain[4], y5);
        fixedStageFour(st[5], fixed6, base, q, m, k.fixedDelay[5], y5, k.minusGain[5], cross6);
        vec::load(x, right + i);
        delayFour<6>(k, d, D);
        stageFour(st[6], base, q, m, D, x, k.minusGain[6], y7);
        fixedStageFour(st[7], fixed8, base, q, m, k.fixedDelay[7], y7, k.minusGain[7], cross8);
    };
    // The cross low-passes and the outputs on the group from sample i.
    const auto outputs = [&](Index i) __attribute__((always_inline)) {
        v4d toLeft, toRight, l, r;
        lpCrossLeft.step(cross8, toLeft);
        lpCrossRight.step(cross6, toRight);
        vec::load(r, right + i);
        vec::load(l, left + i);
        vec::store(outR + i, r + k.crossLevel * toRight);
        vec::store(outL + i, l + k.crossLevel * toLeft);
    };
    const Index groups = n / 4;
    const Index whole = 4 * groups;

    // The sides: iteration t runs stages 1, 3, 4, 2 on group t and the side low-passes on group
    // t - 1; then the samples after the last group one at a time.
    for (Index t = 0; t <= groups; ++t) {
        if (t > 0)
            sideLowPasses(4 * (t - 1));
        if (t < groups)
            sides(4 * t);
    }
    for (Index i = whole; i < n; ++i) {
        double a, b;
        if (Turning) {
            v4d now;
            turns.turn(now);
            a = now[0];
            b = now[1];
            mC[i] = now[2];
            mD[i] = now[3];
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
    for (Index t = 0; t <= groups; ++t) {
        if (t > 0)
            outputs(4 * (t - 1));
        if (t < groups)
            crosses(4 * t);
    }
    for (Index i = whole; i < n; ++i) {
        const std::int32_t q = positionOf(i);
        const double y5 = stageOne(st[4], q, m, delayOne<4>(k, mC[i]), left[i], k.minusGain[4][0]);
        const double y6 = stageOne(st[5], q, m, delayOne<5>(k, mC[i]), y5, k.minusGain[5][0]);
        const double y7 = stageOne(st[6], q, m, delayOne<6>(k, mD[i]), right[i], k.minusGain[6][0]);
        const double y8 = stageOne(st[7], q, m, delayOne<7>(k, mD[i]), y7, k.minusGain[7][0]);
        const double toLeft = lpCrossLeft.stepOne(y8);
        const double toRight = lpCrossRight.stepOne(y6);
        outR[i] = right[i] + diffuser::kCrossLevel * toRight;
        outL[i] = left[i] + diffuser::kCrossLevel * toLeft;
    }

    pass.position = positionOf(n);
    if (Turning)
        vec::store(pass.phase.data(), turns.p);
    pass.leftLowPass = lpLeft.run();
    pass.rightLowPass = lpRight.run();
    pass.crossRightLowPass = lpCrossRight.run();
    pass.crossLeftLowPass = lpCrossLeft.run();
}

} // namespace

PRT_VECTOR_CLONES
void runDiffuserPass(DiffuserPass& pass, const double* inL, const double* inR, double* outL, double* outR, Index n)
{
    if (pass.turning)
        runPass<true>(pass, inL, inR, outL, outR, n);
    else
        runPass<false>(pass, inL, inR, outL, outR, n);
}

} // namespace PRT::patch
