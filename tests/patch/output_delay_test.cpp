// "del": the dry path before any settings, the equal-power mix, the measured cross delay for a
// delay base, the 50 ms limit, and the draw that a settings list makes with the old base.

#include "output_test_support.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace PRT::patch::test {
namespace {

constexpr MessageTag kValin = StringHasher::hash32("valin");
const MessageTag kToggles[2] = {StringHasher::hash32("POST/EXT/del/toggle_obj-17"),
                                StringHasher::hash32("POST/EXT/del/toggle_obj-33")};

// Index of the largest magnitude in v[from, to).
std::size_t peak(const std::vector<double>& v, std::size_t from, std::size_t to)
{
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(v[i]) > std::fabs(v[best]))
            best = i;
    return best;
}

TEST(ModulatedDelay, BeforeTheFirstListEachOutputIsItsOwnInput)
{
    StageRig<ModulatedDelay> rig(48000, 256);
    std::vector<double> left, right;
    rig.play(96000, [](std::size_t i) { return noise(i); }, [](std::size_t i) { return noise(i, 3); }, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(left[i], noise(i)) << i;
        ASSERT_EQ(right[i], noise(i, 3)) << i;
    }
}

TEST(ModulatedDelay, MixPositionSharesDryAndDelayedAtEqualPower)
{
    StageRig<ModulatedDelay> rig(48000, 256);
    ModulatedDelay& del = *rig.stage;
    del.setMix(0.3);
    // A step on the left input only: the left output is the dry share at once; the right output
    // is the delayed, low-passed step at the wet share once both have settled.
    std::vector<double> left, right;
    rig.play(24000, [](std::size_t) { return 1.0; }, [](std::size_t) { return 0.0; }, left, right);
    EXPECT_NEAR(left[0], 0.836660, 1e-6);
    EXPECT_EQ(left[0], std::sqrt(0.7));
    EXPECT_EQ(right[0], 0.0);
    EXPECT_NEAR(right.back(), 0.547723, 1e-6);
    EXPECT_NEAR(left.back(), 0.836660, 1e-6);
}

// Voice 1's delay, measured as where an impulse on the left input comes out on the right output
// (mix 1: delayed signal only), once the delay time rests on one drawn target.
struct Settled {
    double targetMs;
    std::size_t measured;
};
Settled settleAndMeasure(StageRig<ModulatedDelay>& rig, double base, double minimumTargetMs = 0)
{
    ModulatedDelay& del = *rig.stage;
    rig.runUntil(10);
    del.updateTime(rig.now());
    del.setMix(1);
    del.setCutoff(20000);
    del.setDelayBase(base);
    for (MessageTag toggle : kToggles)
        del.processNumMessage(kValin, toggle, rig.now(), 0); // no more ticks
    double target = 0;
    for (int tries = 0; tries < 100 && target <= minimumTargetMs; ++tries) {
        del.updateTime(rig.now());
        del.draw(0); // with the new base
        target = del.voices[0].target.segment(del.voices[0].target.pending() - 1).target;
    }
    rig.runUntil(rig.now() + 2100); // the glide is over
    std::vector<double> left, right;
    rig.play(4800, [](std::size_t i) { return i == 0 ? 1.0 : 0.0; }, [](std::size_t) { return 0.0; }, left, right);
    return {target, peak(right, 0, right.size())};
}

TEST(ModulatedDelay, ABaseOf9MsDelaysTheOtherSideBy324To540SamplesAt48k)
{
    for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        StageRig<ModulatedDelay> rig(48000, 256, seed);
        const Settled s = settleAndMeasure(rig, 9);
        EXPECT_GE(s.measured, 324u);
        EXPECT_LE(s.measured, 540u);
        const double expected = s.targetMs * 48;
        EXPECT_TRUE(double(s.measured) == std::floor(expected) || double(s.measured) == std::ceil(expected))
            << s.measured << " for " << expected;
    }
}

TEST(ModulatedDelay, ABaseOf60MsIsHeldAtTheMaximumOf2400Samples)
{
    StageRig<ModulatedDelay> rig(48000, 256);
    const Settled s = settleAndMeasure(rig, 60, 50.5);
    ASSERT_GT(s.targetMs, 50.5);
    EXPECT_EQ(s.measured, 2400u);
}

TEST(ModulatedDelay, AListDrawsWithTheBaseInForceThenTakesTheNewOne)
{
    StageRig<ModulatedDelay> rig(48000, 256);
    ModulatedDelay& del = *rig.stage;
    rig.runUntil(100);
    RandomGenerator reference[2] = {del.voices[0].random, del.voices[1].random};
    del.updateTime(rig.now());
    del.setDelayBase(9);
    for (Index v = 0; v < 2; ++v) {
        SCOPED_TRACE(v);
        const CrossfadeRamp& ramp = del.voices[v].target;
        const double expected = (0.75 + 0.5 * std::fabs(reference[v].next() - 1)) * 1.0;
        EXPECT_EQ(ramp.segment(ramp.pending() - 1).target, expected); // the old base, 1 ms
        EXPECT_EQ(del.voices[v].base, 9.0);
    }
    // The next tick (2000 ms after the start-up one) draws with 9.
    rig.runUntil(2001);
    for (Index v = 0; v < 2; ++v) {
        const CrossfadeRamp& ramp = del.voices[v].target;
        const double expected = (0.75 + 0.5 * std::fabs(reference[v].next() - 1)) * 9.0;
        EXPECT_EQ(ramp.segment(ramp.pending() - 1).target, expected);
    }
}

