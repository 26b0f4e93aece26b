// The stretch of a read point on one rounding grid is found from the double's exponent bits; it
// must give what frexp and ldexp give for every finite input: at the edges of binades, where
// the binade's top is the ring's length, and for zero, subnormals and negative points.

#include "dsp/Binades.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace PRT::patch::rings {
namespace {

// The library calls' answer the exponent bits stand in for.
Index byLibrary(double r, std::int32_t m)
{
    int e = 0;
    std::frexp(r, &e);
    double top = std::ldexp(1.0, e);
    if (top == double(m + 1))
        top = double(m);
    const double count = std::ceil(top - r);
    return count <= 0 ? 0 : Index(count);
}

TEST(SamplesInBinade, CountsTheSamplesLeftOnTheGrid)
{
    struct Case {
        double r;
        std::int32_t m;
        Index expected;
    };
    const std::vector<Case> cases = {
        {1000.5, 2047, 24},    // top 1024, within the ring
        {1000.5, 1023, 23},    // top is the ring's length: stops where the second read would wrap
        {1024.0, 1023, 1024},  // a point on a power of two starts the next binade
        {1023.0, 1023, 0},     // the second read wraps at once
        {1023.75, 2047, 1},
        {3.25, 65535, 1},
        {0.5, 65535, 1},
        {0.0, 65535, 1},
        {-0.0, 65535, 1},
        {-3.5, 65535, 8},      // behind zero: |r| < 4, and 4 - (-3.5) rounds up
        {65536.0 + 0.125, 65535, 65536},
        {std::ldexp(1.0, 40) - 0.5, 65535, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "r=" << c.r << " m=" << c.m);
        EXPECT_EQ(samplesInBinade(c.r, c.m), c.expected);
        EXPECT_EQ(byLibrary(c.r, c.m), c.expected);
    }
}

TEST(SamplesInBinade, AgreesWithFrexpOverEveryKindOfInput)
{
    const std::vector<std::int32_t> masks = {0, 1, 3, 1023, 65535, (1 << 29) - 1};
    std::vector<double> points = {
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::min() / 3,
        -std::numeric_limits<double>::min(), 0.0, -0.0,
    };
    // Each power of two from 2^-8 to 2^31, with its neighbours and half-steps beside it.
    for (int e = -8; e <= 31; ++e) {
        const double p = std::ldexp(1.0, e);
        for (double s : {1.0, -1.0})
            points.insert(points.end(), {s * p, s * std::nextafter(p, 0.0), s * std::nextafter(p, 2 * p),
                                         s * (p - 0.5), s * (p + 0.5), s * (p - 1), s * (p + 1)});
    }
    std::mt19937_64 random(6);
    std::uniform_real_distribution<double> anywhere(-1024.0, double(1 << 30));
    for (int i = 0; i < 20000; ++i)
        points.push_back(anywhere(random));
    for (std::int32_t m : masks)
        for (double r : points)
            ASSERT_EQ(samplesInBinade(r, m), byLibrary(r, m)) << "r=" << r << " m=" << m;
}

} // namespace
} // namespace PRT::patch::rings
