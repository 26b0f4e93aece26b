// The "EXT" chain on its own: its state before any list, the switch ramp and the delayed mute of a
// "Contour" 0, the settings list, the mute toggle, and a mute that a later apply voids.

#include "output_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace PRT::patch::test {
namespace {

constexpr MessageTag kValin = StringHasher::hash32("valin");

list makeList(std::initializer_list<double> values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

// The chain at 64 kHz in 1 ms blocks, started, with noise on both inputs.
class Ext : public ::testing::Test {
protected:
    StageRig<ExtChain> rig{64000, 64};
    ExtChain& ext = *rig.stage;
    std::size_t played = 0;

    // What the top level does when it applies a "Contour" value at `ms`: the switch (1 ms later
    // for a value above 0) and the chain's delayed mute.
    void applyContour(double value, double ms)
    {
        rig.runUntil(ms);
        ext.updateTime(ms);
        if (value == 0)
            ext.setSwitchTarget(0);
        ext.p_obj_109.updateTime(ms);
        ext.p_obj_109.apply(value);
        if (value > 0) {
            rig.runUntil(ms + 1);
            ext.updateTime(ms + 1);
            ext.setSwitchTarget(1);
        }
    }
    void applyList(std::initializer_list<double> values)
    {
        ext.updateTime(rig.now());
        ext.eventoutlet_87_in1_list_set(makeList(values));
    }
    // Plays noise for `ms` milliseconds.
    void play(double ms, std::vector<double>& left, std::vector<double>& right)
    {
        const std::size_t start = played;
        rig.play(std::size_t(ms * 64), [start](std::size_t i) { return noise(start + i); },
                 [start](std::size_t i) { return noise(start + i, 5); }, left, right);
        played += std::size_t(ms * 64);
    }
    bool allStagesMuted(std::uint64_t muted) const
    {
        const auto flags = ext.stageMuted();
        return std::all_of(flags.begin(), flags.end(), [muted](std::uint64_t f) { return f == muted; });
    }
    // Output minus what the dry share alone gives: the chain's contribution.
    double chainEnergy(const std::vector<double>& left, double dryShare) const
    {
        double e = 0;
        const std::size_t start = played - left.size();
        for (std::size_t i = 0; i < left.size(); ++i) {
            const double d = left[i] - dryShare * noise(start + i);
            e += d * d;
        }
        return e;
    }
};

TEST_F(Ext, BeforeAnyListTheStagesAreMutedAndTheChainIsSilent)
{
    // Dry share 0 and the switch at 1: the processed path carries nothing until the first list.
    std::vector<double> left, right;
    play(50, left, right);
    EXPECT_TRUE(allStagesMuted(1));
    EXPECT_EQ(ext.switchRamp.value, 1.0);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](double s) { return s == 0.0; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](double s) { return s == 0.0; }));

    // With the switch off the input passes.
    applyContour(0, rig.now());
    rig.runUntil(rig.now() + 31);
    play(20, left, right);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(left[i], noise(played - left.size() + i));
}

TEST_F(Ext, ContourZeroFadesOutIn30MsThenMutesTheStages500MsAfter)
{
    applyContour(1, 10);
    applyList({0, 1, 1900, 0.163117, 9, 0.3, 3000});
    std::vector<double> left, right;
    play(300, left, right);
    ASSERT_TRUE(allStagesMuted(0));
    ASSERT_GT(chainEnergy(left, 1.0), 1e-3) << "the chain sounds";

    const double t0 = rig.now() + 0.25; // an event inside a block: sample 16 of it
    rig.runUntil(std::floor(t0));
    ext.updateTime(t0);
    ext.setSwitchTarget(0);
    ext.p_obj_109.updateTime(t0);
    ext.p_obj_109.apply(0);
    // The ramp falls from 1 to 0 over 30 ms (1920 samples) and the output becomes the input
    // alone.
    std::vector<double> ramp;
    for (int b = 0; b < 40; ++b) {
        rig.block();
        ramp.push_back(ext.switchRamp.value);
    }
    EXPECT_NEAR(ramp[13] - ramp[14], 64.0 / 1920.0, 1e-12);
    EXPECT_GT(ramp[28], 0.0);
    EXPECT_EQ(ramp[31], 0.0);
    play(400, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], noise(played - left.size() + i)) << "the input exactly, whatever the chain does";
        ASSERT_EQ(right[i], noise(played - right.size() + i, 5));
    }
    EXPECT_TRUE(allStagesMuted(0));
    rig.runUntil(t0 + 500 - 0.5);
    EXPECT_TRUE(allStagesMuted(0));
    rig.runUntil(t0 + 500 + 0.75);
    EXPECT_TRUE(allStagesMuted(1));
}

