// The sum kernels: each bus is exactly the sum from 0 of its terms in the order given, whatever
// the block length (vector chunks, tiles and the samples left over), for one bus or many.

#include "dsp/SumKernels.h"

#include "DoubleBits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace PRT::patch::test {
namespace {

using prt_test::bits;
// Index of the first sample whose bits differ, or n.
Index firstDifference(const double* a, const std::vector<double>& b, Index n)
{
    for (Index i = 0; i < n; ++i)
        if (bits(a[i]) != bits(b[std::size_t(i)]))
            return i;
    return n;
}

// Signals of noise over several magnitudes (so the order of additions shows in the last bits),
// with -0 at sample 0 of every signal: a sum from 0 turns it into +0.
std::vector<std::vector<double>> noise(std::size_t count, Index n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<std::vector<double>> x(count, std::vector<double>(std::size_t(n) + 1));
    for (std::size_t k = 0; k < count; ++k) {
        for (double& v : x[k])
            v = value(random) * (k % 3 == 0 ? 1e8 : 1e-3);
        x[k][0] = -0.0;
    }
    return x;
}

const Index kLengths[] = {0, 1, 3, 15, 16, 17, 127, 128, 129, 300, 512};

TEST(SumKernels, PannedBusesAreTheirTermsSummedInOrderFromZero)
{
    constexpr std::size_t kBuses = 5;
    for (Index n : kLengths) {
        SCOPED_TRACE(n);
        const auto x = noise(7, n, 3);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> gain(0, 1);
        // Bus b has b + 1 terms (bus 0 none at all), some reading the same signal.
        std::vector<std::vector<PannedTerm>> terms(kBuses);
        for (std::size_t b = 1; b < kBuses; ++b)
            for (std::size_t k = 0; k <= b; ++k)
                terms[b].push_back({x[(3 * b + k) % x.size()].data(), gain(random), gain(random)});
        std::vector<std::vector<double>> expected(kBuses, std::vector<double>(std::size_t(n) + 1));
        for (std::size_t b = 0; b < kBuses; ++b)
            for (Index i = 0; i < n; ++i) {
                double sum = 0;
                for (const PannedTerm& t : terms[b])
                    sum += t.pan * (t.ring * t.x[i]);
                expected[b][std::size_t(i)] = sum;
            }

        std::vector<std::vector<double>> one(kBuses, std::vector<double>(std::size_t(n) + 1, 7.0));
        std::vector<std::vector<double>> many(kBuses, std::vector<double>(std::size_t(n) + 1, 7.0));
        const PannedTerm* busTerms[kBuses];
        std::size_t counts[kBuses];
        double* out[kBuses];
        for (std::size_t b = 0; b < kBuses; ++b) {
            sumPanned(terms[b].data(), terms[b].size(), one[b].data(), n);
            busTerms[b] = terms[b].data();
            counts[b] = terms[b].size();
            out[b] = many[b].data();
        }
        sumPannedBuses(busTerms, counts, out, kBuses, n);
        for (std::size_t b = 0; b < kBuses; ++b) {
            EXPECT_EQ(firstDifference(one[b].data(), expected[b], n), n) << "sumPanned, bus " << b;
            EXPECT_EQ(firstDifference(many[b].data(), expected[b], n), n) << "sumPannedBuses, bus " << b;
            EXPECT_EQ(one[b][std::size_t(n)], 7.0) << "written past the block, bus " << b;
            EXPECT_EQ(many[b][std::size_t(n)], 7.0) << "written past the block, bus " << b;
        }
        if (n > 0) {
            EXPECT_EQ(bits(many[1][0]), bits(0.0)); // -0 terms sum to +0
        }
    }
}

// Pairs of buses that begin with the same terms, by how many they share and how many each has
// of its own (none, fewer or more than the other), beside a bus that shares nothing: every bus is
// still exactly its own terms summed in order from 0.
TEST(SumKernels, BusesBeginningWithTheSameTermsAreEachTheirTermsSummedInOrder)
{
    struct Case {
        std::size_t shared, ownA, ownB;
    };
    const Case cases[] = {{1, 0, 0}, {1, 3, 0}, {4, 0, 5}, {5, 2, 7}, {9, 1, 1}};
    for (const Case& c : cases)
        for (Index n : kLengths) {
            SCOPED_TRACE(testing::Message() << "shared " << c.shared << ", own " << c.ownA << " and " << c.ownB
                                            << ", n " << n);
            const auto x = noise(9, n, 7);
            std::mt19937 random(13);
            std::uniform_real_distribution<double> gain(0, 1);
            const auto term = [&](std::size_t k) {
                return PannedTerm{x[k % x.size()].data(), gain(random), gain(random)};
            };
            // Buses 0 and 1 share their leading terms, bus 2 is on its own.
            std::vector<std::vector<PannedTerm>> terms(3);
            for (std::size_t k = 0; k < c.shared; ++k) {
                terms[0].push_back(term(k));
                terms[1].push_back(terms[0].back());
            }
            for (std::size_t k = 0; k < c.ownA; ++k)
                terms[0].push_back(term(2 * k + 1));
            for (std::size_t k = 0; k < c.ownB; ++k)
                terms[1].push_back(term(3 * k + 2));
            for (std::size_t k = 0; k < 4; ++k)
                terms[2].push_back(term(k + 5));
            std::vector<std::vector<double>> expected(3, std::vector<double>(std::size_t(n) + 1));
            for (std::size_t b = 0; b < 3; ++b)
                for (Index i = 0; i < n; ++i) {
                    double sum = 0;
                    for (const PannedTerm& t : terms[b])
                        sum += t.pan * (t.ring * t.x[i]);
                    expected[b][std::size_t(i)] = sum;
                }
            std::vector<std::vector<double>> out(3, std::vector<double>(std::size_t(n) + 1, 7.0));
            const PannedTerm* busTerms[3];
            std::size_t counts[3];
            double* outs[3];
            for (std::size_t b = 0; b < 3; ++b) {
                busTerms[b] = terms[b].data();
                counts[b] = terms[b].size();
                outs[b] = out[b].data();
            }
            const std::size_t sharedWithNext[3] = {c.shared, 0, 0};
            sumPannedBuses(busTerms, counts, outs, 3, n, sharedWithNext);
            for (std::size_t b = 0; b < 3; ++b) {
                EXPECT_EQ(firstDifference(out[b].data(), expected[b], n), n) << "bus " << b;
                EXPECT_EQ(out[b][std::size_t(n)], 7.0) << "written past the block, bus " << b;
            }
        }
}

TEST(SumKernels, MixesAndSignalsAreTheirTermsSummedInOrderFromZero)
{
    for (Index n : kLengths) {
        SCOPED_TRACE(n);
        const auto x = noise(6, n, 5);
        const MixTerm mixes[] = {{x[0].data(), 0.3, x[1].data(), 1.7},
                                 {x[2].data(), -2.5, x[3].data(), 0.0},
                                 {x[4].data(), 1e-9, x[5].data(), 3.0}};
        const double* signals[] = {x[5].data(), x[0].data(), x[3].data(), x[0].data()};
        std::vector<double> mixExpected(std::size_t(n) + 1), signalExpected(std::size_t(n) + 1);
        for (Index i = 0; i < n; ++i) {
            double m = 0, s = 0;
            for (const MixTerm& t : mixes)
                m += t.ga * t.a[i] + t.gb * t.b[i];
            for (const double* t : signals)
                s += t[i];
            mixExpected[std::size_t(i)] = m;
            signalExpected[std::size_t(i)] = s;
        }
        std::vector<double> mix(std::size_t(n) + 1, 7.0), sum(std::size_t(n) + 1, 7.0), none(std::size_t(n) + 1, 7.0);
        sumMixes(mixes, 3, mix.data(), n);
        sumSignals(signals, 4, sum.data(), n);
        sumSignals(signals, 0, none.data(), n);
        EXPECT_EQ(firstDifference(mix.data(), mixExpected, n), n);
        EXPECT_EQ(firstDifference(sum.data(), signalExpected, n), n);
        EXPECT_EQ(firstDifference(none.data(), std::vector<double>(std::size_t(n), 0.0), n), n);
        EXPECT_EQ(mix[std::size_t(n)], 7.0);
        EXPECT_EQ(sum[std::size_t(n)], 7.0);
    }
}

} // namespace
} // namespace PRT::patch::test
