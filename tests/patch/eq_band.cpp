// The band's signal path: bypass, the selectors, the mid/side matrices, block splitting, the
// history across preparations and its recovery from non-finite samples.

#include "eq_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace PRT;
using namespace PRT::patch;
using namespace PRT::patch::eqtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRate = 48000;
// The block size the bands are prepared with and the length of a usual run; shorter runs of 6, 3
// and 0 samples are also made against it.
constexpr Index kBlock = 64;

// Sends [key, o, m]: selectors and mid/side mutes, filters untouched.
template <typename Band>
void setModes(Band& band, double outputMode, double channelMode)
{
    // The key comes from the band itself, so the list is addressed to whichever band is passed in.
    // Ending after three values is what lets a test install coefficients first and set the modes
    // afterwards without losing them.
    band.receiveEqBandList(makeList({band.bandKey, outputMode, channelMode}));
}

} // namespace

TEST(EqBand, BothFormsPassNoiseBitExactUntilAListArrives)
{
    const auto left = noise(kBlock, 1), right = noise(kBlock, 2);
    Prepared<EqBand> two(kRate, kBlock, 116.0);
    Prepared<EqBandSingle> one(kRate, kBlock, 111.0);
    // Both runs finish before the loop body starts, so one set of checks serves the two-filter and
    // the single-filter form.
    for (auto out : {two.run(left, right), one.run(left, right)}) {
        EXPECT_EQ(out[0], left);
        EXPECT_EQ(out[1], right);
    }
    // Left/right with the filters off passes both channels bit for bit as well.
    two.p.receiveEqBandList(makeList({116, 2, 1, 15, 1000, 0, 1, 15, 1000, 0, 1}));
    // After the key and the two modes comes one group of four values per filter: the two-filter
    // band takes two groups, this one a single group.
    one.p.receiveEqBandList(makeList({111, 2, 1, 15, 1000, 0, 1}));
    for (auto out : {two.run(left, right), one.run(left, right)}) {
        EXPECT_EQ(out[0], left);
        EXPECT_EQ(out[1], right);
    }
}

TEST(EqBand, MidSideAtUnityScalesBy0707Squared)
{
    // With unity filters the other channel cancels and each output is its input times 2 x 0.707 x
    // 0.707 = 0.999698. For left 1 and right 0, mid and side are both 0.707 and the left output is
    // 1.414 x 0.707.
    const auto left = noise(kBlock, 3), right = noise(kBlock, 4);
    Prepared<EqBand> two(kRate, kBlock, 116.0);
    Prepared<EqBandSingle> one(kRate, kBlock, 111.0);
    two.p.receiveEqBandList(makeList({116, 2, 2, 15, 1000, 0, 1, 15, 1000, 0, 1}));
    one.p.receiveEqBandList(makeList({111, 2, 2, 15, 1000, 0, 1}));
    // Channel mode 2 must have opened both matrices; with either one still muted the products
    // below would not test the filters' unity setting.
    ASSERT_EQ(two.p.MS.muted, 0);
    ASSERT_EQ(two.p.ST.muted, 0);
    ASSERT_EQ(one.p.filter1.coefficients(), BiquadCoefficients::identity());
    for (auto out : {two.run(left, right), one.run(left, right)})
        for (Index i = 0; i < kBlock; ++i) {
            // Written in the same order of operations as the expected signal path, because the
            // checks against these values are exact and regrouping the factors could change the
            // last bit.
            const double mid = (left[i] + right[i]) * 0.707, side = (left[i] - right[i]) * 0.707;
            EXPECT_EQ(out[0][i], (mid + side) * 0.707);
            EXPECT_EQ(out[1][i], (mid - side) * 0.707);
            // A tolerance is needed here: the cancelled channel leaves rounding residue, so the
            // closed form need not match to the bit.
            EXPECT_NEAR(out[0][i], left[i] * 0.999698, 1e-12);
            EXPECT_NEAR(out[1][i], right[i] * 0.999698, 1e-12);
        }
}

