// The output stage: bank choice, trim and "Volume", the lookahead limiter with its crossfade, the
// crossfeed and the limiter-activity signal, each run on its own and through the stage.

#include "output/OutputStage.h"
#include "PRTSubpatcher_12558.h"
#include "store/OutputSettings.h"
#include "store/RoomSettings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace PRT::patch {
namespace {

using Signal = std::vector<double>;

// Initialised and prepared, without an engine: every event lands at sample 0 of the next block.
template <typename P>
struct Rig {
    P p;
    Index block;
    Rig(double rate, Index blockSize) : block(blockSize)
    {
        p.initialize();
        p.prepareToProcess(rate, blockSize, false);
    }
    // Runs `ins` through in blocks; returns `outs` channels.
    std::vector<Signal> run(std::vector<Signal> ins, Index outs)
    {
        const std::size_t n = ins.empty() ? 0 : ins[0].size();
        std::vector<Signal> out(std::size_t(outs), Signal(n, -99.0));
        for (std::size_t at = 0; at < n; at += block) {
            const Index m = Index(std::min<std::size_t>(block, n - at));
            std::vector<const double*> in;
            for (Signal& s : ins)
                in.push_back(s.data() + at);
            std::vector<double*> o;
            for (Signal& s : out)
                o.push_back(s.data() + at);
            p.process(in.data(), Index(in.size()), o.data(), outs, m);
        }
        return out;
    }
};

// A 1 kHz tone at 48 kHz: no DC, which the limiter's DC blocker would smear over later blocks.
Signal tone(std::size_t n, double amplitude)
{
    Signal s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amplitude * std::sin(2 * 3.141592653589793 * 1000 * double(i) / 48000);
    return s;
}

Signal impulse(std::size_t n, std::size_t at, double height)
{
    Signal s(n, 0.0);
    s[at] = height;
    return s;
}

const double kLimiterGain = std::pow(10.0, 0.05 * -0.1); // 0.98855

// --- lookahead limiter ---------------------------------------------------------------------

struct LimiterRig : Rig<LookaheadLimiter> {
    explicit LimiterRig(double rate, Index blockSize = 64) : Rig(rate, blockSize)
    {
        p.receiveSettings(*outputSettings("m[4]", 0));
    }
    // Silence until the gain is back at 1 and both smoothing stages have settled on it.
    void settle() { run({Signal(8192, 0.0), Signal(8192, 0.0)}, 4); }
};

// The four outputs of block k of a fast path (`a`) and the general path (`e`): the same bits, or
// NaN in both (a NaN's payload is not part of the result).
::testing::AssertionResult sameBits(const std::vector<Signal>& a, const std::vector<Signal>& e, std::size_t k)
{
    for (int ch = 0; ch < 4; ++ch)
        for (std::size_t i = 0; i < a[ch].size(); ++i)
            if (std::memcmp(&a[ch][i], &e[ch][i], sizeof(double)) != 0 && !(std::isnan(a[ch][i]) && std::isnan(e[ch][i])))
                return ::testing::AssertionFailure()
                       << "block " << k << " output " << ch << " sample " << i << ": " << a[ch][i] << " vs " << e[ch][i];
    return ::testing::AssertionSuccess();
}

TEST(LookaheadLimiter, TheBuiltInListConvertsAtTheRateAndAgainWhenTheRateChanges)
{
    struct Case {
        double rate;
        double lookahead, c, r;
    };
    // c = exp(-ln 1000 / (1 ms)), r = 1 / exp(-ln 1000 / (15 ms)), lookahead 1 ms.
    const Case cases[] = {{44100, 44.1, 0.85501, 1.010497}, {96000, 96, std::exp(-6.9077552789821 / 96),
                                                             1 / std::exp(-6.9077552789821 / 1440)}};
    LimiterRig rig(44100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // No new list after the rate change: the times stay milliseconds.
        rig.p.prepareToProcess(c.rate, 64, false);
        for (const auto& ch : rig.p.channels) {
            EXPECT_NEAR(ch.outputGain, 0.98855, 1e-5);
            EXPECT_DOUBLE_EQ(ch.threshold, 1.0);
            EXPECT_NEAR(ch.lookahead, c.lookahead, 1e-9);
            EXPECT_NEAR(ch.c, c.c, 1e-5);
            EXPECT_NEAR(ch.r, c.r, 1e-6);
            EXPECT_EQ(ch.link, 0);
        }
        EXPECT_NEAR(rig.p.delaySamples(), c.lookahead, 1e-9);
    }
}

TEST(LookaheadLimiter, AFourfoldPeakHoldsTheGainAQuarterForTheLookaheadThenReleases)
{
    LimiterRig rig(44100);
    rig.settle();
    const std::size_t n = 256, at = 10;
    const auto out = rig.run({impulse(n, at, 4.0), impulse(n, at, 4.0)}, 4);
    for (int ch = 2; ch <= 3; ++ch) {
        EXPECT_DOUBLE_EQ(out[ch][at], 1.0);
        for (std::size_t k = 1; k <= 45; ++k)
            ASSERT_DOUBLE_EQ(out[ch][at + k], 0.25) << "sample +" << k;
        EXPECT_NEAR(out[ch][at + 46] / out[ch][at + 45], 1.010497, 1e-6);
        EXPECT_NEAR(out[ch][at + 47] / out[ch][at + 46], 1.010497, 1e-6);
    }
    // The peak leaves the lookahead split 0.9 / 0.1 over +44 and +45 (the next input sample is
    // the DC blocker's small tail), under the threshold.
    for (int ch = 0; ch <= 1; ++ch) {
        for (std::size_t k = 0; k < at + 44; ++k)
            ASSERT_NEAR(out[ch][k], 0.0, 1e-12) << k;
        EXPECT_GT(out[ch][at + 44], 0.8);
        EXPECT_LE(std::fabs(out[ch][at + 44]), 0.98855);
        const double tail = 4.0 * (0.9997 - 1.0);
        EXPECT_NEAR(out[ch][at + 45] / out[ch][at + 44], (0.4 + 0.9 * tail) / 3.6, 2e-3);
    }
}

TEST(LookaheadLimiter, LinkDecidesWhetherAOneSidedPeakLowersBothGains)
{
    for (double link : {0.0, 1.0}) {
        SCOPED_TRACE(link);
        LimiterRig rig(44100);
        rig.p.receiveSettings(list{0, -0.1, 1, 0, 1, 15, link});
        rig.settle();
        const auto out = rig.run({impulse(64, 5, 2.0), Signal(64, 0.0)}, 4);
        EXPECT_NEAR(out[2][6], 0.5, 1e-3);
        EXPECT_NEAR(out[3][6], link == 1 ? 0.5 : 1.0, 1e-3);
    }
}

TEST(LookaheadLimiter, BothSwitchPositionsHaveTheLookaheadDelay)
{
    // A small impulse, below the threshold: limited or not it comes out at the same sample.
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        const double D = rate * 0.001;
        for (double on : {1.0, 0.0}) {
            SCOPED_TRACE(::testing::Message() << rate << " Limiter " << on);
            LimiterRig rig(rate);
            rig.p.setRampTarget(on);
            rig.settle();
            const auto out = rig.run({impulse(512, 20, 0.1), impulse(512, 20, 0.1)}, 4);
            const std::size_t whole = std::size_t(std::floor(D));
            const double f = D - double(whole);
            EXPECT_NEAR(out[0][20 + whole], 0.1 * 0.98855 * (1 - f), 2e-4);
            for (std::size_t k = 0; k < 20 + whole; ++k)
                ASSERT_NEAR(out[0][k], 0.0, 1e-12) << k;
        }
    }
}

