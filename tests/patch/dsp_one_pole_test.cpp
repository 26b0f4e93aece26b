// The one-pole four samples at a time against its sample recursion: the same filter within
// rounding over long runs, whatever the block lengths, cutoff changes and non-finite inputs.

#include "dsp/OnePoleFours.h"
#include "dsp/ScaledSums.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace PRT::patch {
namespace {

constexpr double kRate = 48000;

// Cutoffs from a memory that holds on for seconds (b = 0.9974) to one that passes the input
// (a = 0.99999); lengths with and without samples after the last group of four.
struct Case {
    const char* name;
    double cutoff;
    std::vector<Index> lengths;
};

TEST(OnePoleFours, FollowTheSampleRecursionWithinRoundingOverLongRuns)
{
    const Case cases[] = {{"slow memory", 20, {512}},
                          {"the diffuser's cutoff", 1900, {512, 1, 2, 3, 4, 5, 7, 333}},
                          {"high", 12000, {64, 130, 511}},
                          {"wide open", 1e9, {512, 3}}};
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnePole plain, fours, pairF, pairG;
        for (OnePole* f : {&plain, &fours, &pairF, &pairG}) {
            f->clear();
            f->cutoff = c.cutoff;
        }
        std::vector<double> in(512), expected(512), got(512), otherIn(512), fromPair(512), otherOut(512);
        // Rounding is relative to what the memory holds: the outputs' envelope, falling slower than
        // any of these memories.
        double envelope = 0, peak = 0, worst = 0;
        for (int b = 0; b < 2000; ++b) { // about 10 s of 512-sample blocks
            const Index n = c.lengths[std::size_t(b) % c.lengths.size()];
            if (b == 1000) // the memory carries over a change of cutoff
                for (OnePole* f : {&plain, &fours, &pairF, &pairG})
                    f->cutoff = c.cutoff * 0.5;
            // A loud stretch now and then, so that the memory holds far more than one block's input.
            const double level = (b / 50) % 3 == 0 ? 100.0 : 0.01;
            for (Index i = 0; i < n; ++i) {
                in[i] = level * noise(random);
                otherIn[i] = noise(random);
            }
            plain.process(in.data(), expected.data(), n, kRate);
            processOnePoleFours(fours, in.data(), got.data(), n, kRate);
            processOnePoleFoursPair(pairF, in.data(), fromPair.data(), pairG, otherIn.data(), otherOut.data(), n,
                                    kRate);
            for (Index i = 0; i < n; ++i) {
                envelope = std::max(std::fabs(expected[i]), 0.999 * envelope);
                peak = std::max(peak, envelope);
                worst = std::max(worst, std::fabs(got[i] - expected[i]) / envelope);
            }
            ASSERT_NEAR(fours.y, plain.y, 1e-12 * envelope) << "memory, block " << b;
            ASSERT_EQ(std::memcmp(got.data(), fromPair.data(), std::size_t(n) * sizeof(double)), 0)
                << "a filter of a pair gives the bits of the filter alone, block " << b;
        }
        EXPECT_GT(peak, 1.0);
        EXPECT_LE(worst, 1e-12) << "largest difference relative to the envelope";
    }
}

// A non-finite input spoils the rest of its block, not the samples before it; the memory starts
// again from silence in the next block, as the sample recursion's does; a filter of a pair so too.
TEST(OnePoleFours, ANonFiniteInputSpoilsOnlyWhatFollowsItWithinItsBlock)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (const double x : bad) {
        for (Index at = 0; at < 10; ++at) { // in a group of four or after the last
            SCOPED_TRACE(::testing::Message() << x << " at " << at);
            OnePole plain, fours, pairF, pairG;
            for (OnePole* f : {&plain, &fours, &pairF, &pairG}) {
                f->clear();
                f->cutoff = 1900;
            }
            std::vector<double> in(10, 0.25), expected(10), got(10), fromPair(10), otherOut(10);
            in[std::size_t(at)] = x;
            plain.process(in.data(), expected.data(), 10, kRate);
            processOnePoleFours(fours, in.data(), got.data(), 10, kRate);
            // A pair's filter takes its memory another way: the same bits, the spoiled ones too.
            processOnePoleFoursPair(pairF, in.data(), fromPair.data(), pairG, in.data(), otherOut.data(), 10, kRate);
            EXPECT_TRUE(prt_test::sameBits(fromPair.data(), got.data(), 10));
            EXPECT_TRUE(prt_test::sameBits(otherOut.data(), got.data(), 10));
            EXPECT_TRUE(prt_test::sameBits(&pairF.y, &fours.y, 1));
            for (Index i = 0; i < 10; ++i) {
                if (i < at) {
                    EXPECT_NEAR(got[i], expected[i], 1e-15) << i;
                } else {
                    EXPECT_FALSE(std::isfinite(got[i])) << i;
                }
            }
            EXPECT_EQ(fours.y, 0.0);
            std::fill(in.begin(), in.end(), 0.25);
            processOnePoleFours(fours, in.data(), got.data(), 10, kRate);
            EXPECT_NEAR(got[9], 0.25 * (1 - std::pow(fours.oneMinusA, 10)), 1e-15);
        }
    }
}

