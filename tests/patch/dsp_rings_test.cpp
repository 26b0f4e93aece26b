// The delay rings' sample loops run four samples at once where their reads do not depend on
// each other: against the plain sample-by-sample loops they must give the same bits, for any
// split into blocks, with delays that glide, jump across whole samples, fall below four samples
// (where the four would read each other), leave the rings' limits, and with the positions
// wrapping; and the stage with low-passes in its pass against the filters run afterwards.

#include "dsp/DelayRings.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

namespace PRT::patch {
namespace {

// The stage as one sample at a time, with floor and 64-bit positions.
struct PlainAllpass {
    std::vector<double> forward, back;
    std::uint64_t mask, position = 0;
    double maximum;
    PlainAllpass(std::uint64_t frames, double longest)
        : forward(frames, 0.0), back(frames, 0.0), mask(frames - 1), maximum(longest) {}
    double step(double x, double d, double gain)
    {
        const double D = d > maximum ? maximum : (d >= 1.0 ? d : 1.0);
        const double r = double(position + mask + 1) - D;
        const double j = std::floor(r);
        const auto k = std::uint64_t(j);
        const double f = r - j;
        const double fwd = forward[k & mask] + f * (forward[(k + 1) & mask] - forward[k & mask]);
        const double bk = back[k & mask] + f * (back[(k + 1) & mask] - back[k & mask]);
        const double y = (x - bk) * (-gain) + fwd;
        forward[position] = x;
        back[position] = y;
        position = (position + 1) & mask;
        return y;
    }
};

TEST(AllpassRings, FourAtOnceGiveTheBitsOfOneAtATimeForAnyBlocks)
{
    constexpr std::uint64_t kFrames = 1024; // small, so the positions wrap many times
    constexpr double kMaximum = 1000;
    constexpr std::size_t kLength = 40000;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<double(std::size_t)> delay;
    };
    const Case cases[] = {
        {"gliding around 150", [](std::size_t i) { return 150 + 40 * std::cos(0.0007 * double(i)); }},
        {"jumping between 1 and 12", [&](std::size_t) { return 1 + 11 * unit(random); }},
        {"whole samples 1 to 6", [&](std::size_t) { return double(1 + random() % 6); }},
        {"sweeping 0 to 1100 and back",
         [](std::size_t i) { return 550 + 550 * std::sin(0.002 * double(i)); }}, // past both limits
        {"a NaN now and then", [&](std::size_t i) { return i % 97 == 0 ? nan : 3 + 300 * unit(random); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> in(kLength), delays(kLength);
        for (std::size_t i = 0; i < kLength; ++i) {
            in[i] = 2 * unit(random) - 1;
            delays[i] = c.delay(i);
        }
        PlainAllpass plain(kFrames, kMaximum);
        std::vector<double> expected(kLength);
        for (std::size_t i = 0; i < kLength; ++i)
            expected[i] = plain.step(in[i], delays[i], 0.625);

        std::vector<double> forward(kFrames, 0.0), back(kFrames, 0.0);
        AllpassRings rings{forward.data(), back.data(), kFrames - 1, kMaximum, 0};
        // Blocks of 1 to 2048 samples, run in place as the diffuser does.
        std::vector<double> got(in);
        for (std::size_t done = 0; done < kLength;) {
            const std::size_t n = std::min<std::size_t>(kLength - done, 1 + random() % 2048);
            runAllpassRings(rings, got.data() + done, delays.data() + done, 0.625, got.data() + done, n);
            done += n;
        }
        EXPECT_EQ(prt_test::bitMismatches(got.data(), expected.data(), kLength), 0u);
        EXPECT_EQ(rings.position, plain.position);
        EXPECT_TRUE(forward == plain.forward) << "the input ring";
        EXPECT_TRUE(back == plain.back) << "the output ring";

        // Each block also tells the pass its shortest delay (or a bound below it), as the
        // diffuser does, in place of the search.
        std::vector<double> fwd2(kFrames, 0.0), back2(kFrames, 0.0), out2(kLength);
        AllpassRings rings2{fwd2.data(), back2.data(), kFrames - 1, kMaximum, 0};
        for (std::size_t done = 0; done < kLength;) {
            const std::size_t n = std::min<std::size_t>(kLength - done, 1 + random() % 2048);
            double shortest = kMaximum;
            for (std::size_t i = done; i < done + n; ++i)
                shortest = std::min(shortest, std::isnan(delays[i]) ? 1.0 : delays[i]);
            rings2.leastDelay = done % 2 == 0 ? shortest : shortest - 0.5;
            runAllpassRings(rings2, in.data() + done, delays.data() + done, 0.625, out2.data() + done, n);
            done += n;
        }
        std::size_t outMismatches = 0;
        for (std::size_t i = 0; i < kLength; ++i)
            outMismatches += std::memcmp(&out2[i], &expected[i], sizeof(double)) != 0;
        EXPECT_EQ(outMismatches, 0u) << "with the shortest delay given";
        EXPECT_TRUE(back2 == plain.back) << "with the shortest delay given: the output ring";
    }
}

// A fixed-distance ring (the limiter's and the crossfeed's lines): the read at `delay`, then the
// write, one sample at a time (whole distances take their own contiguous path).
TEST(DelayRing, FourAtOnceGiveTheBitsOfOneAtATimeForAnyBlocksAndDistances)
{
    constexpr std::uint64_t kFrames = 512;
    constexpr std::size_t kLength = 20000;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> random01(kLength);
    for (double& x : random01)
        x = unit(random);
    for (double delay : {0.0, 0.5, 1.0, 2.0, 2.5, 3.0, 4.0, 4.000001, 7.3, 48.0, 100.25, 511.0, 511.75}) {
        SCOPED_TRACE(::testing::Message() << "delay " << delay);
        // An infinity at each block's first sample: where a read's second sample (weighted 0)
        // could be taken from the ring instead of the block, only a non-finite value shows it.
        std::vector<std::size_t> blocks;
        std::vector<double> in = random01;
        for (std::size_t done = 0; done < kLength; done += blocks.back()) {
            blocks.push_back(std::min<std::size_t>(kLength - done, 1 + random() % 2048));
            in[done] = std::numeric_limits<double>::infinity();
        }
        std::vector<double> plainRing(kFrames, 0.0), expected(kLength);
        std::uint64_t p = 0;
        for (std::size_t i = 0; i < kLength; ++i) {
            const double r = double(p + kFrames) - delay;
            const double j = std::floor(r);
            const auto k = std::uint64_t(j);
            const double a = plainRing[k & (kFrames - 1)];
            expected[i] = a + (r - j) * (plainRing[(k + 1) & (kFrames - 1)] - a);
            plainRing[p] = in[i];
            p = (p + 1) & (kFrames - 1);
        }
        std::vector<double> ring(kFrames, 0.0), got(kLength, -9.0);
        std::uint64_t position = 0;
        std::size_t done = 0;
        for (const std::size_t n : blocks) {
            runDelayRing(ring.data(), kFrames - 1, position, in.data() + done, delay, got.data() + done, n);
            done += n;
        }
        EXPECT_EQ(prt_test::bitMismatches(got.data(), expected.data(), kLength), 0u);
        EXPECT_EQ(position, p);
        EXPECT_TRUE(ring == plainRing);
    }
}

// The sample D behind write position q of a ring (a power of two long), with floor and 64-bit
// positions.
double readApart(const std::vector<double>& ring, std::uint64_t q, double D)
{
    const std::uint64_t frames = ring.size();
    const double r = double(q + frames) - D;
    const double j = std::floor(r);
    const auto k = std::uint64_t(j);
    const double a = ring[k & (frames - 1)];
    return a + (r - j) * (ring[(k + 1) & (frames - 1)] - a);
}

// A fixed delay's reads (the modulated delay between glides) take one index after another with
// one fraction while the read point stays within one power of two: against the plain reads, from
// positions all round the ring, for delays below one sample, whole and fractional ones that cross
// a power of two within the block, and the longest.
TEST(ReadRing, StretchGivesTheBitsOfEachReadComputedApart)
{
    constexpr std::uint64_t kFrames = 1024;
    constexpr std::uint64_t kMask = kFrames - 1;
    std::mt19937 random(9);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> ring(kFrames);
    for (double& x : ring)
        x = unit(random);
    std::size_t checked = 0;
    for (const double delay : {0.0, 0.75, 1.0, 2.5, 3.999, 37.25, 96.0, 300.7, 511.999, 700.5, 1000.3, 1023.0}) {
        std::vector<std::uint64_t> positions = {std::uint64_t(delay), std::uint64_t(delay) + 1, kFrames - 5, kFrames - 1};
        for (std::uint64_t q = 0; q < kFrames; q += 23)
            positions.push_back(q);
        for (std::uint64_t position : positions) {
            position &= kMask;
            for (Index n : {Index(1), Index(6), Index(333), Index(1024)}) {
                SCOPED_TRACE(::testing::Message() << "delay " << delay << " at " << position << " n " << n);
                std::vector<double> got(std::size_t(n), -9.0);
                readRing(ring.data(), kMask, position, delay, got.data(), n);
                std::size_t mismatches = 0;
                for (Index i = 0; i < n; ++i) {
                    const double expected = readApart(ring, (position + std::uint64_t(i)) & kMask, delay);
                    mismatches += std::memcmp(&got[std::size_t(i)], &expected, sizeof(double)) != 0;
                    ++checked;
                }
                EXPECT_EQ(mismatches, 0u);
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

// A crossfade between two reads of a ring (the modulated delay's glides). While the read points
// stay within one power of two (and their second sample does not wrap), the pass reads from one
// index on with one fraction; where they cross one, and across the ring's wrap, it computes each
// point: both against the plain reads, from positions all round the ring, with each fraction
// divided and loaded from a table.
TEST(FadeRing, SteadyStretchGivesTheBitsOfEachReadComputedApart)
{
    constexpr std::uint64_t kFrames = 1024;
    constexpr std::uint64_t kMask = kFrames - 1;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<double> ring(kFrames);
    for (double& x : ring)
        x = unit(random);
    const auto plainRead = [&](std::uint64_t q, double D) { return readApart(ring, q, D); };
    struct Case {
        double from, to;
    };
    // A counter and a length that do not divide evenly: most fractions round.
    const double counter = 1500, length = 1601;
    FadeFractions fades;
    fades.build(length);
    const Case cases[] = {{1.0, 1.0},     {1.0, 37.25},  {300.7, 2.5},   {0.5, 40.0},
                          {511.999, 1.1}, {96.0, 96.0},  {1000.3, 3.75}, {4.000001, 700.5}};
    std::size_t checked = 0;
    for (const Case& c : cases) {
        std::vector<std::uint64_t> positions = {std::uint64_t(c.from), std::uint64_t(c.to),
                                                std::uint64_t(std::ceil(std::max(c.from, c.to))) - 2, kFrames - 5,
                                                kFrames - 1};
        for (std::uint64_t q = 0; q < kFrames; q += 29)
            positions.push_back(q);
        for (std::uint64_t position : positions) {
            position &= kMask;
            for (Index n : {Index(1), Index(7), Index(333), Index(1024)}) {
                SCOPED_TRACE(::testing::Message() << "from " << c.from << " to " << c.to << " at " << position
                                                  << " n " << n);
                for (const bool loaded : {false, true}) {
                    SCOPED_TRACE(loaded ? "fractions loaded" : "fractions divided");
                    const double* fractions = loaded ? fades.from(counter, length, n) : nullptr;
                    ASSERT_EQ(fractions != nullptr, loaded);
                    std::vector<double> got(std::size_t(n), -9.0);
                    fadeRing(ring.data(), kMask, position, c.from, c.to, counter, length, fractions, got.data(), n);
                    std::size_t mismatches = 0;
                    for (Index i = 0; i < n; ++i) {
                        const double f = (counter - double(i)) / length;
                        const std::uint64_t q = (position + std::uint64_t(i)) & kMask;
                        const double expected = plainRead(q, c.from) * f + plainRead(q, c.to) * (1 - f);
                        mismatches += std::memcmp(&got[std::size_t(i)], &expected, sizeof(double)) != 0;
                        ++checked;
                    }
                    EXPECT_EQ(mismatches, 0u);
                }
            }
        }
    }
    EXPECT_GT(checked, 0u);
}

// The table gives a crossfade's fractions only where it holds every one of them with the bits of
// the division; elsewhere the caller must divide.
TEST(FadeRing, FractionsTableHoldsTheDivisionsBitsAndRefusesWhatItDoesNotHold)
{
    FadeFractions fades;
    EXPECT_EQ(fades.from(5, 10, 1), nullptr) << "before any build";
    const double length = 2399; // 50 ms at 47980 Hz: rounds in most places
    fades.build(length);
    const double* all = fades.from(length, length, Index(length) + 1);
    ASSERT_NE(all, nullptr);
    std::size_t mismatches = 0;
    for (Index i = 0; i <= Index(length); ++i) {
        const double f = (length - double(i)) / length;
        mismatches += std::memcmp(&all[i], &f, sizeof f) != 0;
    }
    EXPECT_EQ(mismatches, 0u);
    struct Case {
        const char* what;
        double counter, length;
        Index n;
        bool held;
    };
    const Case cases[] = {
        {"the last sample of the crossfade", 0, length, 1, true},
        {"down to zero", 700, length, 701, true},
        {"one past zero", 700, length, 702, false},
        {"above the length", length + 1, length, 1, false},
        {"a counter between whole numbers", 700.5, length, 10, false},
        {"another length", 700, length + 1, 10, false},
        {"a NaN counter", std::numeric_limits<double>::quiet_NaN(), length, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double* f = fades.from(c.counter, c.length, c.n);
        ASSERT_EQ(f != nullptr, c.held);
        if (f) {
            EXPECT_EQ(f, all + Index(length - c.counter));
        }
    }
    FadeFractions none;
    for (const double bad : {0.0, 0.5, 240.25, -3.0}) {
        none.build(bad);
        EXPECT_EQ(none.from(0, bad, 1), nullptr) << "built for " << bad;
    }
}

} // namespace
} // namespace PRT::patch