TEST(LookaheadLimiter, TheSwitchRampsOver30msAndReversesFromWhereItStands)
{
    CrossfadeRamp ramp(30, true);
    ramp.reset(1.0);
    Signal g(4000);
    ramp.setTarget(0, 100, 0, 44100); // "Limiter" 0 at sample 100
    ramp.fill(g.data(), 1000, 0);
    EXPECT_EQ(g[99], 1.0);
    EXPECT_EQ(g[100], 1.0);
    EXPECT_NEAR(g[100 + 661], 1.0 - 661.0 / 1323, 1e-12);
    // Back to 1 at sample 1000, from where the ramp is; the rest of the way takes 30 ms again.
    const double reached = 1.0 - 900.0 / 1323;
    ramp.setTarget(1, 1000, 1000, 44100);
    ramp.fill(g.data() + 1000, 3000, 1000);
    EXPECT_NEAR(g[1000], reached, 1e-12);
    EXPECT_NEAR(g[1000 + 1323 / 2], reached + (1 - reached) * (661.0 / 1323), 1e-9);
    EXPECT_EQ(g[1000 + 1323], 1.0);
    EXPECT_EQ(ramp.pending(), 0u);
    // Through the limiter: off after 1323 samples, the output is the delayed input times the gain.
    LimiterRig rig(44100, 1323);
    rig.settle();
    rig.p.setRampTarget(0);
    rig.run({Signal(1323, 0.0), Signal(1323, 0.0)}, 4);
    const auto out = rig.run({Signal(2000, 3.0), Signal(2000, 3.0)}, 4);
    EXPECT_NEAR(out[0][1000], 3.0 * 0.98855, 1e-4); // unlimited: above the threshold
}

// A whole lookahead (48 samples at 48 kHz, 96 at 96 kHz) runs the lines and gain computers in one
// loop; it must give the bits of the general path over blocks shorter and longer than the delay,
// while limiting, while the switch ramps, across a non-finite input and across the rings' end.
TEST(LookaheadLimiter, TheWholeDelayLoopGivesTheBitsOfTheGeneralPath)
{
    for (double rate : {48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        LimiterRig fused(rate, 512), general(rate, 512);
        general.p.wholeDelayPath = false;
        fused.p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.5});
        general.p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.5});
        std::uint32_t seed = 7;
        double lowest = 1;
        // Blocks that end a few samples past the delay too (the loop's detectors run a few samples
        // ahead of its gains). Then enough blocks of an odd length that the rings wrap inside a block.
        std::vector<Index> blocks = {1, 3, 47, 48, 49, 512, 2, 95, 96, 97, 300, 5, 512, 64, 50, 51, 52, 53, 98, 100, 101};
        blocks.insert(blocks.end(), 40, 509);
        for (std::size_t k = 0; k < std::size(blocks); ++k) {
            const std::size_t n = std::size_t(blocks[k]);
            Signal l(n), r(n);
            for (std::size_t i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                l[i] = (k % 3 == 1 ? 3.0 : 0.3) * (double(seed >> 8) / double(1u << 24) - 0.5);
                r[i] = (k % 2 == 1 ? 2.0 : 0.2) * std::sin(0.05 * double(i)) + 0.1;
            }
            if (k == 6)
                l[1] = std::numeric_limits<double>::infinity();
            if (k == 4) {
                fused.p.setRampTarget(0);
                general.p.setRampTarget(0);
            }
            if (k == 9) {
                fused.p.setRampTarget(1);
                general.p.setRampTarget(1);
            }
            const auto a = fused.run({l, r}, 4);
            const auto b = general.run({l, r}, 4);
            for (std::size_t i = 0; i < n; ++i)
                lowest = std::min({lowest, a[2][i], a[3][i]});
            for (int ch = 0; ch < 4; ++ch)
                for (std::size_t i = 0; i < n; ++i)
                    ASSERT_TRUE(a[ch][i] == b[ch][i] || (std::isnan(a[ch][i]) && std::isnan(b[ch][i])))
                        << "block " << k << " output " << ch << " sample " << i << ": " << a[ch][i] << " vs "
                        << b[ch][i];
        }
        for (std::size_t c = 0; c < 2; ++c) {
            EXPECT_EQ(fused.p.channels[c].p, general.p.channels[c].p);
            EXPECT_EQ(fused.p.channels[c].G, general.p.channels[c].G);
        }
        EXPECT_LT(lowest, 0.5); // it did limit
    }
}

