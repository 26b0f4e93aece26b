// The level sums of the output stage's chains: the one-pass sum faded from its input against
// the sum stored and then faded by a ramp that holds still.

#include "dsp/CrossfadeRamp.h"
#include "dsp/ScaledSums.h"
#include "output/ModulatedDelay.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace PRT::patch {
namespace {

TEST(ScaledSums, CrossfadedInOnePassGiveTheBitsOfSumThenCrossfadeThenScales)
{
    struct Case {
        const char* name;
        double g;             // the switch's value, within [0, 1] or NaN
        double dry, level;    // left channel; the right takes -dry and level / 3
        Index n;
        bool inPlace;         // output into the first input
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{"switch off", 0, 1, 0.17, 64, false},   {"switch on", 1, 0, 0.17, 64, false},
                          {"half way", 0.3, 1, 0.17, 67, false},    {"odd tail", 0.71, -2, 1.5, 7, false},
                          {"shorter than four", 0.5, 1, 0.2, 3, false}, {"in place", 0.9, 1, 0.4, 513, true},
                          {"a NaN switch", nan, 1, 0.17, 9, false}, {"no samples", 0.5, 1, 0.17, 0, false}};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto size = std::size_t(c.n);
        std::vector<double> a1(size), b1(size), a2(size), b2(size);
        for (std::size_t i = 0; i < size; ++i) {
            a1[i] = unit(random);
            b1[i] = unit(random);
            a2[i] = unit(random);
            b2[i] = unit(random);
        }
        // Signed zeros and an infinity, which a shortcut for a switch at 0 or 1 would change.
        if (size > 5) {
            a1[1] = -0.0;
            b1[1] = -0.0;
            a2[2] = std::numeric_limits<double>::infinity();
            b2[5] = -0.0;
            a2[5] = 0.0;
        }
        // The stored sums, then the ramp's crossfade with nothing pending.
        std::vector<double> s1(size), s2(size), want1(size), want2(size), gains(size);
        scaledSum(a1.data(), c.dry, b1.data(), c.level, s1.data(), c.n);
        scaledSum(a2.data(), -c.dry, b2.data(), c.level / 3, s2.data(), c.n);
        CrossfadeRamp ramp(30, false);
        ramp.reset(c.g);
        ModulatedDelay owner; // any patcher: a ramp with nothing pending reads nothing of it
        ramp.crossfade(gains.data(), owner, a1.data(), s1.data(), want1.data(), a2.data(), s2.data(), want2.data(),
                       c.n);

        std::vector<double> got1(size), got2(size);
        std::vector<double> in1 = a1, in2 = a2;
        double* out1 = c.inPlace ? in1.data() : got1.data();
        double* out2 = c.inPlace ? in2.data() : got2.data();
        crossfadeScaledSums(c.g, in1.data(), c.dry, b1.data(), c.level, out1, in2.data(), -c.dry, b2.data(),
                            c.level / 3, out2, c.n);
        EXPECT_TRUE(prt_test::sameBits(out1, want1.data(), size));
        EXPECT_TRUE(prt_test::sameBits(out2, want2.data(), size));

        // With each output then scaled twice (a trim, then a volume): the bits of the scales
        // applied after the pass.
        const double t1 = 0.5011872336272722, v1 = 7.943282347242815, t2 = -1.25, v2 = 0.12589254117941673;
        std::vector<double> scaledWant1 = want1, scaledWant2 = want2;
        scaleTwice(scaledWant1.data(), t1, v1, c.n);
        scaleTwice(scaledWant2.data(), t2, v2, c.n);
        in1 = a1, in2 = a2;
        crossfadeScaledSumsTwice(c.g, in1.data(), c.dry, b1.data(), c.level, out1, t1, v1, in2.data(), -c.dry,
                                 b2.data(), c.level / 3, out2, t2, v2, c.n);
        EXPECT_TRUE(prt_test::sameBits(out1, scaledWant1.data(), size));
        EXPECT_TRUE(prt_test::sameBits(out2, scaledWant2.data(), size));
        if (size > 0 && std::isfinite(want1[0])) {
            EXPECT_NE(scaledWant1[0], want1[0]); // the scales reach the output
        }
    }
}

} // namespace
} // namespace PRT::patch
