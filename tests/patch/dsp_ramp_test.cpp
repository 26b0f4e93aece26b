// The crossfade ramp: a new target turns a running ramp where it stands at the event's sample,
// and a ramp that keeps time waits for its event's sample.

#include "dsp/CrossfadeRamp.h"
#include "PRT_PatcherBase.h"
#include "dsp/ScaledSums.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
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

// The sample loop over a ramp's pending segments, read before its fill: each value, then the
// step, while the segment's remaining count stays above 0; its target where a segment ends.
std::vector<double> plainFill(const CrossfadeRamp& ramp, Index n, double counter, double& end)
{
    std::vector<double> out(std::size_t(n), 0.0);
    double g = ramp.value;
    Index i = 0;
    std::size_t done = 0;
    while (done < ramp.pending() && i < n) {
        const CrossfadeRamp::Segment& s = ramp.segment(done);
        double remaining = s.end - counter - double(i);
        while (remaining > 0 && i < n) {
            out[std::size_t(i++)] = g;
            g += s.increment;
            remaining -= 1;
        }
        if (remaining <= 0) {
            g = s.target;
            ++done;
        }
    }
    for (; i < n; ++i)
        out[std::size_t(i)] = g;
    end = g;
    return out;
}

// A fill gives the sample loop's bits over glides that stay in a binade, cross binades and zero,
// and end or turn at whole and half samples within blocks.
TEST(CrossfadeRamp, AFillGivesTheSampleLoopsBits)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        const char* name;
        double rampMs; // at 1000 Hz: samples
        double low, high; // range of the targets
    };
    const Case cases[] = {{"delay times", 2000, 5, 12}, {"a switch", 30, 0, 1}, {"through zero", 700, -1, 1},
                          {"short glides", 3.5, 0, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossfadeRamp ramp(c.rampMs, true);
        ramp.reset(c.low);
        double counter = 0;
        std::size_t mismatches = 0, gliding = 0;
        for (int block = 0; block < 300; ++block) {
            const Index n = block % 4 == 0 ? 512 : Index(1 + random() % 200);
            if (unit(random) < 0.3)
                ramp.setTarget(c.low + (c.high - c.low) * unit(random),
                               counter + std::floor(unit(random) * double(n)) + (block % 3 == 0 ? 0.5 : 0.0), counter,
                               1000);
            gliding += ramp.pending() > 0;
            double end = 0;
            const std::vector<double> want = plainFill(ramp, n, counter, end);
            std::vector<double> got(want.size());
            ramp.fill(got.data(), n, counter);
            mismatches += !prt_test::sameBits(got.data(), want.data(), want.size()) ||
                          !prt_test::sameBits(&ramp.value, &end, 1);
            counter += double(n);
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_GT(gliding, 50u);
    }
}

// Two ramps filled side by side give the bits of each filled alone, over blocks where both glide
// through, where a glide ends within the block (at its last sample too) or before it, where
// targets arrive within blocks, and where one ramp rests; and moved on without their values
// exactly where both rest or glide through, to where filling them would.
TEST(CrossfadeRamp, TwoSideBySideGiveTheBitsOfEachAloneAlsoScaledInTheSamePass)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    struct Case {
        const char* name;
        double rampMs;      // at 1000 Hz: samples
        double targetEvery; // blocks between targets, on average
    };
    const Case cases[] = {{"long glides", 2000, 30}, {"glides of a few blocks", 37, 4}, {"short glides", 3.5, 2},
                          {"whole-block glides", 64, 3}};
    std::size_t bothResting = 0; // blocks that the scaled pair starts with neither ramp pending
    std::size_t skipped = 0, refused = 0; // blocks the fourth pair skipped, and filled
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CrossfadeRamp pairA(c.rampMs, true), pairB(c.rampMs * 0.75, false);
        CrossfadeRamp aloneA(c.rampMs, true), aloneB(c.rampMs * 0.75, false);
        // A third pair filled and scaled in one pass, against the fills of each alone then scaled.
        CrossfadeRamp scaledA(c.rampMs, true), scaledB(c.rampMs * 0.75, false);
        // A fourth skipped where it may be, else filled.
        CrossfadeRamp skippedA(c.rampMs, true), skippedB(c.rampMs * 0.75, false);
        for (CrossfadeRamp* r : {&pairA, &pairB, &aloneA, &aloneB, &scaledA, &scaledB, &skippedA, &skippedB})
            r->reset(20);
        double counter = 0;
        std::size_t mismatches = 0;
        for (int block = 0; block < 400; ++block) {
            const Index n = block % 5 == 0 ? 64 : Index(1 + random() % 100);
            for (int side = 0; side < 2; ++side)
                if (unit(random) * c.targetEvery < 1) {
                    const double target = 10 * unit(random);
                    const double at = counter + std::floor(unit(random) * double(n)) + (block % 3 == 0 ? 0.5 : 0.0);
                    (side == 0 ? pairA : pairB).setTarget(target, at, counter, 1000);
                    (side == 0 ? aloneA : aloneB).setTarget(target, at, counter, 1000);
                    (side == 0 ? scaledA : scaledB).setTarget(target, at, counter, 1000);
                    (side == 0 ? skippedA : skippedB).setTarget(target, at, counter, 1000);
                }
            bothResting += scaledA.pending() == 0 && scaledB.pending() == 0;
            std::vector<double> a(n), b(n), expectedA(n), expectedB(n);
            CrossfadeRamp::fillPair(pairA, a.data(), pairB, b.data(), n, counter);
            aloneA.fill(expectedA.data(), n, counter);
            aloneB.fill(expectedB.data(), n, counter);
            constexpr double kRate = 44100, kThousandth = 0.001;
            std::vector<double> scaledOutA(n), scaledOutB(n), wantScaledA = expectedA, wantScaledB = expectedB;
            CrossfadeRamp::fillPairScaled(scaledA, scaledOutA.data(), scaledB, scaledOutB.data(), n, counter, kRate,
                                          kThousandth);
            scaleTwice(wantScaledA.data(), kRate, kThousandth, n);
            scaleTwice(wantScaledB.data(), kRate, kThousandth, n);
            mismatches += std::memcmp(scaledOutA.data(), wantScaledA.data(), std::size_t(n) * sizeof(double)) != 0;
            mismatches += std::memcmp(scaledOutB.data(), wantScaledB.data(), std::size_t(n) * sizeof(double)) != 0;
            mismatches += scaledA.value != aloneA.value || scaledB.value != aloneB.value;
            mismatches += scaledA.pending() != aloneA.pending() || scaledB.pending() != aloneB.pending();
            mismatches += std::memcmp(a.data(), expectedA.data(), std::size_t(n) * sizeof(double)) != 0;
            mismatches += std::memcmp(b.data(), expectedB.data(), std::size_t(n) * sizeof(double)) != 0;
            mismatches += pairA.value != aloneA.value || pairB.value != aloneB.value;
            mismatches += pairA.pending() != aloneA.pending() || pairB.pending() != aloneB.pending();
            const double beforeA = skippedA.value, beforeB = skippedB.value;
            const std::size_t pendingA = skippedA.pending(), pendingB = skippedB.pending();
            const bool skipsA = pendingA == 0 || skippedA.segment(0).end - counter > double(n);
            const bool skipsB = pendingB == 0 || skippedB.segment(0).end - counter > double(n);
            if (CrossfadeRamp::skipPair(skippedA, skippedB, n, counter)) {
                ++skipped;
                mismatches += !(skipsA && skipsB);
            } else {
                ++refused;
                mismatches += skipsA && skipsB;
                mismatches += prt_test::bits(skippedA.value) != prt_test::bits(beforeA) ||
                              prt_test::bits(skippedB.value) != prt_test::bits(beforeB);
                mismatches += skippedA.pending() != pendingA || skippedB.pending() != pendingB;
                std::vector<double> ignoredA(n), ignoredB(n);
                CrossfadeRamp::fillPair(skippedA, ignoredA.data(), skippedB, ignoredB.data(), n, counter);
            }
            mismatches += prt_test::bits(skippedA.value) != prt_test::bits(aloneA.value) ||
                          prt_test::bits(skippedB.value) != prt_test::bits(aloneB.value);
            mismatches += skippedA.pending() != aloneA.pending() || skippedB.pending() != aloneB.pending();
            counter += double(n);
        }
        EXPECT_EQ(mismatches, 0u);
    }
    EXPECT_GT(bothResting, 0u);
    EXPECT_GT(skipped, 0u);
    EXPECT_GT(refused, 0u);
}