// With the switch settled the whole-delay loop gives the crossfaded output itself. At either
// position, and with the output written over the input, it must give the general path's bits, also
// where an infinite input leaves the side weighted 0 NaN (0 x NaN is NaN, not 0).
TEST(LookaheadLimiter, WithTheSwitchSettledTheWholeDelayLoopGivesTheBitsOfTheGeneralPath)
{
    struct Case {
        double limiter;
        bool inPlace;
    };
    const Case cases[] = {{1, false}, {0, false}, {1, true}, {0, true}};
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Limiter " << c.limiter << (c.inPlace ? " in place" : ""));
        LimiterRig fused(48000, 512), general(48000, 512);
        general.p.wholeDelayPath = false;
        for (LimiterRig* rig : {&fused, &general}) {
            rig->p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.5});
            rig->p.setRampTarget(c.limiter);
            rig->settle();
        }
        ASSERT_EQ(fused.p.ramp.pending(), 0u);
        std::uint32_t seed = 3;
        int nonFinite = 0;
        double lowest = 1;
        const Index blocks[] = {512, 509, 7, 100, 47, 48, 49, 512, 300, 2, 512};
        for (std::size_t k = 0; k < std::size(blocks); ++k) {
            const std::size_t n = std::size_t(blocks[k]);
            Signal l(n), r(n);
            for (std::size_t i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                l[i] = 2.0 * (double(seed >> 8) / double(1u << 24) - 0.5);
                r[i] = 0.8 * std::sin(0.07 * double(i));
            }
            if (k == 1)
                l[5] = inf;
            if (k == 3)
                r[60] = -inf;
            const auto b = general.run({l, r}, 4);
            std::vector<Signal> a;
            if (c.inPlace) {
                a = {l, r, Signal(n, -99.0), Signal(n, -99.0)};
                const double* in[2] = {a[0].data(), a[1].data()};
                double* out[4] = {a[0].data(), a[1].data(), a[2].data(), a[3].data()};
                fused.p.process(in, 2, out, 4, Index(n));
            } else {
                a = fused.run({l, r}, 4);
            }
            for (int ch = 0; ch < 4; ++ch)
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(a[ch][i] == b[ch][i] || (std::isnan(a[ch][i]) && std::isnan(b[ch][i])))
                        << "block " << k << " output " << ch << " sample " << i << ": " << a[ch][i] << " vs "
                        << b[ch][i];
                    nonFinite += ch < 2 && !std::isfinite(b[ch][i]) ? 1 : 0;
                    lowest = ch >= 2 ? std::min(lowest, b[ch][i]) : lowest;
                }
        }
        EXPECT_GT(nonFinite, 0); // the infinities reached the output
        EXPECT_LT(lowest, 0.5);  // it did limit
    }
}

// The whole-delay loop works out a sample's gain to the threshold only where some detector nearby
// exceeds the threshold. A quiet signal with one overload per block, at every position of the
// block in turn, on either channel, must still give the general path's bits.
TEST(LookaheadLimiter, AnOverloadAtAnyPositionGivesTheBitsOfTheGeneralPath)
{
    const std::size_t n = 512;
    LimiterRig fused(48000, Index(n)), general(48000, Index(n));
    general.p.wholeDelayPath = false;
    for (LimiterRig* rig : {&fused, &general})
        rig->p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.0}); // threshold 0.5, channels unlinked
    std::uint32_t seed = 11;
    int limitedBlocks = 0;
    for (std::size_t k = 0; k < n; ++k) {
        Signal l(n), r(n);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = 0.2 * (double(seed >> 8) / double(1u << 24) - 0.5);
            r[i] = 0.1 * std::sin(0.03 * double(i + k * n));
        }
        const std::size_t at = (k * 7) % n; // 7 and 512 share no factor: every position
        (k % 2 == 0 ? l : r)[at] = k % 4 < 2 ? 0.9 : -0.9;
        const auto a = fused.run({l, r}, 4);
        const auto b = general.run({l, r}, 4);
        for (int ch = 0; ch < 4; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(a[ch][i] == b[ch][i]) << "block " << k << " (overload at " << at << ") output " << ch
                                                  << " sample " << i << ": " << a[ch][i] << " vs " << b[ch][i];
        const double lowest = *std::min_element(a[k % 2 == 0 ? 2 : 3].begin(), a[k % 2 == 0 ? 2 : 3].end());
        limitedBlocks += lowest < 0.6 ? 1 : 0;
    }
    // Each overload lowered its channel's gain (within the block, or early in the next for one
    // near the block's end).
    EXPECT_GT(limitedBlocks, int(n) * 9 / 10);
}

// Below the threshold, with the gain back at its ceiling and both smoothing stages settled, the
// whole-delay loop skips the gain computers' recursion chunk by chunk. Quiet stretches long enough
// to settle, broken by an overload at a different position each time (inside a chunk, at its
// edges, in the first and last samples, on either channel), in blocks of several lengths and while
// the switch ramps, must give the general path's bits; and the loop must have held still before and
// after the overloads.
TEST(LookaheadLimiter, HoldingStillBelowTheThresholdGivesTheBitsOfTheGeneralPath)
{
    LimiterRig fused(48000, 512), general(48000, 512);
    general.p.wholeDelayPath = false;
    for (LimiterRig* rig : {&fused, &general}) {
        rig->p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.5}); // threshold 0.5
        rig->settle();
    }
    std::uint32_t seed = 5;
    const std::size_t blocks[] = {512, 509, 31, 32, 33, 100, 512, 64, 65};
    const std::size_t overloadAt[] = {0, 31, 32, 33, 63, 64, 200, 499, 508};
    int overloads = 0, limited = 0;
    std::uint64_t stillBefore = 0;
    std::size_t quiet = 0; // samples since the last overload: 3000 let the smoothing settle again
    for (std::size_t k = 0; overloads < 2 * int(std::size(overloadAt)); ++k) {
        const std::size_t n = blocks[k % std::size(blocks)];
        Signal l(n), r(n);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = 0.3 * (double(seed >> 8) / double(1u << 24) - 0.5);
            r[i] = 0.2 * std::sin(0.03 * double(i + 7 * k));
        }
        quiet += n;
        if (quiet >= 3000) {
            const std::size_t at = overloadAt[std::size_t(overloads) % std::size(overloadAt)] % n;
            (overloads % 2 == 0 ? l : r)[at] = overloads % 4 < 2 ? 0.95 : -0.95;
            if (overloads == 0)
                stillBefore = fused.p.stillChunks;
            ++overloads;
            quiet = 0;
        }
        if (k == 40 || k == 46)
            for (LimiterRig* rig : {&fused, &general})
                rig->p.setRampTarget(k == 40 ? 0.0 : 1.0);
        const auto a = fused.run({l, r}, 4);
        const auto b = general.run({l, r}, 4);
        for (int ch = 0; ch < 4; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(a[ch][i] == b[ch][i]) << "block " << k << " output " << ch << " sample " << i << ": "
                                                  << a[ch][i] << " vs " << b[ch][i];
        const double lowest = std::min(*std::min_element(a[2].begin(), a[2].end()),
                                       *std::min_element(a[3].begin(), a[3].end()));
        limited += lowest < 0.6 ? 1 : 0;
    }
    EXPECT_GE(limited, overloads);                     // each overload lowered a gain
    // Settled, the loop held still (counted in samples: 3200 and 16000 are 100 and 500 chunks of
    // 32), and again between the overloads.
    EXPECT_GT(stillBefore * LookaheadLimiter::kChunk, 3200u);
    EXPECT_GT((fused.p.stillChunks - stillBefore) * LookaheadLimiter::kChunk, 16000u);
    for (std::size_t c = 0; c < 2; ++c) {
        EXPECT_EQ(fused.p.channels[c].hold, general.p.channels[c].hold);
        EXPECT_EQ(fused.p.channels[c].u, general.p.channels[c].u);
    }
}