// Output mode and channel mode against what each channel carries; the filters halve (a0 = 0.5).
TEST(EqBand, SelectorTable)
{
    enum Expect { Input, Filtered, MidSide, Silence };
    struct Case {
        double outputMode, channelMode;
        Expect expect;
    };
    // The largest doubles below 2 and 3 pin the edges of the output mode: just below 2 still
    // passes the input, just below 3 still selects the filtered signal.
    const double below2 = std::nextafter(2.0, 0.0), below3 = std::nextafter(3.0, 0.0);
    // Fractions are treated differently in the two modes. Output mode 2.5 acts as 2 and channel
    // mode 1.5 acts as 1, but channel mode 2.5, or even the next double above 2, gives silence:
    // mid/side needs exactly 2. With output mode 1 the channel mode has no effect, whatever its
    // value.
    const Case cases[] = {
        {1, 1, Input},        {1, 2, Input},         {1.5, 7, Input},       {below2, 1, Input},
        {2, 1, Filtered},     {2.5, 1, Filtered},    {below3, 1.5, Filtered}, {2, 2, MidSide},
        {0, 1, Silence},      {3, 1, Silence},       {-1, 2, Silence},      {kNaN, 1, Silence},
        {2, 0, Silence},      {2, 3, Silence},       {2, 2.5, Silence},     {2, kNaN, Silence},
        {2, std::nextafter(2.0, 3.0), Silence},
    };
    const auto left = noise(kBlock, 5), right = noise(kBlock, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "output mode " << c.outputMode << ", channel mode " << c.channelMode);
        // New bands for each case, so no selector, mute or filter history carries over from the
        // case before.
        Prepared<EqBand> two(kRate, kBlock, 23.0);
        Prepared<EqBandSingle> one(kRate, kBlock, 213.0);
        // A gain of 0.5 with the other coefficients zero has no memory and is exact in binary, so
        // each sample can be compared for equality without running a reference filter.
        for (EqFilter* f : {&two.p.filter1, &two.p.filter2, &one.p.filter1})
            f->install({0.5, 0, 0, 0, 0});
        setModes(two.p, c.outputMode, c.channelMode);
        setModes(one.p, c.outputMode, c.channelMode);
        const auto outTwo = two.run(left, right);
        const auto outOne = one.run(left, right);
        for (Index i = 0; i < kBlock; ++i) {
            const double L = left[i], R = right[i];
            const double mid = (L + R) * 0.707, side = (L - R) * 0.707;
            switch (c.expect) {
            case Input:
                ASSERT_EQ(outTwo[0][i], L);
                ASSERT_EQ(outTwo[1][i], R);
                ASSERT_EQ(outOne[0][i], L);
                ASSERT_EQ(outOne[1][i], R);
                break;
            case Filtered: // the single-filter band never filters channel 2
                ASSERT_EQ(outTwo[0][i], 0.5 * L);
                ASSERT_EQ(outTwo[1][i], 0.5 * R);
                ASSERT_EQ(outOne[0][i], 0.5 * L);
                ASSERT_EQ(outOne[1][i], R);
                break;
            case MidSide: // the single-filter band passes the side unfiltered
                ASSERT_EQ(outTwo[0][i], (0.5 * mid + 0.5 * side) * 0.707);
                ASSERT_EQ(outTwo[1][i], (0.5 * mid - 0.5 * side) * 0.707);
                ASSERT_EQ(outOne[0][i], (0.5 * mid + side) * 0.707);
                ASSERT_EQ(outOne[1][i], (0.5 * mid - side) * 0.707);
                break;
            case Silence:
                ASSERT_EQ(outTwo[0][i], 0.0);
                ASSERT_EQ(outTwo[1][i], 0.0);
                ASSERT_EQ(outOne[0][i], 0.0);
                ASSERT_EQ(outOne[1][i], 0.0);
                break;
            }
        }
    }
}

TEST(EqBand, ZeroCoefficientsInMidSideStillPassTheSide)
{
    // With the mid filtered to zero, only the side reaches the outputs, with opposite signs. For
    // left 1 and right 0 the side is 0.707, giving 0.499849 and -0.499849.
    const auto left = noise(kBlock, 7), right = noise(kBlock, 8);
    Prepared<EqBandSingle> one(kRate, kBlock, 212.0);
    setModes(one.p, 2, 2); // no filter values yet: the filter puts out zeros
    const auto out = one.run(left, right);
    for (Index i = 0; i < kBlock; ++i) {
        const double side = (left[i] - right[i]) * 0.707;
        EXPECT_EQ(out[0][i], side * 0.707);
        EXPECT_EQ(out[1][i], -side * 0.707);
    }
}