// Only the running sample count matters to a crossfade's owner.
class RampOwner : public PatcherBase {
public:
    void prepareToProcess(double, Index, bool) override {}
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override {}
};

// A scaled crossfade gives the bits of the plain one times each pair's scale, in place too, over
// blocks where the switch stands (at 0, at 1) and where it ramps, turns or ends within the block,
// at block lengths with and without a tail after the four-sample steps.
TEST(CrossfadeRamp, AScaledCrossfadeGivesThePlainOnesBitsTimesEachScale)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<double> signal(-2.0, 2.0);
    const double scale1 = 0.8912509381337456, scale2 = -1.4125375446227544;
    CrossfadeRamp scaled(30, true), plain(30, true);
    scaled.reset(1), plain.reset(1);
    RampOwner owner;
    owner.sampleRate = 1000; // 30 samples a ramp
    struct Block {
        Index n;
        double target; // a new target at `at`, or none (< 0)
        double at;
        bool inPlace;
    };
    const Block blocks[] = {{64, -1, 0, false}, {7, 0, 3, false}, {40, -1, 0, true}, {13, 1, 2, false},
                            {5, 0, 4, false},  {64, -1, 0, true}, {33, -1, 0, false}, {9, 1, 0, true},
                            {64, -1, 0, false}, {3, -1, 0, false}};
    std::size_t standing = 0, ramping = 0, mixed = 0;
    for (std::size_t k = 0; k < std::size(blocks); ++k) {
        SCOPED_TRACE(k);
        const Block& b = blocks[k];
        const auto n = std::size_t(b.n);
        if (b.target >= 0) {
            owner.sampleOffset = SampleIndex(b.at);
            scaled.setTargetNow(b.target, owner);
            plain.setTargetNow(b.target, owner);
        }
        (scaled.pending() == 0 ? standing : ramping) += 1;
        std::vector<double> from1(n), to1(n), from2(n), to2(n), gains(n);
        for (std::vector<double>* v : {&from1, &to1, &from2, &to2})
            for (double& x : *v)
                x = signal(random);
        std::vector<double> out1(n), out2(n), expected1(n), expected2(n);
        plain.crossfade(gains.data(), owner, from1.data(), to1.data(), expected1.data(), from2.data(), to2.data(),
                        expected2.data(), b.n);
        if (b.inPlace) {
            out1 = from1, out2 = to2;
            scaled.crossfadeScaled(gains.data(), owner, out1.data(), to1.data(), out1.data(), scale1, from2.data(),
                                   out2.data(), out2.data(), scale2, b.n);
        } else {
            scaled.crossfadeScaled(gains.data(), owner, from1.data(), to1.data(), out1.data(), scale1, from2.data(),
                                   to2.data(), out2.data(), scale2, b.n);
        }
        for (std::size_t i = 0; i < n; ++i) {
            ASSERT_EQ(out1[i], expected1[i] * scale1) << "sample " << i;
            ASSERT_EQ(out2[i], expected2[i] * scale2) << "sample " << i;
            mixed += expected1[i] != from1[i] && expected1[i] != to1[i];
        }
        EXPECT_EQ(scaled.value, plain.value);
        owner.samplesProcessed += n;
    }
    EXPECT_GT(standing, 0u);
    EXPECT_GT(ramping, 0u);
    EXPECT_GT(mixed, 0u); // some samples were between the two signals
}

} // namespace
} // namespace PRT::patch