// The whole-delay loop copies each chunk into the rings, also a chunk whose positions wrap at the
// rings' end. A longer lookahead later reads far back into them: switching between 1 ms and 90 ms
// over blocks of an odd length (so that the wrap falls anywhere in a chunk), the whole-delay loop
// must give the general path's bits, and must have run for both lookaheads.
TEST(LookaheadLimiter, ALongerLookaheadReadsTheRingsAsTheGeneralPathWroteThem)
{
    LimiterRig fused(48000, 512), general(48000, 512);
    general.p.wholeDelayPath = false;
    for (LimiterRig* rig : {&fused, &general}) {
        rig->p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.5});
        rig->settle();
    }
    std::uint32_t seed = 13;
    std::uint64_t stillAt[2] = {0, 0}; // still chunks counted at each lookahead
    for (std::size_t k = 0; k < 80; ++k) {
        const std::size_t n = k % 9 == 8 ? 64 : 509;
        const int longer = int(k / 5 % 2);
        if (k % 5 == 0)
            for (LimiterRig* rig : {&fused, &general})
                rig->p.receiveSettings(list{0, -0.1, longer ? 90.0 : 1.0});
        Signal l(n), r(n);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            l[i] = 0.3 * (double(seed >> 8) / double(1u << 24) - 0.5);
            r[i] = 0.2 * std::sin(0.01 * double(i + 509 * k));
        }
        const std::uint64_t before = fused.p.stillChunks;
        const auto a = fused.run({l, r}, 4);
        const auto e = general.run({l, r}, 4);
        stillAt[longer] += fused.p.stillChunks - before;
        for (int ch = 0; ch < 4; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_TRUE(std::memcmp(&a[ch][i], &e[ch][i], sizeof(double)) == 0)
                    << "block " << k << " output " << ch << " sample " << i << ": " << a[ch][i] << " vs " << e[ch][i];
    }
    EXPECT_GT(stillAt[0], 100u);
    EXPECT_GT(stillAt[1], 100u);
}

// The whole-delay loop finds a chunk's overloads from its largest detector. Thresholds that no
// list gives (below 0, NaN) and those at the ends (0, infinite), set on the channels directly, must
// still give the general path's bits, through gains that turn negative or NaN.
TEST(LookaheadLimiter, ThresholdsAtAndBeyondTheEndsGiveTheBitsOfTheGeneralPath)
{
    const double thresholds[] = {0.0, -0.5, -0.0, std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity()};
    const Index lengths[] = {512, 509, 31, 33, 100, 64, 1, 47, 48, 49};
    for (double threshold : thresholds) {
        SCOPED_TRACE(threshold);
        LimiterRig fused(48000, 512), general(48000, 512);
        general.p.wholeDelayPath = false;
        for (LimiterRig* rig : {&fused, &general}) {
            rig->p.receiveSettings(list{0, -0.1, 1, -6, 1, 15, 0.5});
            rig->settle();
            for (LookaheadLimiter::Channel& ch : rig->p.channels)
                ch.threshold = threshold;
        }
        std::uint32_t seed = 21;
        for (std::size_t k = 0; k < 3 * std::size(lengths); ++k) {
            const std::size_t n = std::size_t(lengths[k % std::size(lengths)]);
            Signal l(n), r(n);
            for (std::size_t i = 0; i < n; ++i) {
                seed = seed * 1664525u + 1013904223u;
                l[i] = 0.6 * (double(seed >> 8) / double(1u << 24) - 0.5);
                r[i] = (k % 4 == 1 ? 0.0 : 0.3) * std::sin(0.02 * double(i));
            }
            const auto a = fused.run({l, r}, 4);
            const auto e = general.run({l, r}, 4);
            ASSERT_TRUE(sameBits(a, e, k));
        }
    }
}