TEST(EqBand, BlocksOfThreeAndThreeLeaveTheStateOfOneBlockOfSix)
{
    const auto left = noise(6, 9), right = noise(6, 10);
    // The two filters get different settings, so a mix-up of their histories or channels would
    // show in the comparison.
    const auto list = makeList({116, 2, 1, 4, 3000, 6, 0.7, 6, 9000, -4, 0.8});
    Prepared<EqBand> whole(kRate, kBlock, 116.0), split(kRate, kBlock, 116.0);
    whole.p.receiveEqBandList(list);
    split.p.receiveEqBandList(list);
    const auto outWhole = whole.run(left, right);
    // The second call continues at sample 3 and depends on the history that the first call left in
    // the filters; restarting from zero would alter its output.
    const auto first = split.run({left.begin(), left.begin() + 3}, {right.begin(), right.begin() + 3});
    const auto second = split.run({left.begin() + 3, left.end()}, {right.begin() + 3, right.end()});
    EXPECT_EQ(historyOf(whole.p.filter1), historyOf(split.p.filter1));
    EXPECT_EQ(historyOf(whole.p.filter2), historyOf(split.p.filter2));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(outWhole[c][i], first[c][i]);
            EXPECT_EQ(outWhole[c][i + 3], second[c][i]);
        }
    // Guards the comparison above: two histories that had stayed at zero would also be equal.
    EXPECT_NE(historyOf(whole.p.filter1).y1, 0.0);
}

TEST(EqBand, AnEmptyBlockWritesNothingAndKeepsTheHistory)
{
    Prepared<EqBand> band(kRate, kBlock, 116.0);
    band.p.receiveEqBandList(makeList({116, 2, 2, 4, 3000, 6, 0.7, 4, 3000, 6, 0.7}));
    band.run(noise(kBlock, 11), noise(kBlock, 12));
    // Taken after a full block has run, so the empty call has a used history to preserve.
    const auto before = historyOf(band.p.filter1);
    double out1 = 5, out2 = 6;
    double* outs[2] = {&out1, &out2};
    // Inputs and outputs share the same two variables, and 5 and 6 serve as markers that a single
    // written sample would overwrite.
    const double* ins[2] = {&out1, &out2};
    band.p.process(ins, 2, outs, 2, 0);
    EXPECT_EQ(out1, 5);
    EXPECT_EQ(out2, 6);
    EXPECT_EQ(historyOf(band.p.filter1), before);
}

TEST(EqBand, PreparationClearsTheHistoryOnlyWhenRateSizeOrForceAskIt)
{
    struct Case {
        double rate;
        Index block;
        bool force;
        bool keeps;
    };
    // Only the same rate and size without force keeps the history. A smaller block clears it just
    // as a larger one does.
    const Case cases[] = {
        {kRate, kBlock, false, true}, {kRate, kBlock, true, false}, {44100, kBlock, false, false},
        {kRate, 128, false, false},   {kRate, 32, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.block << ", force " << c.force);
        Prepared<EqBandSingle> band(kRate, kBlock, 111.0);
        band.p.receiveEqBandList(makeList({111, 2, 1, 4, 3000, 6, 0.7}));
        const auto coefficients = band.p.filter1.coefficients();
        band.run(noise(kBlock, 13), noise(kBlock, 14));
        const auto before = historyOf(band.p.filter1);
        // Without a nonzero history before the second preparation, keeping and clearing could not
        // be told apart.
        ASSERT_NE(before.y1, 0.0);
        band.p.prepareToProcess(c.rate, c.block, c.force);
        EXPECT_EQ(historyOf(band.p.filter1), c.keeps ? before : History{});
        // Coefficients are compared only at the unchanged rate, where they must survive even a
        // forced clearing; nothing is asserted about them at 44100.
        if (c.rate == kRate) {
            EXPECT_EQ(band.p.filter1.coefficients(), coefficients);
        }
    }
}

// A non-finite sample must not silence the band until the next preparation.
TEST(EqBand, HistoryThatTurnsNonFiniteStartsAgain)
{
    for (double bad : {kNaN, std::numeric_limits<double>::infinity()}) {
        Prepared<EqBand> two(kRate, kBlock, 116.0);
        Prepared<EqBandSingle> one(kRate, kBlock, 111.0);
        two.p.receiveEqBandList(makeList({116, 2, 2, 4, 3000, 6, 0.7, 4, 3000, 6, 0.7}));
        one.p.receiveEqBandList(makeList({111, 2, 2, 4, 3000, 6, 0.7}));
        auto left = noise(kBlock, 15), right = noise(kBlock, 16);
        // One bad left sample is enough to reach both filters, since in mid/side mode it enters
        // the sum as well as the difference.
        left[10] = bad;
        two.run(left, right);
        one.run(left, right);
        // The history must be finite again by the end of the very block that held the bad sample.
        // Otherwise the feedback would carry it into each later output.
        EXPECT_TRUE(historyOf(two.p.filter1).isFinite());
        EXPECT_TRUE(historyOf(two.p.filter2).isFinite());
        EXPECT_TRUE(historyOf(one.p.filter1).isFinite());
        // Only this following block must come out finite; the output of the block with the bad
        // sample is left unchecked.
        const auto clean = noise(kBlock, 17);
        for (const auto& out : {two.run(clean, clean), one.run(clean, clean)})
            for (const auto& channel : out)
                for (double x : channel)
                    ASSERT_TRUE(std::isfinite(x));
    }
}

