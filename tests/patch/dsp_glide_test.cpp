// A glide written four values at a time where its sums stay on one rounding grid: the bits of the
// sample loop, across binades, ties, zero and non-finite values.

#include "dsp/GlideSteps.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace PRT::patch {
namespace {

// The sample loop the glide stands for.
double plainGlide(std::vector<double>& out, double g, double step, double a, double b, bool scaled)
{
    for (double& x : out) {
        x = scaled ? (g * a) * b : g;
        g += step;
    }
    return g;
}

struct Glide {
    double g, step;
    Index n;
};

// Both forms, and the end alone, against the loop; the number of glides that differ.
std::size_t mismatches(const Glide& c)
{
    const auto size = std::size_t(c.n);
    std::size_t bad = 0;
    for (bool scaled : {false, true}) {
        const double a = 48000, b = 0.001;
        std::vector<double> want(size), got(size);
        const double wantEnd = plainGlide(want, c.g, c.step, a, b, scaled);
        const double gotEnd = scaled ? glideIntoScaled(got.data(), c.g, c.step, c.n, a, b)
                                     : glideInto(got.data(), c.g, c.step, c.n);
        bad += !prt_test::sameBits(got.data(), want.data(), size) || !prt_test::sameBits(&gotEnd, &wantEnd, 1);
    }
    // Only the end, without the values.
    double wantEnd = c.g;
    for (Index i = 0; i < c.n; ++i)
        wantEnd += c.step;
    const double gotEnd = glideAfter(c.g, c.step, c.n);
    bad += !prt_test::sameBits(&gotEnd, &wantEnd, 1);
    return bad;
}

TEST(Glide, GivesTheSampleLoopsBitsAcrossBinadesTiesAndZero)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        Glide glide;
    };
    const Case cases[] = {
        {"up within one binade", {1.3, 1e-5, 4000}},
        {"down through several binades and zero", {3.0, -0.0007, 5000}},
        {"up from zero", {0.0, 0.00037, 3000}},
        {"from below zero up through it", {-1.0, 0.00051, 4001}},
        {"a step that rounds to nothing", {1.0, 1e-17, 600}},
        {"a step of half the spacing: a tie at every sum", {1.0, 0x1p-53, 600}},
        {"ties that round up and down by turns", {1.0 + 0x1p-52, 3 * 0x1p-53, 603}},
        {"a step almost the binade's size", {1.5, 0.9, 50}},
        {"delay times in ms", {9.0, -0.000437, 512}},
        {"to the binade's top and past it", {2.0 - 1e-3, 1e-6, 2000}},
        {"an infinite step", {1.0, inf, 20}},
        {"a NaN start", {nan, 0.1, 20}},
        {"a subnormal step", {1e-310, 1e-320, 100}},
        {"fewer samples than a stretch", {1.3, 1e-5, 5}},
        {"no samples", {1.3, 1e-5, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mismatches(c.glide), 0u);
    }
    // Many glides of random size, step and length.
    std::mt19937 random(17);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::size_t bad = 0;
    for (int k = 0; k < 3000; ++k) {
        const double g = unit(random) * std::pow(10.0, 4 * unit(random));
        const double step = unit(random) * std::pow(10.0, -2 + 6 * unit(random)) * std::fabs(g) * 1e-3;
        bad += mismatches({g, step, Index(1 + random() % 700)});
    }
    EXPECT_EQ(bad, 0u);
}

// The grid's stretches are long where the glide stays in a binade (the four-wide path runs), and
// absent at ties, at zero and where the first sum leaves the binade.
TEST(Glide, StretchesOnOneGridOnlyWhereEverySumRoundsAlike)
{
    struct Case {
        const char* name;
        double g, step;
        Index atLeast, atMost;
    };
    const Case cases[] = {{"inside a binade", 1.3, 1e-5, 60000, 70000},
                          {"a tie", 1.0, 0x1p-53, 0, 0},
                          {"zero", 0.0, 1e-3, 0, 0},
                          {"the first sum leaves the binade", 1.0 - 0x1p-53, 1e-3, 0, 0},
                          {"a step rounding to nothing", 1.0, 1e-17, Index(1) << 30, Index(1) << 62}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double r = -1;
        const Index k = gridSteps(c.g, c.step, r);
        EXPECT_GE(k, c.atLeast);
        EXPECT_LE(k, c.atMost);
        if (k > 0) {
            EXPECT_EQ(c.g + r, c.g + c.step); // the rounded step is the first sum's
        }
    }
}

} // namespace
} // namespace PRT::patch