// With the switch settled at 1, the whole-delay loop gives a chunk that held still its limited
// samples times the output gain, without the dry path, where no read could change the output
// through it. The general path's bits must stay: over quiet noise in blocks of several lengths and
// across the rings' end; across exact silence from a fresh limiter (DC-blocked samples of 0); across
// inputs whose neighbours' differences overflow, at a threshold that never limits them; and at a
// gain held below 1 (a release that never lifts it) over the smallest inputs, whose limited samples
// round to zeros of either sign (compared bit for bit, so -0 is not +0). Each phase either left out the dry path somewhere or nowhere.
TEST(LookaheadLimiter, LeavingOutTheDryPathGivesTheBitsOfTheGeneralPath)
{
    struct Phase {
        const char* name;
        int blocks;
        double (*input)(std::size_t i, int channel, double noise); // noise in [-0.5, 0.5)
        bool leftOut; // whether some chunk left out the dry path
        // The DC blockers start the phase from a state near 0, so that their outputs can be tiny:
        // the input two of the smallest steps below the one before (at that size the blocker
        // passes the differences as they are, and a DC-blocked sample of a different sign than
        // its input is what shows a wrong zero's sign).
        bool tinyDc = false;
    };
    struct Case {
        const char* name;
        list settings;
        std::vector<Phase> phases;
    };
    const auto quiet = [](std::size_t, int channel, double r) { return channel == 0 ? 0.3 * r : 0.2 * r + 0.01; };
    const Case cases[] = {
        {"threshold 0.5",
         list{0, -0.1, 1, -6, 1, 15, 0.5},
         {{"silence", 3, [](std::size_t, int, double) { return 0.0; }, false},
          {"quiet noise", 40, quiet, true}}},
        {"threshold infinite",
         list{0, -0.1, 1, 7000, 1, 15, 0.5},
         {{"quiet noise", 4, quiet, true},
          {"overflowing differences", 2,
           [](std::size_t i, int, double r) { return i % 16 == 5 ? 1e308 : i % 16 == 6 ? -1e308 : 0.3 * r; }, false},
          {"quiet noise again", 4, quiet, true}}},
        {"a gain held below 1", // from its initial 0 the release takes it to 0.001, never further
         list{0, -0.1, 1, -6, 1, 1e18, 0.5},
         {{"quiet noise", 5, quiet, true},
          {"the smallest inputs", 4,
           [](std::size_t, int, double r) { return std::floor(5 * r) * std::numeric_limits<double>::denorm_min(); },
           false, true}}},
    };
    const Index lengths[] = {512, 509, 31, 1, 47, 48, 49, 100, 33, 64, 65, 511};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LimiterRig fused(48000, 512), general(48000, 512);
        general.p.wholeDelayPath = false;
        for (LimiterRig* rig : {&fused, &general}) {
            rig->p.receiveSettings(c.settings);
            rig->p.setRampTarget(1);
            rig->settle();
        }
        std::uint32_t seed = 9;
        std::size_t k = 0;
        for (const Phase& phase : c.phases) {
            SCOPED_TRACE(phase.name);
            const std::uint64_t leftOutBefore = fused.p.cleanChunks, stillBefore = fused.p.stillChunks;
            if (phase.tinyDc)
                for (LimiterRig* rig : {&fused, &general})
                    for (LookaheadLimiter::Channel& ch : rig->p.channels) {
                        ch.x1 = 2 * std::numeric_limits<double>::denorm_min();
                        ch.y1 = 0;
                    }
            for (int b = 0; b < phase.blocks; ++b, ++k) {
                const std::size_t n = std::size_t(lengths[k % std::size(lengths)]);
                Signal l(n), r(n);
                for (std::size_t i = 0; i < n; ++i)
                    for (int ch = 0; ch < 2; ++ch) {
                        seed = seed * 1664525u + 1013904223u;
                        (ch == 0 ? l : r)[i] = phase.input(i, ch, double(seed >> 8) / double(1u << 24) - 0.5);
                    }
                const auto a = fused.run({l, r}, 4);
                const auto e = general.run({l, r}, 4);
                ASSERT_TRUE(sameBits(a, e, k));
            }
            EXPECT_GT(fused.p.stillChunks, stillBefore); // the gain computers held still
            if (phase.leftOut)
                EXPECT_GT(fused.p.cleanChunks, leftOutBefore);
            else
                EXPECT_EQ(fused.p.cleanChunks, leftOutBefore);
        }
        for (std::size_t ch = 0; ch < 2; ++ch)
            EXPECT_EQ(fused.p.channels[ch].G, general.p.channels[ch].G);
    }
}

TEST(LookaheadLimiter, SilentBeforeItsFirstList)
{
    Rig<LookaheadLimiter> rig(44100, 64);
    const auto out = rig.run({Signal(256, 0.5), Signal(256, 0.5)}, 4);
    for (int ch = 0; ch < 4; ++ch)
        for (double s : out[ch])
            ASSERT_EQ(s, 0.0);
}

// --- limiter activity -----------------------------------------------------------------------

TEST(LimiterLed, LightsWhileEitherGainIsBelowOneAndLimiterIsOn)
{
    struct Case {
        double limiter;
        double gainSum;
        double lit;
    };
    const Case cases[] = {{1, 2.0, 0}, {1, 1.9995, 1}, {1, 0.0, 1}, {0, 1.0, 0}, {0, 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.limiter << " " << c.gainSum);
        Rig<LimiterLed> rig(44100, 16);
        rig.p.setGateTargets(c.limiter);
        const auto out = rig.run({Signal(16, c.gainSum)}, 1);
        for (double s : out[0])
            ASSERT_EQ(s, c.lit);
    }
    // Off while limiting: dark from the next block on.
    Rig<LimiterLed> rig(44100, 16);
    rig.p.setGateTargets(1);
    EXPECT_EQ(rig.run({Signal(16, 1.5)}, 1)[0][15], 1.0);
    rig.p.setGateTargets(0);
    EXPECT_EQ(rig.run({Signal(16, 1.5)}, 1)[0][0], 0.0);
}

// The activity signal is 1 where gate2 (1 - 0.5 gate1 x) > 0 for the gain sum x. At either switch
// position, including the block where the gates change, over sums around 2, tiny and huge ones,
// subnormals, infinities and NaN, each through one input and as the sum of two, it must be that
// comparison's result.
TEST(LimiterLed, EverySumLightsAsTheGatedComparisonDecides)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double tiny = std::numeric_limits<double>::denorm_min();
    Signal sums = {2.0, std::nextafter(2.0, 0.0), std::nextafter(2.0, 4.0), 1.0, 0.0, -0.0, -1.0, 4.0, 1e300,
                   -1e300, tiny, -tiny, 3 * tiny, 0x1p-1022, 1.9995, inf, -inf, nan, 1.5, 2.5};
    const double gates[][2] = {{1, 1}, {0, 0}, {1, 0}, {0, 1}}; // the first set, then the second
    for (int sum = 0; sum < 2; ++sum)
        for (const auto& g : gates) {
            SCOPED_TRACE(::testing::Message() << "gates " << g[0] << " then " << g[1] << (sum ? ", a sum" : ""));
            Rig<LimiterLed> rig(48000, Index(sums.size()));
            rig.p.setGateTargets(g[0]);
            const auto check = [&](double gate) {
                Signal half(sums.size()), out(sums.size(), -1.0);
                for (std::size_t i = 0; i < sums.size(); ++i)
                    half[i] = sums[i] * 0.5; // the sum below is what the two inputs add to
                if (sum)
                    rig.p.processSum(half.data(), half.data(), out.data(), Index(sums.size()));
                else
                    out = rig.run({sums}, 1)[0];
                for (std::size_t i = 0; i < sums.size(); ++i) {
                    const double x = sum ? half[i] + half[i] : sums[i];
                    const double expected = gate * (1 - 0.5 * (gate * x)) > 0 ? 1.0 : 0.0;
                    ASSERT_EQ(out[i], expected) << "sum " << x;
                }
            };
            check(g[0]);
            rig.p.setGateTargets(g[1]);
            check(g[1]);
        }
}

