// The diffuser's modulators turn their cosines four samples a step: against cos(6.28 p) of each
// sample's own phase, over long runs of blocks and many wraps of the phase, whether a block turns
// one sample at a time (where a phase wraps) or four at once.

#include "output/DiffuserSteps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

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
                for (Index i = 0; i < kBlock; i += 4) {
                    double at[4][kNumModulators];
                    CosineTurns one = turns; // the same four samples one at a time
                    v4d single[4];
                    for (Index j = 0; j < 4; ++j) {
                        std::memcpy(at[j], &one.p, sizeof at[j]);
                        one.turn(single[j]);
                    }
                    v4d four[4];
                    turns.turnFour(four[0], four[1], four[2], four[3]);
                    vec::transpose(four[0], four[1], four[2], four[3]); // back to one vector per sample
                    for (Index j = 0; j < 4; ++j) {
                        ASSERT_EQ(std::memcmp(&four[j], &single[j], sizeof(v4d)), 0) << "four at once, sample " << i + j;
                        check(four[j], at[j]);
                    }
                    ASSERT_EQ(std::memcmp(&turns.p, &one.p, sizeof(v4d)), 0);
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

} // namespace
} // namespace PRT::patch::diffuser
