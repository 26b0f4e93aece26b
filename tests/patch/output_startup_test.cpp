// The whole patch from its start-up: silent until "Mode" is first applied (150 ms after the
// start-up run of its setter), then the limiter's release fades the output in.

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace PRT::patch::test {
namespace {

TEST(OutputStartup, SilentUntilTheFirstModeApplyThenFadesIn)
{
    PatchRig rig;
    const double rate = 48000;
    rig.prepare(rate, 480); // 10 ms blocks
    std::uint32_t seed = 1;
    std::vector<double> level; // peak of the left ear per block
    for (int b = 0; b < 40; ++b) {
        for (Index k = 0; k < 2; ++k)
            for (double& x : rig.ins[k]) {
                seed = seed * 1664525u + 1013904223u;
                x = 0.1 * (double(seed >> 8) / double(1u << 24) - 0.5);
            }
        rig.block();
        double peak = 0;
        for (double s : rig.outs[0])
            peak = std::max(peak, std::fabs(s));
        level.push_back(peak);
    }
    for (int b = 0; b < 14; ++b)
        ASSERT_EQ(level[std::size_t(b)], 0.0) << "block " << b << " (" << 10 * b << " ms)";
    int first = 14;
    while (first < 40 && level[std::size_t(first)] == 0.0)
        ++first;
    EXPECT_LE(first, 16) << "sound from about 150 ms on";
    // The limiter's gain rises from 0.001 over its 15 ms release: the first sounding block is far
    // quieter than the output once it has settled.
    EXPECT_LT(level[std::size_t(first)], 0.5 * level[35]);
    EXPECT_GT(level[35], 0.01);
}

} // namespace
} // namespace PRT::patch::test