TEST_F(Ext, SettingsListItemsReachOnlyTheirTargets)
{
    struct Case {
        std::initializer_list<double> items;
        double dry, gain, blurCutoff, delBase, delMix, delCutoff;
    };
    // Starting from the "Mode" 0 list.
    const Case cases[] = {
        {{0, 0, 1900, 0.163117}, 0, 0.163117, 1900, 9, 0.3, 3000}, // "del" untouched
        {{0, 0.9}, 0, 0.17, 1900, 9, 0.3, 3000},                    // truncated to 0
        {{0, 1.9, 7000}, 1, 0.17, 7000, 9, 0.3, 3000},
        {{}, 1, 0.17, 1900, 9, 0.3, 3000},                          // nothing changes
        {{0, 1, 1900, 0.17, 12, 0.5, 2500, 99}, 1, 0.17, 1900, 12, 0.5, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "list of " << c.items.size());
        applyList({0, 1, 1900, 0.17, 9, 0.3, 3000});
        const CrossfadeRamp& ramp = ext.del.voices[0].target;
        const std::size_t pendingBefore = ramp.pending();
        const double lastTarget = ramp.segment(pendingBefore - 1).target;
        ext.updateTime(rig.now());
        ext.eventoutlet_87_in1_list_set(makeList(c.items));
        EXPECT_EQ(ext.dryLeft, c.dry);
        EXPECT_EQ(ext.dryRight, c.dry);
        EXPECT_EQ(ext.chainGainLeft, c.gain);
        EXPECT_EQ(ext.chainGainRight, c.gain);
        for (const OnePole& f : ext.blur.lowPasses)
            EXPECT_EQ(f.cutoff, c.blurCutoff);
        for (const ModulatedDelay::Voice& v : ext.del.voices) {
            EXPECT_EQ(v.base, c.delBase);
            EXPECT_EQ(v.mix, c.delMix);
            EXPECT_EQ(v.lowPass.cutoff, c.delCutoff);
        }
        if (c.items.size() <= 4) {
            EXPECT_EQ(ramp.segment(ramp.pending() - 1).target, lastTarget) << "no draw";
        }
    }

    // Dry share 0 with the stages muted: the processed path is silent, so the output with the
    // switch on is silence; dry share 1: the input.
    ext.p_obj_109.set(1);
    for (double dry : {0.0, 1.0}) {
        applyList({0, dry});
        std::vector<double> left, right;
        play(5, left, right);
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_EQ(left[i], dry * noise(played - left.size() + i));
    }
}

TEST_F(Ext, TheToggleMutesAtOnceAndTheNextContourAboveZeroUnmutes)
{
    applyContour(2, 10);
    applyList({0, 1, 1900, 0.163117, 9, 0.3, 3000});
    rig.runUntil(100);
    ASSERT_TRUE(allStagesMuted(0));
    ext.processNumMessage(kValin, StringHasher::hash32("POST/EXT/toggle_obj-10"), rig.now(), 1);
    EXPECT_TRUE(allStagesMuted(1));
    std::vector<double> left, right;
    play(20, left, right);
    EXPECT_EQ(chainEnergy(left, 1.0), 0.0) << "muted stages add nothing";
    ext.processNumMessage(kValin, StringHasher::hash32("POST/EXT/toggle_obj-9"), rig.now(), 0);
    EXPECT_TRUE(allStagesMuted(1)) << "toggle_obj-9 changes nothing";
    applyContour(3, rig.now());
    EXPECT_TRUE(allStagesMuted(0));
}

// A pending mute acts only if no later "Contour" came after it.
TEST_F(Ext, APendingMuteNeverOutlivesALaterApply)
{
    struct Case {
        double first, second;
        std::uint64_t muted;
    };
    const Case cases[] = {{0, 2, 0}, {0, 0, 1}, {2, 0, 1}};
    applyList({0, 1, 1900, 0.163117, 9, 0.3, 3000});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second);
        const double t0 = rig.now() + 5;
        applyContour(c.first, t0);
        applyContour(c.second, t0 + 100);
        rig.runUntil(t0 + 700);
        EXPECT_TRUE(allStagesMuted(c.muted));
        std::vector<double> left, right;
        play(50, left, right);
        if (c.muted == 0)
            EXPECT_GT(chainEnergy(left, 1.0), 1e-4) << "the chain sounds again";
        else
            EXPECT_EQ(chainEnergy(left, 1.0), 0.0);
        applyContour(1, rig.now()); // back to a running chain
        rig.runUntil(rig.now() + 50);
    }
}

} // namespace
} // namespace PRT::patch::test
