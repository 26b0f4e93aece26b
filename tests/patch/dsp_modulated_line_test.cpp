// The modulated path of the crossfading delay line runs its crossfades and its unchanged stretches
// a piece at a time: against the plain sample-by-sample line it must give the same bits, for any
// split into blocks, with delays that glide, hold (short and long), jump, fall below one sample or
// past the maximum, turn NaN, with infinite inputs, and with the write position wrapping; with the
// crossfades' fractions divided and loaded from a table; and given as one delay per block where
// the blocks end at each change of the delay.

#include "dsp/CrossfadeDelayLine.h"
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

// The line one sample at a time: floor, 64-bit positions, every check on every sample.
struct PlainLine {
    std::vector<double> ring;
    std::uint64_t frames;
    double maximum, ramp;
    double lastDelay = -1, crossfadeDelay = 0, counter = 0;
    std::uint64_t write = 0, previous = 0;
    PlainLine(std::uint64_t size, double longest, double rampSamples)
        : ring(size, 0.0), frames(size), maximum(longest), ramp(rampSamples) {}
    double read(double delay) const
    {
        const double minimum = write != previous ? 1.0 : 0.0;
        const double d = delay > maximum ? maximum : (delay >= minimum ? delay : minimum);
        const double r = double(write + frames) - d;
        const double j = std::floor(r);
        const auto k = std::uint64_t(j);
        const double a = ring[k % frames];
        return a + (r - j) * (ring[(k + 1) % frames] - a);
    }
    double step(double x, double d)
    {
        if (lastDelay == -1)
            lastDelay = d;
        double y;
        if (counter <= 0) {
            y = read(lastDelay);
            if (d != lastDelay) {
                crossfadeDelay = lastDelay;
                lastDelay = d;
                counter = ramp - 1;
            }
        } else {
            const double f = counter / ramp;
            y = read(crossfadeDelay) * f + read(lastDelay) * (1 - f);
            counter -= 1;
        }
        ring[write] = x;
        previous = write;
        write = (write + 1) % frames;
        return y;
    }
};

TEST(ModulatedLine, PiecesGiveTheBitsOfOneSampleAtATimeForAnyBlocks)
{
    constexpr double kRate = 48000, kMaximumMs = 50, kFadeMs = 5; // 2400 of 4096 frames, 240-sample fades
    constexpr std::size_t kLength = 60000;
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::function<double(std::size_t)> delay;
        bool infinities = false; // an infinite input now and then
    };
    const Case cases[] = {
        {"gliding from 324 to 540", [](std::size_t i) { return 324 + 216 * double(i) / kLength; }},
        {"holding, with a jump now and then", [](std::size_t i) { return i % 5000 < 2500 ? 400.25 : 17.0; }},
        {"short: 0.5 to 6", [&](std::size_t i) { return i % 300 == 0 ? 0.5 + 5.5 * unit(random) : 2.5; }},
        {"past the maximum and below zero", [](std::size_t i) { return 1300 + 1400 * std::sin(0.001 * double(i)); }},
        {"a NaN now and then", [nan](std::size_t i) { return i % 3001 < 3 ? nan : 100 + double(i % 7); }},
        {"exactly one sample", [](std::size_t i) { return i % 9000 < 6000 ? 1.0 : 1.5; }},
        // Long blocks at a long delay: a block's writes reach round the ring to what its reads take.
        {"holding long", [](std::size_t i) { return i % 20000 < 15000 ? 2300.5 : 1700.0; }},
        // Where a read's second sample is the one being written, only an infinity tells the old
        // value from the new.
        {"one sample, infinite inputs", [](std::size_t i) { return i % 9000 < 6000 ? 1.0 : 1.5; }, true},
    };
    for (const Case& c : cases) {
        for (const int mode : {0, 1, 2}) {
            const bool loaded = mode != 0;
            const bool constant = mode == 2; // one delay per block
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(constant ? "one delay per block" : loaded ? "fractions loaded" : "fractions divided");
            std::vector<double> in(kLength), delays(kLength);
            for (std::size_t i = 0; i < kLength; ++i) {
                in[i] = c.infinities && i % 997 == 0 ? std::numeric_limits<double>::infinity() : 2 * unit(random) - 1;
                delays[i] = c.delay(i);
            }
            ControlPatcher owner;
            CrossfadeDelayLine line;
            line.declare("line", 0);
            line.initializeObject(kRate, kMaximumMs);
            line.allocate(owner, 0);
            line.setUp(kRate, kMaximumMs, kFadeMs, owner, 0);
            const std::uint64_t frames = line.storage.buffer->getSize();
            ASSERT_EQ(frames, 4096u);
            PlainLine plain(frames, double(line.maximumDelay()), double(line.rampLength));
            std::vector<double> expected(kLength);
            for (std::size_t i = 0; i < kLength; ++i)
                expected[i] = plain.step(in[i], delays[i]);

            FadeFractions fades;
            fades.build(double(line.rampLength));
            std::vector<double> got(kLength, -9.0);
            for (std::size_t done = 0; done < kLength;) {
                std::size_t n = std::min<std::size_t>(kLength - done, 1 + random() % 3000);
                if (constant) {
                    // The block ends where the delay's bits change (a NaN repeats as itself).
                    std::size_t same = 1;
                    while (same < n && std::memcmp(&delays[done + same], &delays[done], sizeof(double)) == 0)
                        ++same;
                    n = same;
                    line.processModulated(in.data() + done, delays[done], got.data() + done, Index(n), &fades);
                } else {
                    line.processModulated(in.data() + done, delays.data() + done, got.data() + done, Index(n),
                                          loaded ? &fades : nullptr);
                }
                done += n;
            }
            EXPECT_EQ(prt_test::bitMismatches(got.data(), expected.data(), kLength), 0u);
            EXPECT_EQ(line.writePosition, plain.write);
            EXPECT_EQ(line.previousPosition, plain.previous);
            EXPECT_EQ(line.rampCounter, plain.counter);
            const double* ring = line.storage.buffer->getSamples();
            EXPECT_TRUE(std::equal(plain.ring.begin(), plain.ring.end(), ring)) << "the ring";
        }
    }
}

} // namespace
} // namespace PRT::patch