// --- crossfeed ------------------------------------------------------------------------------

TEST(Crossfeed, AnImpulseCrossesLateLowPassedAndReturnsThroughTheFeedbackABlockLater)
{
    const Index n = 64;
    Rig<Crossfeed> rig(44100, n);
    rig.p.p_obj_24.processClockEvent(0, CrossfeedCore::kAttenStartup, false, 0);
    rig.p.p_obj_24.processClockEvent(0, CrossfeedCore::kFeedbackStartup, false, 0);
    // Muted until its list: the pair passes unchanged.
    const auto before = rig.run({Signal(n, 0.0), impulse(n, 0, 1.0)}, 2);
    EXPECT_EQ(before[1][0], 1.0);
    for (double s : before[0])
        ASSERT_EQ(s, 0.0);

    rig.p.eventoutlet_81_in1_list_set(*roomSettings("t[1]", 1));
    const auto out = rig.run({Signal(3 * n, 0.0), impulse(3 * n, 0, 1.0)}, 2);
    EXPECT_EQ(out[1][0], 1.0);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(out[0][k], 0.0);
    EXPECT_NEAR(out[0][3], 0.092325, 1e-6);
    for (int k = 4; k < 10; ++k)
        EXPECT_NEAR(out[0][k] / out[0][k - 1], 0.652185, 1e-6);
    for (Index k = 1; k < n + 6; ++k)
        ASSERT_EQ(out[1][k], 0.0) << k;
    EXPECT_NEAR(out[1][n + 6], 0.046162, 1e-6);

    // "Contour" 2 changes the gain only; [1] mutes, [0] resumes with the state it had.
    rig.p.eventoutlet_81_in1_list_set(*roomSettings("t[1]", 2));
    EXPECT_EQ(rig.p.p_obj_24.gain1, 0.668344);
    EXPECT_EQ(rig.p.p_obj_24.cutoff1, 3000);
    rig.p.eventoutlet_81_in1_list_set(list{1});
    EXPECT_EQ(rig.p.p_obj_24.muted, 1);
    EXPECT_EQ(rig.p.p_obj_24.gain2, 0.668344);
}

TEST(Crossfeed, TheDelayIsSeventyMicrosecondsRoundedAtEveryRate)
{
    struct Case {
        double rate;
        Index delay;
        std::uint64_t frames;
    };
    const Case cases[] = {{44100, 3, 8192}, {48000, 3, 8192}, {88200, 6, 16384}, {96000, 7, 16384}, {192000, 13, 32768}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        Rig<Crossfeed> rig(c.rate, 64);
        rig.p.p_obj_24.processClockEvent(0, CrossfeedCore::kAttenStartup, false, 0);
        rig.p.eventoutlet_81_in1_list_set(*roomSettings("t[1]", 1));
        const auto out = rig.run({impulse(64, 0, 1.0), Signal(64, 0.0)}, 2);
        for (Index k = 0; k < c.delay; ++k)
            ASSERT_EQ(out[1][k], 0.0);
        EXPECT_GT(out[1][c.delay], 0.0);
        EXPECT_EQ(rig.p.p_obj_24.delaytilde_27.buffer->getSize(), c.frames);
    }
}

// A whole delay of two samples or more (2 at 32 kHz, 3 at 48 kHz, 4 at 56 kHz, 7 at 96 kHz) runs the
// core and the sums in one loop, or in two passes where it is long; it must give the bits of the general path over blocks shorter and longer than the delay
// and than the last block (the feedback reads the previous block), across settings changes, a
// mute and a non-finite input, with and without the added pair, and across the rings' end.
TEST(Crossfeed, TheWholeDelayLoopGivesTheBitsOfTheGeneralPath)
{
    for (double rate : {32000.0, 48000.0, 56000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Rig<Crossfeed> fused(rate, 512), general(rate, 512);
        general.p.p_obj_24.wholeDelayPath = false;
        for (Rig<Crossfeed>* rig : {&fused, &general}) {
            rig->p.p_obj_24.processClockEvent(0, CrossfeedCore::kAttenStartup, false, 0);
            rig->p.p_obj_24.processClockEvent(0, CrossfeedCore::kFeedbackStartup, false, 0);
            rig->p.eventoutlet_81_in1_list_set(*roomSettings("t[1]", 1));
        }
        std::uint32_t seed = 11;
        double crossed = 0;
        std::vector<Index> blocks = {1, 2, 3, 4, 512, 7, 6, 8, 300, 5, 512, 64, 3, 100};
        // Then enough blocks of an odd length that the rings wrap inside a block.
        blocks.insert(blocks.end(), 40, 509);
        for (std::size_t k = 0; k < std::size(blocks); ++k) {
            const std::size_t n = std::size_t(blocks[k]);
            std::vector<Signal> in(4, Signal(n));
            for (Signal& s : in)
                for (double& x : s) {
                    seed = seed * 1664525u + 1013904223u;
                    x = double(seed >> 8) / double(1u << 24) - 0.5;
                }
            if (k == 9)
                in[1][2] = std::numeric_limits<double>::infinity();
            for (Rig<Crossfeed>* rig : {&fused, &general}) {
                if (k == 4)
                    rig->p.eventoutlet_81_in1_list_set(*roomSettings("t[1]", 2));
                if (k == 6)
                    rig->p.eventoutlet_81_in1_list_set(list{1});
                if (k == 7)
                    rig->p.eventoutlet_81_in1_list_set(list{0, 1500, 0.9});
            }
            std::vector<Signal> a(2, Signal(n)), b(2, Signal(n));
            if (k % 2 == 0) {
                // Added, in place on the added pair as the stage runs it.
                a = {in[2], in[3]};
                b = a;
                fused.p.processAdding(in[0].data(), in[1].data(), a[0].data(), a[1].data(), a[0].data(), a[1].data(),
                                      n);
                general.p.processAdding(in[0].data(), in[1].data(), b[0].data(), b[1].data(), b[0].data(),
                                        b[1].data(), n);
            } else {
                a = fused.run({in[0], in[1]}, 2);
                b = general.run({in[0], in[1]}, 2);
            }
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < n; ++i) {
                    ASSERT_TRUE(a[ch][i] == b[ch][i] || (std::isnan(a[ch][i]) && std::isnan(b[ch][i])))
                        << "block " << k << " output " << ch << " sample " << i << ": " << a[ch][i] << " vs "
                        << b[ch][i];
                    if (k < 9)
                        crossed = std::max(crossed, std::fabs(a[ch][i] - (in[ch][i] + (k % 2 == 0 ? in[ch + 2][i] : 0))));
                }
        }
        EXPECT_GT(crossed, 1e-3); // the core ran
        const CrossfeedCore& f = fused.p.p_obj_24;
        const CrossfeedCore& g = general.p.p_obj_24;
        EXPECT_EQ(f.write1, g.write1);
        EXPECT_EQ(f.write2, g.write2);
        EXPECT_EQ(f.lowPass1.y, g.lowPass1.y);
        EXPECT_EQ(f.lowPass2.y, g.lowPass2.y);
        EXPECT_EQ(f.samplesProcessed, g.samplesProcessed);
    }
}