// Noise in [-1, 1) into each signal, sample by sample across them.
void fillNoise(std::mt19937_64& random, std::initializer_list<std::vector<double>*> signals)
{
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    const std::size_t size = signals.begin()[0]->size();
    for (std::size_t i = 0; i < size; ++i)
        for (std::vector<double>* v : signals)
            (*v)[i] = noise(random);
}

// A pair summed with dry signals in one pass gives the bits of the pair, then scaledSum: outputs,
// memories, and the samples after the last group, across blocks, a cutoff change and a NaN.
TEST(OnePoleFours, APairIntoSumsGivesTheBitsOfThePairThenTheSums)
{
    struct Gains {
        const char* name;
        double dryF, wetF, dryG, wetG;
    };
    const Gains gains[] = {{"dry only", 1, 0, 1, 0}, {"wet only", 0, 1, 0, 1},
                           {"equal power", std::sqrt(0.5), std::sqrt(0.5), std::sqrt(0.7), std::sqrt(0.3)}};
    const Index lengths[] = {512, 0, 1, 3, 4, 7, 130, 64};
    std::mt19937_64 random(5);
    for (const Gains& k : gains) {
        SCOPED_TRACE(k.name);
        OnePole pairF, pairG, sumsF, sumsG;
        for (OnePole* f : {&pairF, &pairG, &sumsF, &sumsG}) {
            f->clear();
            f->cutoff = 1900;
        }
        std::size_t mismatches = 0;
        for (int b = 0; b < 24; ++b) {
            const Index n = lengths[std::size_t(b) % std::size(lengths)];
            if (b == 12)
                for (OnePole* f : {&pairF, &pairG, &sumsF, &sumsG})
                    f->cutoff = 700;
            const auto size = std::size_t(n);
            std::vector<double> inF(size), inG(size), dryF(size), dryG(size);
            fillNoise(random, {&inF, &inG, &dryF, &dryG});
            if (b == 17 && size > 2)
                inG[2] = std::numeric_limits<double>::quiet_NaN();
            std::vector<double> wetF(size), wetG(size), wantF(size), wantG(size), gotF(size), gotG(size);
            processOnePoleFoursPair(pairF, inF.data(), wetF.data(), pairG, inG.data(), wetG.data(), n, kRate);
            scaledSum(dryF.data(), k.dryF, wetF.data(), k.wetF, wantF.data(), n);
            scaledSum(dryG.data(), k.dryG, wetG.data(), k.wetG, wantG.data(), n);
            processOnePoleFoursPairIntoSums(sumsF, inF.data(), dryF.data(), k.dryF, k.wetF, gotF.data(), sumsG,
                                            inG.data(), dryG.data(), k.dryG, k.wetG, gotG.data(), n, kRate);
            mismatches += !prt_test::sameBits(gotF.data(), wantF.data(), size);
            mismatches += !prt_test::sameBits(gotG.data(), wantG.data(), size);
            mismatches += std::memcmp(&sumsF.y, &pairF.y, sizeof(double)) != 0;
            mismatches += std::memcmp(&sumsG.y, &pairG.y, sizeof(double)) != 0;
        }
        EXPECT_EQ(mismatches, 0u);
    }
}

} // namespace
} // namespace PRT::patch
