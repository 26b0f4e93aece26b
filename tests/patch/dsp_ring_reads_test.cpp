// The reads of a fixed delay, computed once per block, against the reads computed for each group
// of four positions: wherever they claim a position, the same index, fraction bits and contiguity.

#include "dsp/RingReads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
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
                const FourReads once(p + fixed.offset, fixed.fraction);
                ASSERT_TRUE(each.contiguous) << p;
                ASSERT_EQ(each.k[0] & m, once.k[0]) << p;
                ASSERT_EQ(std::memcmp(&each.f, &once.f, sizeof(v4d)), 0) << p;
            }
            // All positions but those near the ring's start and end.
            EXPECT_GE(covered, frames - std::int32_t(D) - 12);
        }
    }
}

} // namespace
} // namespace PRT::patch::rings