TEST(EqBand, MissingInputsReadSilenceAndMissingOutputsAreDiscarded)
{
    Prepared<EqBand> band(kRate, kBlock, 116.0);
    const auto left = noise(kBlock, 18);
    // Filled with -1 so that samples the band failed to write would differ from the input.
    std::vector<double> out1(kBlock, -1);
    const double* ins[2] = {left.data(), nullptr};
    double* outs[2] = {out1.data(), nullptr};
    band.p.process(ins, 1, outs, 1, kBlock);
    EXPECT_EQ(out1, left);
    setModes(band.p, 2, 2);
    // Needed because the filters put out zeros until they get coefficients, which would leave
    // nothing to compare in mid/side mode.
    band.p.filter1.install(BiquadCoefficients::identity());
    band.p.filter2.install(BiquadCoefficients::identity());
    band.p.process(ins, 1, outs, 1, kBlock);
    // With the right channel read as silence, mid and side are the same value, left x 0.707. A
    // left sample of 1 gives 1.414 x 0.707 = 0.999698.
    for (Index i = 0; i < kBlock; ++i)
        EXPECT_EQ(out1[i], ((left[i] * 0.707) + (left[i] * 0.707)) * 0.707);
}

TEST(EqMidSide, MatrixAndMuteControl)
{
    Prepared<MidSideMatrix> matrix(kRate, 4);
    EXPECT_EQ(matrix.p.muted, 1);
    // The four pairs cover left alone, equal channels, opposite channels and a larger equal pair:
    // (1, 1) gives 1.414 and 0, (1, -1) gives 0 and 1.414.
    const auto out = matrix.run({1, 1, 1, 2}, {0, 1, -1, 2});
    EXPECT_EQ(out[0], (std::vector<double>{0.707, 1.414, 0, 4 * 0.707}));
    EXPECT_EQ(out[1], (std::vector<double>{0.707, 0, 1.414, 0}));

    MidSideMuteControl control;
    control.initialize();
    struct Case {
        double channelMode, muteValue;
    };
    // The expected value is 2 minus the channel mode, for example 2 - 3 = -1 and 2 - 1.5 = 0.5, so
    // zero, which means unmuted, occurs only at 2.
    const Case cases[] = {{2, 0}, {1, 1}, {0, 2}, {3, -1}, {1.5, 0.5}, {-2, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(control.receiveChannelMode(c.channelMode, 0), c.muteValue) << c.channelMode;
    // The doubles next to 2 on either side must still give a nonzero difference, so no rounding or
    // tolerance may be put into the control.
    EXPECT_NE(control.receiveChannelMode(std::nextafter(2.0, 3.0), 0), 0.0);
    EXPECT_NE(control.receiveChannelMode(std::nextafter(2.0, 1.0), 0), 0.0);
    EXPECT_TRUE(std::isnan(control.receiveChannelMode(kNaN, 0)));
}

TEST(EqMidSide, ChannelModeSettersDriveOneMatrixEach)
{
    EqBandSingle band(214);
    band.initialize();
    // The rear setter drives MS and the front setter ST; checking after each call shows that
    // neither opens the other's matrix.
    band.setRearChannelMode(2);
    EXPECT_EQ(band.MS.muted, 0);
    EXPECT_EQ(band.ST.muted, 1);
    band.setFrontChannelMode(2);
    EXPECT_EQ(band.ST.muted, 0);
    for (double mode : {1.0, 0.0, 3.0, 1.5, kNaN, std::nextafter(2.0, 3.0)}) {
        // Both matrices are opened again before each mode, so a muted result comes from that mode
        // and not from the previous round. Here muted ends as a plain 1 even for 3 or 1.5.
        band.setRearChannelMode(2);
        band.setFrontChannelMode(2);
        band.setRearChannelMode(mode);
        band.setFrontChannelMode(mode);
        EXPECT_EQ(band.MS.muted, 1) << mode;
        EXPECT_EQ(band.ST.muted, 1) << mode;
    }
    // The setters touch nothing else.
    EXPECT_EQ(band.sourceSelector1, 1);
    EXPECT_EQ(band.resultSelector2, 1);
    // A count of zero shows that changing the channel mode alone did not trigger a coefficient
    // calculation.
    EXPECT_EQ(band.filter1.computations, 0u);
}