// --- the stage ------------------------------------------------------------------------------

// A stage whose bands pass their input (output mode 1), with the built-in limiter list and the
// "EXT" list, whose chain stays muted as it starts: "EXT" passes its input.
struct StageRig : Rig<OutputStage> {
    explicit StageRig(double rate, Index blockSize = 64) : Rig(rate, blockSize)
    {
        for (double key : {111, 112, 113, 114, 115, 116, 211, 212, 213, 214, 215, 216})
            p.p_161_target_EQ_list_set(list{key, 1});
        p.eventoutlet_83_in1_list_set(*outputSettings("m[4]", 0));
        p.eventoutlet_87_in1_list_set(*outputSettings("m[3]", 0));
    }
    std::vector<Signal> runPair(const Signal& l, const Signal& r)
    {
        const Signal zero(l.size(), 0.0);
        return run({l, r, zero, zero}, 3);
    }
};

TEST(OutputStage, SilentUntilModeThenOnlyTheChosenBankRuns)
{
    StageRig rig(48000);
    rig.run({Signal(2048, 0.0), Signal(2048, 0.0), Signal(2048, 0.0), Signal(2048, 0.0)}, 3);
    auto out = rig.runPair(Signal(256, 0.1), Signal(256, 0.1));
    for (int ch = 0; ch < 2; ++ch)
        for (double s : out[ch])
            ASSERT_EQ(s, 0.0);

    struct Case {
        double mode;
        bool musicRuns, movieRuns;
    };
    const Case cases[] = {{0, true, false}, {1, false, true}, {0.5, false, false}, {0, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        rig.p.setBankMutes(c.mode != 0 ? 1 : 0, 1 - c.mode != 0 ? 1 : 0);
        const auto music = rig.p.music.samplesProcessed;
        const auto movie = rig.p.movie.samplesProcessed;
        out = rig.runPair(tone(480, 0.1), tone(480, 0.1));
        EXPECT_EQ(rig.p.music.samplesProcessed != music, c.musicRuns);
        EXPECT_EQ(rig.p.movie.samplesProcessed != movie, c.movieRuns);
        double peak = 0;
        for (std::size_t i = 96; i < 480; ++i) // past the lookahead
            peak = std::max(peak, std::fabs(out[0][i]));
        if (c.musicRuns || c.movieRuns)
            EXPECT_NEAR(peak, 0.1 * kLimiterGain, 1e-3);
        else
            EXPECT_LT(peak, 1e-4); // what the DC blocker still lets out of the last block
    }
    // Both unmuted by the toggle: their outputs add.
    rig.p.processNumMessage(StringHasher::hash32("valin"), StringHasher::hash32("POST/toggle_obj-19"), 0, 0);
    rig.p.p_161_target_EQ_list_set(list{116, 1});
    EXPECT_EQ(rig.p.music.muted, 0);
    EXPECT_EQ(rig.p.movie.muted, 0);
}

TEST(OutputStage, AMutedBankKeepsItsFilterMemoryAndResumesFromIt)
{
    StageRig rig(48000);
    // Real filters in "MOVIE" "EQ": a peak that rings.
    rig.p.p_161_target_EQ_list_set(list{216, 2, 1, 4, 1000, 12, 4, 4, 1000, 12, 4});
    rig.p.setBankMutes(1, 0);
    rig.runPair(impulse(64, 0, 0.5), impulse(64, 0, 0.5));
    const auto& f = static_cast<EqBand&>(rig.p.movie.band(0)).filter1.biquad;
    const double y1 = f.y1, y2 = f.y2;
    ASSERT_NE(y1, 0.0);
    rig.p.setBankMutes(0, 1);
    rig.runPair(Signal(640, 0.2), Signal(640, 0.2));
    EXPECT_EQ(f.y1, y1);
    EXPECT_EQ(f.y2, y2);
}

TEST(OutputStage, TrimMultipliesFirstThenVolumeThenTheLimiterDelays)
{
    // "Limiter" off, so the gains show unlimited; 48 kHz: the delay is 48 whole samples.
    struct Case {
        double volumeDb;
        double gain;
    };
    const Case cases[] = {{0, 1.0}, {18, 7.943282}, {-18, 0.125893}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volumeDb);
        StageRig rig(48000);
        rig.p.setBankMutes(0, 1);
        rig.p.setLimiterSwitch(0);
        rig.p.eventoutlet_82_in1_list_set(*outputSettings("m[5]", 0));
        rig.p.setVolumeGains(std::pow(10.0, 0.05 * c.volumeDb));
        EXPECT_NEAR(rig.p.volumeGains[0], c.gain, 1e-6);
        rig.run({Signal(4096, 0.0), Signal(4096, 0.0), Signal(4096, 0.0), Signal(4096, 0.0)}, 3);
        const auto out = rig.runPair(impulse(128, 10, 0.01), impulse(128, 10, -0.01));
        const double expected = 0.01 * 2.137962 * std::pow(10.0, 0.05 * c.volumeDb) * kLimiterGain;
        EXPECT_NEAR(out[0][58], expected, 1e-6 * expected);
        EXPECT_NEAR(out[1][58], -expected, 1e-6 * expected);
        EXPECT_EQ(out[0][57], 0.0);
    }
    // [0.5, 3] sets both trims to 0.5; an empty list silences.
    StageRig rig(48000);
    rig.p.eventoutlet_82_in1_list_set(list{0.5, 3});
    EXPECT_EQ(rig.p.trimGains[0], 0.5);
    EXPECT_EQ(rig.p.trimGains[1], 0.5);
    rig.p.eventoutlet_82_in1_list_set(list{});
    EXPECT_EQ(rig.p.trimGains[0], 0.0);
}

