// The crossfade ramp: a new target turns a running ramp where it stands at the event's sample,
// and a ramp that keeps time waits for its event's sample.

#include "dsp/CrossfadeRamp.h"

#include <gtest/gtest.h>

#include <vector>

namespace PRT::patch {
namespace {

std::vector<double> run(CrossfadeRamp& ramp, Index n, double& counter)
{
    std::vector<double> out(n);
    ramp.fill(out.data(), n, counter);
    counter += double(n);
    return out;
}

TEST(CrossfadeRamp, ATargetDuringARampTurnsItWhereItStands)
{
    CrossfadeRamp ramp(10, false); // 10 ms at 1000 Hz: 10 samples
    ramp.reset(1);
    double counter = 0;
    ramp.setTarget(0, 0, counter, 1000);
    const auto first = run(ramp, 4, counter);
    const double expected[] = {1.0, 0.9, 0.8, 0.7};
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(first[i], expected[i], 1e-12);
    // At sample 6 (offset 2 into the next block) the ramp stands at 0.4 and turns up again,
    // reaching 1 after another 10 samples.
    ramp.setTarget(1, 6, counter, 1000);
    const auto second = run(ramp, 20, counter);
    EXPECT_NEAR(second[0], 0.6, 1e-12);
    EXPECT_NEAR(second[2], 0.4, 1e-12);
    EXPECT_NEAR(second[7], 0.7, 1e-12);
    EXPECT_EQ(second[12], 1.0);
    EXPECT_EQ(second[19], 1.0);
    EXPECT_EQ(ramp.pending(), 0u);
}

TEST(CrossfadeRamp, WithNothingPendingOnlyAKeepingRampWaitsForItsSample)
{
    struct Case {
        bool keepsTime;
        double atSample5, atSample15;
    };
    const Case cases[] = {{true, 0.0, 1.0}, {false, 5.0 / 10, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepsTime);
        CrossfadeRamp ramp(10, c.keepsTime);
        ramp.reset(0);
        double counter = 100;
        ramp.setTarget(1, 105, counter, 1000);
        const auto out = run(ramp, 20, counter);
        EXPECT_NEAR(out[5], c.atSample5, 1e-12);
        EXPECT_EQ(out[15], c.atSample15);
    }
}

TEST(CrossfadeRamp, AFloodOfTargetsInOneBlockNeverOverflows)
{
    CrossfadeRamp ramp(10, true);
    ramp.reset(0);
    double counter = 0;
    for (int k = 0; k < 1000; ++k)
        ramp.setTarget(k % 2, 0.5 * k, counter, 1000);
    EXPECT_LE(ramp.pending(), CrossfadeRamp::kCapacity);
    const auto out = run(ramp, 600, counter);
    EXPECT_EQ(out.back(), 1.0); // the last target (999 % 2) is reached
}

} // namespace
} // namespace PRT::patch
