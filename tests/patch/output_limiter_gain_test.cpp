// The limiter's gain computers make their choices by selection, not by branches, and the two
// channels run in the lanes of one vector. Their gains must be those of the plain recursion with
// its branches, bit for bit, through overloads, holds, releases, silence (a detector of 0) and a
// non-finite input, on both of the limiter's paths.

#include "output/LookaheadLimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace PRT::patch {
namespace {

// One channel of the plain recursion: DC blocker state and gain computer.
struct PlainChannel {
    double x1 = 0, y1 = 0, G = 0, v = 0, u = 0, hold = 0;
};

// The limiter's gain outputs for one block as the plain recursion gives them.
void plainBlock(const LookaheadLimiter& lim, PlainChannel (&s)[2], const double* inL, const double* inR, double* gL,
                double* gR, std::size_t n)
{
    const double* in[2] = {inL, inR};
    double* gain[2] = {gL, gR};
    for (std::size_t i = 0; i < n; ++i) {
        double a[2];
        for (int k = 0; k < 2; ++k) {
            const double y = (in[k][i] - s[k].x1) + LookaheadLimiter::kDcPole * s[k].y1;
            s[k].x1 = in[k][i];
            s[k].y1 = y;
            a[k] = std::fabs(y);
        }
        const double m = std::max(a[0], a[1]);
        for (int k = 0; k < 2; ++k) {
            const LookaheadLimiter::Channel& ch = lim.channels[std::size_t(k)];
            PlainChannel& c = s[k];
            const double d = a[k] + ch.link * (m - a[k]);
            const double c8 = std::pow(ch.c, 0.125);
            gain[k][i] = c.G;
            c.v = (c.v - c.G) * ch.c + c.G;
            c.u = (c.u - c.v) * c8 + c.v;
            if (d * c.G > ch.threshold) {
                c.hold = 0;
                c.G = d != 0 ? ch.threshold / d : 0.0;
            } else {
                c.hold += 1;
                if (c.hold > ch.lookahead)
                    c.G = std::max(c.G, 0.001) * ch.r;
            }
            c.G = std::min(c.G, 1.0);
        }
    }
    for (PlainChannel& c : s) {
        if (!std::isfinite(c.G + c.v + c.u))
            c.G = c.v = c.u = 0;
        c.x1 = std::isfinite(c.x1) ? c.x1 : 0.0;
        c.y1 = std::isfinite(c.y1) ? c.y1 : 0.0;
    }
}

TEST(LookaheadLimiter, TheGainComputersGiveThePlainRecursionsGains)
{
    for (const bool whole : {true, false}) {
        SCOPED_TRACE(whole ? "whole delay" : "general path");
        LookaheadLimiter lim;
        lim.initialize();
        lim.prepareToProcess(48000, 512, false);
        lim.wholeDelayPath = whole;
        PlainChannel plain[2];
        std::uint32_t seed = 3;
        double lowest = 1, released = 0;
        // Silence first (a detector of exactly 0), then loud and quiet blocks, links 0 to 1.
        const std::size_t blocks[] = {64, 47, 512, 1, 48, 49, 300, 512, 512, 7, 512, 200};
        for (std::size_t k = 0; k < std::size(blocks); ++k) {
            if (k == 1 || k == 6 || k == 9)
                lim.receiveSettings(list{0, -0.1, 1, -6, 1, 15, k == 1 ? 0.0 : k == 6 ? 0.5 : 1.0});
            const std::size_t n = blocks[k];
            std::vector<double> l(n, 0.0), r(n, 0.0);
            const double loud = k % 3 == 1 ? 2.0 : 0.05;
            for (std::size_t i = 0; i < n && k > 0; ++i) {
                seed = seed * 1664525u + 1013904223u;
                l[i] = loud * (double(seed >> 8) / double(1u << 24) - 0.5);
                r[i] = 0.3 * loud * std::sin(0.02 * double(i));
            }
            if (k == 8)
                r[5] = std::numeric_limits<double>::infinity();
            std::vector<double> outL(n), outR(n), gL(n), gR(n), pL(n), pR(n);
            const double* ins[2] = {l.data(), r.data()};
            double* outs[4] = {outL.data(), outR.data(), gL.data(), gR.data()};
            lim.process(ins, 2, outs, 4, n);
            plainBlock(lim, plain, l.data(), r.data(), pL.data(), pR.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                ASSERT_TRUE(gL[i] == pL[i] || (std::isnan(gL[i]) && std::isnan(pL[i])))
                    << "block " << k << " left sample " << i << ": " << gL[i] << " vs " << pL[i];
                ASSERT_TRUE(gR[i] == pR[i] || (std::isnan(gR[i]) && std::isnan(pR[i])))
                    << "block " << k << " right sample " << i << ": " << gR[i] << " vs " << pR[i];
                lowest = std::min({lowest, gL[i], gR[i]});
                if (k == 11)
                    released = std::max(released, gL[i]);
            }
        }
        EXPECT_LT(lowest, 0.3);     // it limited
        EXPECT_EQ(released, 1.0);  // and released back to full gain
    }
}

} // namespace
} // namespace PRT::patch