TEST(OutputStage, TheSecondPairReachesTheOutputOnlyWithItsCrossfeed)
{
    StageRig rig(48000);
    rig.p.setBankMutes(0, 1);
    rig.p.setLimiterSwitch(0);
    rig.p.eventoutlet_82_in1_list_set(list{1});
    rig.p.p_obj_9.eventoutlet_81_in1_list_set(*roomSettings("t[1]", 1));
    rig.p.p_obj_9.p_obj_24.processClockEvent(0, CrossfeedCore::kAttenStartup, false, 0);
    rig.p.p_obj_9.p_obj_24.processClockEvent(0, CrossfeedCore::kFeedbackStartup, false, 0);
    rig.run({Signal(4096, 0.0), Signal(4096, 0.0), Signal(4096, 0.0), Signal(4096, 0.0)}, 3);
    const Signal zero(128, 0.0);
    const auto out = rig.run({zero, zero, zero, impulse(128, 0, 0.01)}, 3);
    EXPECT_NEAR(out[1][48], 0.01 * kLimiterGain, 1e-12); // the right input itself
    for (Index k = 0; k < 48 + 3; ++k)
        ASSERT_EQ(out[0][k], 0.0) << k;
    // Crossed 70 microseconds (3 samples) later: gain x attenuation x the low-pass at 3000 Hz.
    const double c = 1 - std::exp(-2 * 3.141592653589793 * 3000 / 48000);
    EXPECT_NEAR(out[0][48 + 3], 0.01 * kLimiterGain * 0.530884 * 0.5 * c, 1e-12);
}

// The store's band lists, applied through the stage's receive "EQ".
void sendStoreBandLists(OutputStage& stage)
{
    PRTSubpatcher_12558 store;
    store.initialize();
    for (SettingsSlot& slot : store.slots)
        for (Index box = 0; box < slot.numBoxes(); ++box)
            slot.boxes[box] = builtInSettings(slot, box);
    store.prepareToProcess(stage.sampleRate, 64, false);
    struct Relay : SettingsOutlets {
        OutputStage& s;
        explicit Relay(OutputStage& stage) : s(stage) {}
        void eventoutlet_75_in1_list_set(const list&) override {}
        void eventoutlet_76_in1_list_set(const list&) override {}
        void eventoutlet_77_in1_list_set(const list&) override {}
        void eventoutlet_78_in1_list_set(const list&) override {}
        void eventoutlet_79_in1_list_set(const list&) override {}
        void eventoutlet_80_in1_list_set(const list&) override {}
        void eventoutlet_81_in1_list_set(const list&) override {}
        void eventoutlet_82_in1_list_set(const list&) override {}
        void eventoutlet_83_in1_list_set(const list&) override {}
        void eventoutlet_87_in1_list_set(const list&) override {}
        void p_161_target_EQ_list_set(const list& l) override { s.p_161_target_EQ_list_set(l); }
    } relay(stage);
    store.outlets = &relay;
    store.applyModeValue(0);
}

std::vector<BiquadCoefficients> bankCoefficients(EqBank& bank)
{
    std::vector<BiquadCoefficients> k;
    for (std::size_t b = 0; b < EqBank::kNumBands; ++b) {
        EqBandBase& band = bank.band(b);
        if (auto* two = dynamic_cast<EqBand*>(&band)) {
            k.push_back(two->filter1.coefficients());
            k.push_back(two->filter2.coefficients());
        } else {
            k.push_back(static_cast<EqBandSingle&>(band).filter1.coefficients());
        }
    }
    return k;
}

// The store sends its constant lists once: a host rate change alone must redesign every filter.
TEST(OutputStage, ARateChangeRedesignsTheBandsTheStoreSet)
{
    Rig<OutputStage> moved(44100, 64);
    sendStoreBandLists(moved.p);
    const auto at44 = bankCoefficients(moved.p.music);
    moved.p.prepareToProcess(96000, 64, false);
    Rig<OutputStage> fresh(96000, 64);
    sendStoreBandLists(fresh.p);
    const std::pair<EqBank*, EqBank*> banks[] = {{&moved.p.music, &fresh.p.music}, {&moved.p.movie, &fresh.p.movie}};
    for (const auto& [bank, other] : banks) {
        const auto a = bankCoefficients(*bank), b = bankCoefficients(*other);
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_TRUE(a[i] == b[i]) << "filter " << i;
    }
    EXPECT_FALSE(at44[0] == bankCoefficients(moved.p.music)[0]);
    EXPECT_TRUE(moved.p.ext.eq.filter1.coefficients() == fresh.p.ext.eq.filter1.coefficients());
}

TEST(OutputStage, BuffersOnlyGrowAndAnEmptyBlockRunsEveryChild)
{
    Rig<OutputStage> rig(44100, 256);
    rig.p.prepareToProcess(44100, 512, false);
    EXPECT_EQ(rig.p.getMaxBlockSize(), 512u);
    rig.p.prepareToProcess(44100, 128, false);
    const auto outs = rig.run({Signal(512, 0.0), Signal(512, 0.0), Signal(512, 0.0), Signal(512, 0.0)}, 3);
    EXPECT_EQ(outs[0].size(), 512u);
    const auto led = rig.p.led.samplesProcessed;
    rig.p.process(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(rig.p.led.samplesProcessed, led);
    EXPECT_EQ(rig.p.relayOut.blockSize, 0u);
}

} // namespace
} // namespace PRT::patch
