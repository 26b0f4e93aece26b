// The reads of a fixed delay, computed once per block, and of a run of groups whose delays stay
// between two whole samples, against the reads computed for each group of four positions:
// wherever they claim a position, the same index, fraction bits and contiguity.

#include "dsp/RingReads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <algorithm>
#include <vector>

namespace PRT::patch::rings {
namespace {

TEST(FixedDelayReads, GiveTheReadsOfEachGroupWhereverTheyCoverIt)
{
    std::mt19937_64 random(3);
    for (const std::int32_t frames : {64, 4096, 65536}) {
        const std::int32_t m = frames - 1;
        // Whole delays, the diffuser's fixed ones at usual rates, a fraction in the last bits, the
        // shortest and the longest a ring takes, and random ones.
        std::vector<double> delays = {1.0, 5.0, 4.58 * 48, 3.58 * 44.1, 4.58 * 96, 1.0 + 0x1p-40, double(frames - 4)};
        std::uniform_real_distribution<double> any(1.0, double(frames - 4));
        for (int j = 0; j < 40; ++j)
            delays.push_back(any(random));
        for (const double D : delays) {
            if (D > frames - 4)
                continue;
            SCOPED_TRACE(::testing::Message() << "ring of " << frames << ", delay " << D);
            const FixedDelayReads fixed(D, m);
            v4d Dv = {D, D, D, D};
            std::int32_t covered = 0;
            for (std::int32_t p = 0; p <= m; ++p) {
                if (!fixed.covers(p, m))
                    continue;
                ++covered;
                v4d base;
                readBase(p, m, base);
                const FourReads each(base, m, Dv);
                const ContiguousReads once = fixed.at(p);
                ASSERT_TRUE(each.contiguous) << p;
                ASSERT_EQ(each.k[0] & m, once.first) << p;
                ASSERT_EQ(std::memcmp(&each.f, &once.f, sizeof(v4d)), 0) << p;
            }
            // All positions but those near the ring's start and end.
            EXPECT_GE(covered, frames - std::int32_t(D) - 12);
        }
    }
}

// Runs of groups whose delays lie within a range, against the reads computed for each group: where
// a run claims to be steady, every group's reads (each lane's delay anywhere in the range, the ends
// and their neighbours in the last bit included) follow one another from the claimed index with
// the same fraction bits; a range that reaches a whole sample is never steady.
TEST(SteadyReads, GiveTheReadsOfEveryGroupOfASteadyRun)
{
    std::mt19937_64 random(7);
    for (const std::int32_t frames : {64, 4096, 65536, 1 << 24, 1 << 30}) {
        const std::int32_t m = frames - 1;
        const std::int32_t len = 32;
        std::uniform_real_distribution<double> any(1.0, double(std::min(frames - 4, 400)));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::uniform_int_distribution<std::int32_t> position(0, m);
        // (low, high): hugging a whole sample from either side by a few units in the last place,
        // reaching one, and random ranges.
        std::vector<std::pair<double, double>> ranges;
        for (const double w : {5.0, 37.0, 59.0}) {
            const double up = std::nextafter(w, 1e9), down = std::nextafter(w, 0.0);
            ranges.push_back({std::nextafter(up, 1e9), w + 0.5});
            ranges.push_back({w - 0.5, std::nextafter(down, 0.0)});
            ranges.push_back({w - 0.25, w});
            ranges.push_back({w, w + 0.25});
            ranges.push_back({down, up});
        }
        for (int j = 0; j < 60; ++j) {
            const double low = any(random);
            ranges.push_back({low, low + 0.3 * unit(random)});
        }
        std::int32_t steadyRuns = 0;
        for (const auto& [low, high] : ranges) {
            const bool reachesWhole = std::floor(low) != std::floor(high) || std::floor(low) == low;
            for (int j = 0; j < 20; ++j) {
                const std::int32_t q = j == 0 ? m + 1 - len : position(random) & ~3;
                SCOPED_TRACE(::testing::Message() << "ring of " << frames << ", delays " << low << " to " << high
                                                  << ", from " << q);
                const SteadyReads run(low, high, q, len, m);
                if (reachesWhole) {
                    ASSERT_FALSE(run.steady);
                }
                if (!run.steady)
                    continue;
                ++steadyRuns;
                const double points[] = {low, std::nextafter(low, 1e9), high, std::nextafter(high, 0.0),
                                         0.5 * (low + high)};
                for (std::int32_t p = q; p < q + len; p += 4) {
                    v4d base;
                    readBase(p, m, base);
                    for (int c = 0; c < 8; ++c) {
                        v4d D;
                        for (int l = 0; l < 4; ++l)
                            D[l] = c < 5 && l == 0 ? points[c] : low + (high - low) * unit(random);
                        for (int l = 0; l < 4; ++l)
                            D[l] = std::min(std::max(D[l], low), high);
                        const FourReads each(base, m, D);
                        const ContiguousReads steady = run.at(p, D);
                        ASSERT_TRUE(each.contiguous) << p;
                        ASSERT_EQ(each.k[0] & m, steady.first) << p;
                        ASSERT_EQ(std::memcmp(&each.f, &steady.f, sizeof(v4d)), 0) << p;
                    }
                }
            }
        }
        EXPECT_GT(steadyRuns, frames > 64 ? 500 : 100) << "ring of " << frames;
    }
}

} // namespace
} // namespace PRT::patch::rings
