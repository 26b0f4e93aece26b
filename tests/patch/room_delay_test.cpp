// The crossfading delay line of the room model and the reflection taps built on it.

#include "room_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace PRT::patch::test {
namespace {

// One line, set up for `rate` with the taps' 30 ms maximum and 50 ms crossfade.
struct LineRig {
    ControlPatcher owner;
    CrossfadeDelayLine line;
    explicit LineRig(double rate, double maximumMs = 30, double crossfadeMs = 50)
    {
        line.declare("line", 0);
        line.initializeObject(rate, maximumMs);
        line.allocate(owner, 0);
        line.setUp(rate, maximumMs, crossfadeMs, owner, 0);
    }
    std::vector<double> run(const std::vector<double>& in)
    {
        std::vector<double> out(in.size(), -1);
        line.process(in.data(), out.data(), Index(in.size()));
        return out;
    }
};

std::vector<double> impulse(std::size_t n, std::size_t at = 0)
{
    std::vector<double> v(n, 0.0);
    v[at] = 1;
    return v;
}

TEST(RoomDelayLine, ReadsWholeAndFractionalDelaysByLinearInterpolation)
{
    struct Case {
        double delay;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {3, {0, 0, 0, 1, 0, 0}},
        {2.5, {0, 0, 0.5, 0.5, 0, 0}},
        {1, {0, 1, 0, 0, 0, 0}},
        {0, {0, 1, 0, 0, 0, 0}}, // below 1 reads 1 back, except at the very first sample
        {-4, {0, 1, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        LineRig rig(48000);
        rig.line.setDelay(c.delay);
        EXPECT_EQ(rig.run(impulse(6)), c.expected);
    }
}

TEST(RoomDelayLine, DelaysBeyondTheLineAreClampedAndNeverReadOutsideIt)
{
    struct Case {
        double delay;
        double expectedDelay; // where the impulse comes out
    };
    const double maximum = 1440; // 30 ms at 48 kHz
    const Case cases[] = {{1e9, maximum}, {maximum + 0.5, maximum}, {INFINITY, maximum}, {std::nan(""), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delay);
        LineRig rig(48000);
        ASSERT_EQ(rig.line.maximumDelay(), 1440u);
        rig.line.setDelay(c.delay);
        const std::vector<double> out = rig.run(impulse(2048, 1));
        std::vector<double> expected(2048, 0.0);
        expected[std::size_t(1 + c.expectedDelay)] = 1;
        EXPECT_EQ(out, expected);
    }
}

// A settled delay read block by block equals the interpolated input, for delays shorter and
// longer than the block, whole and fractional, at the line's end, and across the buffer's wrap.
TEST(RoomDelayLine, ASettledDelayReadsTheInputAtThatDistanceWhateverTheBlocks)
{
    struct Case {
        double delay;
        Index block;
    };
    const Case cases[] = {{1, 64},      {1.5, 64},   {2, 7},      {2.25, 1},   {3, 512},    {17.75, 16},
                          {700.3, 512}, {700.3, 2048}, {1439.9, 100}, {1440, 512}, {1440, 2048}, {2000, 333}};
    std::vector<double> x(30000);
    for (std::size_t t = 0; t < x.size(); ++t)
        x[t] = std::sin(0.37 * double(t)) + 0.001 * double(t % 97);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "delay " << c.delay << ", block " << c.block);
        LineRig rig(48000);
        rig.line.setDelay(c.delay);
        const double d = std::min(c.delay, 1440.0);
        std::vector<double> out(x.size());
        for (std::size_t start = 0; start < x.size(); start += c.block) {
            const Index n = std::min<Index>(c.block, Index(x.size() - start));
            rig.line.process(x.data() + start, out.data() + start, n);
        }
        const auto input = [&](double k) { return k >= 0 ? x[std::size_t(k)] : 0.0; };
        for (std::size_t t = 0; t < x.size(); ++t) {
            const double r = double(t) - d;
            const double j = std::floor(r);
            const double a = input(j), b = input(j + 1);
            ASSERT_NEAR(out[t], a + (r - j) * (b - a), 1e-9) << "sample " << t;
        }
    }
}

TEST(RoomDelayLine, ADelayChangeCrossfadesFromTheChangeSampleOnAndLaterChangesWait)
{
    LineRig rig(48000, 30, 50);
    ASSERT_EQ(rig.line.rampLength, 2400);
    // A ramp input makes every read position visible: y = write index - delay.
    std::vector<double> in(4000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = double(i);
    rig.line.setDelay(100);
    std::vector<double> out(in.size());
    rig.line.process(in.data(), out.data(), 300); // settled at 100
    EXPECT_EQ(out[299], 199);

    rig.line.setDelay(200);
    rig.line.process(in.data() + 300, out.data() + 300, 1);
    EXPECT_EQ(out[300], 200); // the change sample still sounds at the old delay
    rig.line.setDelay(150);    // arrives during the fade: waits for its end
    rig.line.process(in.data() + 301, out.data() + 301, 2399 + 2);
    for (std::size_t k = 1; k <= 2399; ++k) {
        const double f = double(2400 - k) / 2400; // from 2399/2400 down to 1/2400
        const double i = double(300 + k);
        ASSERT_NEAR(out[300 + k], (i - 100) * f + (i - 200) * (1 - f), 1e-9) << k;
    }
    EXPECT_EQ(out[2700], 2700 - 200); // the fade is over: the waiting change is taken up here
    rig.line.process(in.data() + 2702, out.data() + 2702, 1);
    EXPECT_NEAR(out[2701], (2701 - 200) * (2399.0 / 2400) + (2701 - 150) * (1.0 / 2400), 1e-9);
    EXPECT_NEAR(out[2702], (2702 - 200) * (2398.0 / 2400) + (2702 - 150) * (2.0 / 2400), 1e-9);
}

// A settled line's read (where it reads, between which samples, in runs of what length) follows
// its delay through changes and back: after each change has settled, it equals the read of a line
// that only ever had that delay.
TEST(RoomDelayLine, ASettledReadFollowsTheDelayBackAndForth)
{
    const double delays[] = {100, 250.5, 100, 100.25, 1440, 3, 100};
    std::vector<double> x(256, 0.5);
    LineRig changing(48000, 30, 1);
    for (double d : delays) {
        SCOPED_TRACE(::testing::Message() << "delay " << d);
        LineRig fresh(48000, 30, 1);
        changing.line.setDelay(d);
        fresh.line.setDelay(d);
        CrossfadeDelayLine::SettledRead a, b;
        // A 48-sample crossfade, then settled blocks.
        for (int block = 0; block < 3; ++block) {
            changing.run(x);
            fresh.run(x);
        }
        ASSERT_TRUE(changing.line.settledRead(a));
        ASSERT_TRUE(fresh.line.settledRead(b));
        EXPECT_EQ(a.offset, b.offset);
        EXPECT_EQ(a.frac, b.frac);
        EXPECT_EQ(a.run, b.run);
    }
}

TEST(RoomDelayLine, TapsAreSizedPerSampleRateAndClearedByANewRate)
{
    struct Case {
        double rate;
        std::uint64_t maximum;
        std::uint64_t frames;
        std::int64_t ramp;
    };
    const Case cases[] = {{44100, 1323, 2048, 2205}, {48000, 1440, 2048, 2400}, {96000, 2880, 4096, 4800},
                          {192000, 5760, 8192, 9600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        PatchRig rig;
        rig.prepare(c.rate, 64);
        for (const auto& voice : rig.top->contour.early)
            for (const CrossfadeDelayLine& line : voice.p_12.lines) {
                ASSERT_EQ(line.maximumDelay(), c.maximum);
                ASSERT_EQ(line.storage.buffer->getSize(), c.frames);
                ASSERT_EQ(line.storage.mask, c.frames - 1);
                ASSERT_EQ(line.rampLength, c.ramp);
            }
    }
}

TEST(RoomDelayLine, TapsStartSilentThenCarryTheirFixedGains)
{
    PatchRig rig;
    ReflectionTaps& taps = rig.top->contour.early[0].p_12;
    for (double g : taps.gains)
        EXPECT_EQ(g, 0.0); // before the start-up event
    rig.prepare(48000, 64);
    rig.block();
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(taps.gains[k], (8.0 - double(k)) / 8) << k;
    // The start-up list of tapscale: 25 ms to 40 ms on the curve, in samples at 48 kHz.
    for (Index k = 0; k < 8; ++k) {
        const double ms = 25 + 15 * std::pow(double(k) / 7, 1.41);
        EXPECT_NEAR(taps.lines[k].delayTime, ms * 48, 1e-9) << k;
    }
}

// The taps of a voice all delay its one bus: however they share memory, each tap gives exactly
// what a line of its own with the same delay and gain gives, through settled stretches, blocks
// longer than the line, delays of one sample, and crossfades after new delays.
TEST(RoomDelayLine, TapsOnOneBusReadExactlyAsEightLinesOfTheirOwn)
{
    PatchRig patch;
    patch.prepare(48000, 2048);
    ReflectionTaps& taps = patch.top->contour.early[0].p_12;
    taps.setFixedGains();
    std::vector<std::unique_ptr<LineRig>> own;
    for (Index k = 0; k < 8; ++k)
        own.push_back(std::make_unique<LineRig>(48000));

    struct Step {
        std::vector<double> delays; // empty: unchanged
        Index block;
        int count;
    };
    const Step steps[] = {
        {{2.5, 3, 100, 622, 1000.25, 1439.5, 1440, 7}, 64, 20},
        {{}, 2048, 4},
        {{}, 1, 3},
        {{2, 2.5, 300, 622, 1200.75, 700, 1440, 1}, 333, 12}, // crossfades over 2400 samples, then settled
        {{}, 2048, 2},
        {{5, 2.5, 300, 622, 1200.75, 700, 1440, 1}, 100, 30}, // one tap fades, the others stay
        {{100, 150, 300, 622, 1200.75, 700, 1440, 1439.5}, 2048, 4},
    };
    std::uint32_t seed = 7;
    std::vector<double> x(2048), ours(2048), theirs(2048);
    std::vector<std::vector<double>> outs(8, std::vector<double>(2048));
    double* outPtrs[8];
    for (Index k = 0; k < 8; ++k)
        outPtrs[k] = outs[k].data();
    std::size_t position = 0;
    for (const Step& step : steps) {
        if (!step.delays.empty()) {
            list l;
            for (double d : step.delays)
                l.push(d);
            taps.setDelays(l);
            for (Index k = 0; k < 8; ++k)
                own[k]->line.setDelay(step.delays[k]);
        }
        for (int b = 0; b < step.count; ++b) {
            for (Index i = 0; i < step.block; ++i) {
                seed = seed * 1664525u + 1013904223u;
                x[i] = double(seed >> 8) / double(1u << 24) - 0.5;
            }
            const double* in[2] = {x.data(), x.data()};
            taps.process(in, 2, outPtrs, 8, step.block);
            for (Index k = 0; k < 8; ++k) {
                own[k]->line.process(x.data(), theirs.data(), step.block);
                for (Index i = 0; i < step.block; ++i)
                    ASSERT_EQ(outs[k][i], theirs[i] * taps.gains[k])
                        << "tap " << k << ", sample " << position + std::size_t(i);
            }
            position += std::size_t(step.block);
        }
    }
}

} // namespace
} // namespace PRT::patch::test
