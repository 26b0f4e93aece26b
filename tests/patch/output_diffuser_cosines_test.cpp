// The diffuser's modulators turn their cosines four samples a step: against cos(6.28 p) of each
// sample's own phase, over long runs of blocks and many wraps of the phase, whether a block turns
// one sample at a time (where a phase wraps) or four at once.

#include "DoubleBits.h"
#include "output/DiffuserSteps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace PRT::patch::diffuser {
namespace {

TEST(DiffuserCosines, FollowTheCosineOfEachSamplesPhaseOverLongRunsAndManyWraps)
{
    constexpr double kRate = 48000;
    constexpr Index kBlock = 512;
    struct Case {
        const char* name;
        double rates[kNumModulators]; // Hz
    };
    const Case cases[] = {{"the clock's slow rates", {0.1, 0.05, 0.0, 0.0731}},
                          {"wrapping up and down", {37.0, -23.0, 0.05, -0.05}},
                          {"a wrap every few blocks", {17.3, 9.1, -11.7, 3.3}},
                          {"a tenth of a cycle a sample", {4800.0, -4800.0, 1234.5, 0.1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double phase[kNumModulators] = {0.0, 0.25, 0.5, 0.999}, step[kNumModulators];
        for (Index k = 0; k < kNumModulators; ++k)
            step[k] = c.rates[k] / kRate;
        double worst = 0;
        int wraps = 0, fourAtOnce = 0;
        const auto check = [&](const v4d& now, const double* at) {
            for (Index k = 0; k < kNumModulators; ++k)
                worst = std::max(worst, std::fabs(now[k] - std::cos(kPhaseScale * at[k])));
        };
        for (int b = 0; b < 1000; ++b) { // over ten seconds
            CosineTurns turns(phase, step);
            for (Index k = 0; k < kNumModulators; ++k)
                turns.fresh(k);
            if (!turns.mayWrap(kBlock)) {
                ++fourAtOnce;
                // Each modulator's four samples at once, against all four modulators one sample at
                // a time; the phases four samples on at once against one sample at a time.
                ModulatorFours each[kNumModulators];
                for (Index k = 0; k < kNumModulators; ++k)
                    each[k] = ModulatorFours(turns, k);
                CosineTurns phases = turns;
                for (Index i = 0; i < kBlock; i += 4) {
                    double at[4][kNumModulators];
                    v4d single[4];
                    for (Index j = 0; j < 4; ++j) {
                        std::memcpy(at[j], &turns.p, sizeof at[j]);
                        turns.turn(single[j]);
                        check(single[j], at[j]);
                    }
                    for (Index k = 0; k < kNumModulators; ++k) {
                        v4d four;
                        each[k].turn(four);
                        for (Index j = 0; j < 4; ++j)
                            ASSERT_EQ(prt_test::bits(four[j]), prt_test::bits(single[j][k]))
                                << "four at once, modulator " << k << ", sample " << i + j;
                    }
                    phases.stepPhasesFour();
                    ASSERT_EQ(std::memcmp(&phases.p, &turns.p, sizeof(v4d)), 0) << "phases, sample " << i;
                }
            } else {
                for (Index i = 0; i < kBlock; ++i) {
                    // As the modulators wrap a phase out of [0, 1] by one, and turn it afresh.
                    for (Index k = 0; k < kNumModulators; ++k) {
                        if (turns.p[k] < 0 || turns.p[k] > 1) {
                            turns.p[k] = turns.p[k] < 0 ? turns.p[k] + 1 : turns.p[k] - 1;
                            turns.fresh(k);
                            ++wraps;
                        }
                    }
                    double at[kNumModulators];
                    std::memcpy(at, &turns.p, sizeof at);
                    v4d now;
                    turns.turn(now);
                    check(now, at);
                }
            }
            std::memcpy(phase, &turns.p, sizeof phase);
        }
        EXPECT_LE(worst, 1e-12);
        EXPECT_GT(fourAtOnce + wraps, 0);
        if (c.rates[0] > 1) {
            EXPECT_GT(wraps, 100) << "many wraps";
        } else {
            EXPECT_GT(fourAtOnce, 900) << "four at once";
        }
    }
}

// A chunk's bounds from its first pair hold every cosine the turns give over the chunk, for whole
// and half chunks: from phases all around the cycle, the extremes (cos = 1 at phase 0, -1
// just past 0.5) approached from either side and passed, at the clock's rates and faster. Away
// from the extremes they are much tighter than the angle's reach either way, which is what makes
// chunks steady.
TEST(DiffuserCosines, AChunksArcBoundsEveryCosineTheTurnsGiveOverIt)
{
    constexpr double kRate = 48000;
    constexpr Index kChunk = 64;
    const double rates[] = {0.02, -0.07, 1.0, -1.0, 20.0, -37.0, 300.0}; // 300 Hz: beyond a radian a chunk
    const double extreme = 3.14159265358979323846 / kPhaseScale; // cos(6.28 p) = -1
    std::vector<double> starts;
    for (int j = 0; j < 200; ++j)
        starts.push_back(j / 200.0);
    for (const double d : {1e-7, 1e-5, 3e-4, 1e-3})
        for (const double at : {0.0, extreme, 1.0})
            for (const double side : {-1.0, 1.0})
                if (at + side * d >= 0 && at + side * d <= 1)
                    starts.push_back(at + side * d);
    int tighter = 0, passes = 0;
    for (const double rate : rates) {
        const double step = rate / kRate;
        const ChunkArc arc(v4d{step, step, step, step}, kChunk);
        EXPECT_EQ(arc.fits[0], std::fabs(kPhaseScale * kChunk * step) < 1) << rate;
        for (Index level = 0; level < ChunkArc::kLevels; ++level) {
            for (const double p0 : starts) {
                const Index len = kChunk >> level;
                ASSERT_EQ(arc.levelOf(len), level);
                SCOPED_TRACE(::testing::Message() << rate << " Hz from phase " << p0 << " over " << len);
                double phase[kNumModulators] = {p0, p0, p0, p0}, steps[kNumModulators] = {step, step, step, step};
                CosineTurns turns(phase, steps);
                for (Index k = 0; k < kNumModulators; ++k)
                    turns.fresh(k);
                double low, high;
                if (arc.fits[0])
                    arc.spread(level, turns.c[0][0], turns.s[0][0], 0, low, high);
                else
                    ChunkArc::reach(turns.c[0][0], step, std::int32_t(len), low, high);
                double least = 2, most = -2;
                ModulatorFours first(turns, 0);
                for (Index i = 0; i < len; i += 4) {
                    v4d four;
                    first.turn(four);
                    for (Index l = 0; l < 4; ++l) {
                        ASSERT_GE(four[l], low) << "sample " << i + l;
                        ASSERT_LE(four[l], high) << "sample " << i + l;
                        least = std::min(least, four[l]);
                        most = std::max(most, four[l]);
                    }
                }
                passes += (least < 1 - 1e-12 && most > 1 - 1e-7) || (most > -1 + 1e-12 && least < -1 + 1e-7);
                double reachLow, reachHigh;
                ChunkArc::reach(turns.c[0][0], step, std::int32_t(len), reachLow, reachHigh);
                if (arc.fits[0] && std::fabs(std::cos(kPhaseScale * p0)) < 0.9 &&
                    high - low < 0.8 * (reachHigh - reachLow))
                    ++tighter;
            }
        }
    }
    EXPECT_EQ(ChunkArc(v4d{}, kChunk).levelOf(kChunk - 4), ChunkArc::kLevels) << "a length of no level";
    EXPECT_GT(passes, 40) << "chunks reaching an extreme";
    EXPECT_GT(tighter, 1000) << "chunks bounded well within the reach";
}

} // namespace
} // namespace PRT::patch::diffuser