// At rest the low-passes read the lines directly and write the block's input behind the reads.
// Through a glide (its times not filled; a line whose crossfade ends within a block works out the
// one time it reads there, a line settled on a glide that stands still all of them) and at rest,
// for delays of a few samples (too short for it), shorter and longer than the blocks and at the
// maximum, over blocks of many lengths (rings wrapping inside a group of four, read points
// crossing a binade), with a NaN and an infinity going through the lines at 44.1 kHz, it must give
// the bits of reading the lines into arrays first.
TEST(ModulatedDelay, AtRestTheLowPassesReadingTheLinesGiveTheBitsOfReadingThemFirst)
{
    const Index blocks[] = {512, 509, 3, 100, 256, 1, 77, 512, 333, 6};
    for (double rate : {48000.0, 44100.0})
        for (double base : {0.05, 0.1, 2.0, 9.0, 30.0, 60.0}) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, base " << base << " ms");
            const bool nonFinite = rate == 44100;
            StageRig<ModulatedDelay> direct(rate, 512, 5), arrays(rate, 512, 5);
            arrays.stage->readAheadPath = false;
            for (StageRig<ModulatedDelay>* rig : {&direct, &arrays}) {
                ModulatedDelay& del = *rig->stage;
                rig->runUntil(10);
                for (MessageTag toggle : kToggles)
                    del.processNumMessage(kValin, toggle, rig->now(), 0); // no more ticks
                del.updateTime(rig->now());
                del.setMix(0.6);
                del.setCutoff(3000);
                del.setDelayBase(base);
                del.setDelayBase(base); // draws with this base: a glide
            }
            std::vector<double> inL(512), inR(512), a[2], b[2];
            std::size_t at = 0, nonFiniteOut = 0;
            std::uint64_t unfilledBefore = 0;
            for (std::size_t k = 0; at < std::size_t(5.5 * rate); ++k) {
                if (unfilledBefore == 0 && at >= std::size_t(3.5 * rate)) {
                    // Again from rest: voice 1 glides to where it stands (every time equal to the
                    // one in use, no crossfade), voice 2 a little further.
                    unfilledBefore = direct.stage->unfilledBlocks + 1;
                    for (StageRig<ModulatedDelay>* rig : {&direct, &arrays}) {
                        ModulatedDelay& del = *rig->stage;
                        del.voices[0].target.setTargetNow(del.voices[0].target.value, del);
                        del.voices[1].target.setTargetNow(del.voices[1].target.value * 1.02, del);
                    }
                }
                const Index n = blocks[k % std::size(blocks)];
                for (Index i = 0; i < n; ++i) {
                    inL[i] = noise(at + i);
                    inR[i] = noise(at + i, 7);
                    if (nonFinite && at + std::size_t(i) == std::size_t(rate)) // 1 s in: mid-glide
                        inL[i] = std::numeric_limits<double>::quiet_NaN();
                    if (nonFinite && at + std::size_t(i) == std::size_t(1.3 * rate))
                        inR[i] = -std::numeric_limits<double>::infinity();
                }
                at += std::size_t(n);
                const double* ins[2] = {inL.data(), inR.data()};
                for (auto [rig, out] : {std::pair{&direct, a}, std::pair{&arrays, b}}) {
                    out[0].assign(std::size_t(n), -9.0);
                    out[1].assign(std::size_t(n), -9.0);
                    double* outs[2] = {out[0].data(), out[1].data()};
                    rig->stage->process(ins, 2, outs, 2, n);
                }
                for (int ch = 0; ch < 2; ++ch)
                    for (Index i = 0; i < n; ++i) {
                        ASSERT_EQ(prt_test::bits(a[ch][std::size_t(i)]), prt_test::bits(b[ch][std::size_t(i)]))
                            << "block " << k << " channel " << ch << " sample " << i;
                        nonFiniteOut += !std::isfinite(a[ch][std::size_t(i)]);
                    }
            }
            if (nonFinite) { // more than the two dry samples: the lines carried them
                EXPECT_GT(nonFiniteOut, 2u);
            }
            EXPECT_EQ(arrays.stage->readAheadBlocks, 0u);
            EXPECT_EQ(arrays.stage->unfilledBlocks, 0u);
            if (base >= 2) {
                EXPECT_GT(direct.stage->readAheadBlocks, 250u); // the 1.5 s at rest
                EXPECT_GT(unfilledBefore, 300u);                 // the first 2 s glide
                EXPECT_GT(direct.stage->unfilledBlocks - unfilledBefore, 300u); // the second
                // Crossfades of 50 ms end within the first glide's blocks about 40 times per line;
                // in the second, voice 1 reads its times in every block.
                EXPECT_GT(direct.stage->unfilledTurns, 60u + 300u);
            }
        }
}

} // namespace
} // namespace PRT::patch::test
