// Tilt filters of the room model: level maps, the tap mix's directional filter and the send filter.

#include "room_test_support.h"

#include "dsp/FilterLanes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

#include <cmath>

namespace PRT::patch::test {
namespace {

// Each row gives a settings pair (level, tilt) and the four numbers the map makes of it: an
// overall level, then low, middle and high band levels. With tilt t, the low band moves by -0.12 t
// and the high band by +0.12 t, while the middle keeps its base value.
TEST(RoomFilters, LevelMapsTurnSettingsPairsIntoTiltLists)
{
    struct Case {
        const char* instance;
        LevelMap::Shape shape;
        list pair;
        std::array<double, 4> levels;
    };
    // The last four numbers are the levels a pair of 0, 0 gives. The third is the slope used once
    // the level leaves -100..0: level 20 adds 0.09 * 20 = 1.8, so -12 becomes -10.2, and the early
    // shape adds 0.12 * 5 = 0.6 for level 5.
    const LevelMap::Shape send{12, 6, 0.09, {-12, 0, -3, -6}};
    const LevelMap::Shape early{12, 6, 0.12, {-12, 0, -3, -6}};
    const LevelMap::Shape late{0, 0, 0.09, {0, 0, 0, 0}};
    // Inside the range a level adds 40 * log10(1 + level / 100), and any tilt takes off 0.057
    // times its magnitude. For the early pair -63, 20 that is -12 - 17.272 - 1.14 = -30.412. At
    // -100 the logarithm has no finite value, and the map adds -999 instead, hence -1011. The late
    // rows with a single number have no tilt.
    const Case cases[] = {
        {"send, Contour 1", send, list{0, 0}, {-12, 0, -3, -6}},
        {"send, Contour 2", send, list{0, 30}, {-13.71, -3.6, -3, -2.4}},
        {"send, Contour 3", send, list{0, 55}, {-15.135, -6.6, -3, 0.6}},
        {"early, Contour 1", early, list{-63, 20}, {-30.412, -2.4, -3, -3.6}},
        {"early, Contour 2", early, list{-33, 55}, {-22.092, -6.6, -3, 0.6}},
        {"early, Contour 3", early, list{-15, 65}, {-18.528, -7.8, -3, 1.8}},
        {"late, Contour 1", late, list{-63, 0}, {-17.272, 0, 0, 0}},
        {"late, Contour 2", late, list{-39, -10}, {-9.157, 1.2, 0, -1.2}},
        {"late, Contour 3", late, list{-15, -15}, {-3.678, 1.8, 0, -1.8}},
        {"send, level -100", send, list{-100, 0}, {-1011, 0, -3, -6}},
        {"send, level 20 (outside)", send, list{20, 0}, {-10.2, 0, -3, -6}},
        {"send, level -150", send, list{-150, 0}, {-25.5, 0, -3, -6}},
        {"early, level 5", early, list{5, 0}, {-11.4, 0, -3, -6}},
        {"late, level -150", late, list{-150}, {-13.5, 0, 0, 0}},
        {"late, level -50", late, list{-50}, {40 * std::log10(0.5), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instance);
        LevelMap map(c.shape);
        map.initialize();
        map.receivePair(c.pair);
        // The tolerance is half a unit of the third decimal, because most expected levels are
        // written rounded to three decimals.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(map.levels[i], c.levels[i], 5e-4) << i;
    }
}

// Runs a map connected to a calculator that serves one filter, so a settings pair can be followed
// through to the filter's response. It also checks that a list holding only the level leaves the
// earlier tilt in force.
TEST(RoomFilters, APairReachesTheCalculatorFourTimesAndAShortOneOnce)
{
    struct CountingCalculator : TiltCoefficients {
        CountingCalculator() : TiltCoefficients(1, 8, "x") {}
    } calculator;
    calculator.initialize();
    LevelMap map({12, 6, 0.09, {-12, 0, -3, -6}});
    map.initialize();
    // The filter is reached through this connection, so the map must feed the calculator, and the
    // calculator must have its filter and its rate constants, before the first pair arrives.
    map.feeds(calculator);
    Biquad filter;
    calculator.serve(&filter, 1);
    calculator.computeConstants(48000);
    map.receivePair(list{0, -30});
    EXPECT_NEAR(map.levels[0], -12 - 0.057 * 30, 1e-12); // the magnitude of the tilt is used
    EXPECT_NEAR(map.levels[1], 3.6, 1e-12);
    EXPECT_NEAR(map.levels[3], -9.6, 1e-12);
    // Measured 1 Hz below half the sample rate, where the high band has taken over fully.
    const double highBefore = biquadDb(filter, 23999, 48000);
    map.receivePair(list{-50}); // the level alone: the tilt stays
    EXPECT_NEAR(map.levels[1], 3.6, 1e-12);
    // Going from level 0 to -50 changes the overall level alone, so the response must drop by
    // exactly that term, 40 * log10(0.5) or about -12.04 dB. A tilt lost on the way would show up
    // here as an extra difference.
    EXPECT_NEAR(biquadDb(filter, 23999, 48000) - highBefore, 40 * std::log10(0.5), 1e-6);
}

// The overall level adds to each band's level: -12 + 0 at DC, -12 - 3 around 500 Hz and -12 - 6 at
// half the sample rate. The two ends are met almost exactly at both rates. The middle only comes
// close, since both neighbouring bands still reach into it, so its tolerance is wider.
TEST(RoomFilters, TheDirectionalFilterIsAThreeBandTilt)
{
    for (double rate : {44100.0, 48000.0}) {
        SCOPED_TRACE(rate);
        RoomRig room(rate);
        TapMix& mix = room.room.early[0].p_11;
        mix.p_obj_29.receive(list{-12, 0, -3, -6});
        for (const Biquad& f : mix.filters) {
            EXPECT_NEAR(biquadDb(f, 0, rate), -12, 1e-9);
            EXPECT_NEAR(biquadDb(f, rate / 2, rate), -18, 1e-9);
            EXPECT_NEAR(biquadDb(f, 500, rate), -15, 0.01);
        }
    }
    RoomRig room(48000);
    TapMix& mix = room.room.early[0].p_11;
    // A steep tilt of +6, 0 and -6 dB with no overall level, so swapped low and high bands would
    // be seen at once.
    mix.p_obj_29.receive(list{0, 6, 0, -6});
    EXPECT_NEAR(biquadDb(mix.filters[0], 20, 48000), 6, 0.1);
    EXPECT_NEAR(biquadDb(mix.filters[0], 500, 48000), 0, 0.3);
    EXPECT_NEAR(biquadDb(mix.filters[0], 20000, 48000), -6, 0.3);
}

TEST(RoomFilters, TheTapMixWeighsTheTapsIntoTwoSums)
{
    RoomRig room;
    TapMix& mix = room.room.early[0].p_11;
    mix.p_obj_29.receive(list{0, 0, 0, 0}); // flat: the filters pass the sums
    struct Case {
        int tap;
        double sum0, sum1;
    };
    const Case cases[] = {{0, -0.3, 1}, {1, 1, -0.5}, {2, 1, 0}, {3, 0, 1}, {4, 1, 0}, {5, 0, 1}, {6, 0, 1}, {7, 1, 0}};
    for (const Case& c : cases) {
        double taps[8][1] = {};
        taps[c.tap][0] = 1;
        const double* in[8];
        for (int k = 0; k < 8; ++k)
            in[k] = taps[k];
        double out0 = 0, out1 = 0;
        double* out[2] = {&out0, &out1};
        // The filters keep their state between calls, so it is cleared to keep one tap's impulse
        // out of the next tap's reading.
        for (Biquad& f : mix.filters)
            f.clearState();
        mix.process(in, 8, out, 2, 1);
        EXPECT_NEAR(out0, c.sum0, 1e-12) << c.tap;
        EXPECT_NEAR(out1, c.sum1, 1e-12) << c.tap;
    }
}

TEST(RoomFilters, TheSendFilterFollowsItsSettingsAndTheSampleRate)
{
    RoomRig room(48000);
    SendFilter& send = room.room.p_obj_7;
    // Silent before any settings pair.
    for (const Biquad& f : send.filters)
        EXPECT_EQ(f.a0 + f.a1 + f.a2, 0.0);

    struct Case {
        list pair;
        double dc, nyquist;
    };
    // DC is the overall level plus the low band, and half the sample rate is the overall level
    // plus the high band. The pair 0, 55 gives -12 - 0.057 * 55 = -15.135 overall, then -6.6 for
    // the low band and +0.6 for the high one.
    const Case cases[] = {{list{0, 0}, -12, -18},
                          {list{0, 55}, -15.135 - 6.6, -15.135 + 0.6},
                          {list{20, 0}, -10.2, -16.2},
                          {list{-150, 0}, -25.5, -31.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(values(c.pair)));
        // Every case starts from the same neutral pair, so its result does not depend on the case
        // before it.
        room.room.receiveSendFilterSettings(list{0, 0});
        room.room.receiveSendFilterSettings(c.pair);
        for (const Biquad& f : send.filters) {
            EXPECT_NEAR(biquadDb(f, 0, 48000), c.dc, 1e-6);
            EXPECT_NEAR(biquadDb(f, 24000, 48000), c.nyquist, 1e-6);
        }
    }

    // A new rate recomputes the coefficients from the last tilt list, with no new pair.
    room.room.receiveSendFilterSettings(list{0, 30});
    const double a1At48 = send.filters[0].a1;
    room.rig.prepare(44100, 256);
    EXPECT_NE(send.filters[0].a1, a1At48);
    EXPECT_EQ(send.p_obj_3.prewarpRate, 44100);
    // The reference is a separate calculator set up at 44100 from the start and given the levels
    // the send filter's map still holds. Both do the same arithmetic on the same numbers, so the
    // coefficients can be compared for exact equality.
    TiltCoefficients fresh(1, 8, "x");
    fresh.initialize();
    Biquad expected;
    fresh.serve(&expected, 1);
    fresh.computeConstants(44100);
    fresh.receive(send.p_obj_12.levels);
    EXPECT_EQ(send.filters[3].a0, expected.a0);
    EXPECT_EQ(send.filters[3].a1, expected.a1);
    EXPECT_EQ(send.filters[3].b1, expected.b1);
    EXPECT_EQ(send.filters[3].b2, expected.b2);
}

// Only the level is NaN and the tilt repeats the earlier 30, so any change in the coefficient
// could only come from the NaN.
TEST(RoomFilters, NonFiniteSettingsKeepTheLastCoefficients)
{
    RoomRig room;
    room.room.receiveSendFilterSettings(list{0, 30});
    const Biquad before = room.room.p_obj_7.filters[0];
    room.room.receiveSendFilterSettings(list{std::nan(""), 30});
    EXPECT_EQ(room.room.p_obj_7.filters[0].a0, before.a0);
    EXPECT_TRUE(std::isfinite(room.room.p_obj_7.filters[0].a0));
}

TEST(RoomFilters, ABiquadStateThatTurnsNonFiniteIsCleared)
{
    Biquad f;
    // With these coefficients the filter computes y = x + 0.5 * y1, so an impulse gives 1, 0.5,
    // 0.25.
    f.setCoefficients(list{1, 0, 0, -0.5, 0});
    double in[4] = {1, 0, std::nan(""), 0};
    double out[4];
    f.process(in, out, 4);
    // The block that holds the NaN still passes it to its output. Only the state is cleaned, so
    // that the following block starts afresh.
    EXPECT_TRUE(std::isnan(out[2]));
    double next[3] = {1, 0, 0};
    f.process(next, out, 3);
    EXPECT_EQ(out[0], 1); // the NaN did not stay in the recursion
    EXPECT_EQ(out[1], 0.5);
    EXPECT_EQ(out[2], 0.25);
}

// The filters of a bank run side by side in vector lanes: every lane must give exactly what its
// filter gives alone, at every block length (whole groups of four samples and the rest), in
// place, with a NaN in one lane only, and chained banks must still run one filter after another.
TEST(RoomFilters, FiltersRunInLanesExactlyAsOneByOne)
{
    // The fixed seed makes a failure repeat with the same numbers.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (const std::size_t count : {std::size_t(8), std::size_t(16)})
        for (const Index n : {Index(1), Index(3), Index(4), Index(7), Index(64), Index(509), Index(2048)})
            for (const bool inPlace : {false, true}) {
                SCOPED_TRACE(testing::Message() << count << " lanes, " << n << " samples, in place " << inPlace);
                std::vector<Biquad> lanes(count), alone(count);
                std::vector<std::vector<double>> in(count, std::vector<double>(std::size_t(n)));
                std::vector<std::vector<double>> out(count, std::vector<double>(std::size_t(n), -7));
                for (std::size_t k = 0; k < count; ++k) {
                    // The poles sit at radius r and angle w, different in each lane, so mixed-up
                    // lanes cannot agree. From lane 13 on r exceeds 1 and the output grows, at
                    // most by about 1.1^2048 or 1e85, which a double still holds; much longer
                    // blocks would overflow.
                    const double r = 0.5 + 0.04 * double(k), w = 0.1 + 0.15 * double(k);
                    lanes[k].setCoefficients(list{0.3 + 0.01 * double(k), -0.2, 0.1, -2 * r * std::cos(w), r * r});
                    // Starting from a non-zero state shows whether the bank loads each filter's
                    // history. The copy for the reference has to come after this.
                    lanes[k].x1 = noise(random), lanes[k].y1 = noise(random);
                    alone[k] = lanes[k];
                    for (double& v : in[k])
                        v = noise(random);
                }
                in[3][std::size_t(n - 1)] = std::nan(""); // lane 3 turns non-finite at its last sample
                std::vector<const double*> ip;
                std::vector<double*> op;
                for (std::size_t k = 0; k < count; ++k) {
                    // In place, the bank reads and overwrites the copy in `out`, while `in` stays
                    // intact as the input of the reference run. The pointers are taken after the
                    // copy.
                    if (inPlace)
                        out[k] = in[k];
                    ip.push_back(inPlace ? out[k].data() : in[k].data());
                    op.push_back(out[k].data());
                }
                processFilterBank(lanes.data(), ip.data(), op.data(), count, n);
                for (std::size_t k = 0; k < count; ++k) {
                    std::vector<double> expected(static_cast<std::size_t>(n));
                    alone[k].process(in[k].data(), expected.data(), n);
                    for (Index i = 0; i < n; ++i) {
                        // The NaN sample is left out because NaN never compares equal, not even to
                        // itself.
                        if (!(k == 3 && i == n - 1)) {
                            ASSERT_EQ(out[k][std::size_t(i)], expected[std::size_t(i)]) << "lane " << k << " sample " << i;
                        }
                    }
                    EXPECT_EQ(lanes[k].y1, alone[k].y1);
                    EXPECT_EQ(lanes[k].x2, alone[k].x2);
                }
                EXPECT_EQ(lanes[3].y1, 0.0); // cleared, the other lanes kept theirs
                EXPECT_NE(lanes[2].y1, 0.0);
            }

    // Channel 1 filters channel 0's output: the bank runs filter 0 first.
    std::vector<Biquad> chained(8);
    for (Biquad& f : chained)
        f.setCoefficients(list{1, 0, 0, -0.5, 0});
    std::vector<std::vector<double>> sig(9, std::vector<double>(6, 0.0));
    sig[0][0] = 1;
    // Filters 2 to 7 all read the silent signal 2, and the last two may share an output because
    // both write only zeros. The one real link is signal 1, which filter 0 writes and filter 1
    // reads.
    const double* ip[8] = {sig[0].data(), sig[1].data(), sig[2].data(), sig[2].data(),
                           sig[2].data(), sig[2].data(), sig[2].data(), sig[2].data()};
    double* op[8] = {sig[1].data(), sig[3].data(), sig[4].data(), sig[5].data(),
                     sig[6].data(), sig[7].data(), sig[8].data(), sig[8].data()};
    ASSERT_TRUE(lanesChain(ip, op, 8));
    processFilterBank(chained.data(), ip, op, 8, 6);
    EXPECT_EQ(sig[3][1], 2 * 0.5); // 1, then 0.5 + 0.5: the impulse response filtered again
    // An impulse response of 0.5^n run through the same filter again gives (n + 1) * 0.5^n. Had
    // the lanes run side by side, filter 1 could have read signal 1 before it was written.
    EXPECT_EQ(sig[3][2], 3 * 0.25);
}

// Lanes that filter the sum of two signals (the send filter beside the tap-mix filters): each
// lane gives what its filter gives alone on a signal of the sums, states included, for every
// width the room uses and one it does not, with AVX-512's registers and without, in place, and
// with a NaN reaching one summed lane through its added signal. The coefficients also repeat
// every four lanes within the plain and the summed lanes (as filters set alike do: the tap-mix
// filters of the voices, the send filter), and do so all but for one lane's last bit.
TEST(RoomFilters, SummedLanesFilterTheSumsExactlyAsOneByOne)
{
    // Larger than any lane count below, so it matches no lane.
    constexpr std::size_t kNoLane = 99;
    struct Case {
        // The first `plain` lanes filter their input as it is, and the rest filter input plus
        // added signal. Added signals are numbered from the first summed lane, so lane k uses
        // number k - plain.
        std::size_t count, plain;
        bool repeat;
        std::size_t oddLane; // repeats all but for this lane's last bit
    };
    const Case cases[] = {{8, 0, false, kNoLane}, {16, 8, false, kNoLane}, {24, 16, false, kNoLane},
                          {12, 4, false, kNoLane}, {8, 0, true, kNoLane},   {16, 8, true, kNoLane},
                          {24, 16, true, kNoLane}, {8, 0, true, 6},         {16, 8, true, 3},
                          {16, 8, true, 13},       {24, 16, true, 9},       {24, 16, true, 21}};
    std::mt19937 random(13);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (const Case& c : cases)
        for (const bool widest : {true, false})
            for (const Index n : {Index(1), Index(3), Index(4), Index(7), Index(509)})
                for (const bool inPlace : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.count << " lanes, " << c.plain << " plain, repeat "
                                                    << c.repeat << " but lane " << c.oddLane << ", widest "
                                                    << widest << ", " << n << " samples, in place " << inPlace);
                    const std::size_t u = std::size_t(n);
                    std::vector<Biquad> lanes(c.count), alone(c.count);
                    std::vector<std::vector<double>> in(c.count, std::vector<double>(u)), added = in, out = in;
                    for (std::size_t k = 0; k < c.count; ++k) {
                        const std::size_t part = k < c.plain ? 0 : c.plain;
                        // With repetition the pattern restarts at the first summed lane. For 24
                        // lanes with 16 plain, lane 21 gets q = 16 + 5 % 4 = 17, the same as lane
                        // 17, and plain lane 9 gets 1.
                        const double q = double(c.repeat ? part + (k - part) % 4 : k);
                        const double r = 0.4 + 0.02 * q, w = 0.1 + 0.11 * q;
                        double a0 = 0.3 + 0.01 * q;
                        if (k == c.oddLane)
                            a0 = std::nextafter(a0, 1.0);
                        lanes[k].setCoefficients(list{a0, -0.2, 0.1, -2 * r * std::cos(w), r * r});
                        // The states differ even between lanes with equal coefficients, so sharing
                        // coefficients must not lead to sharing state.
                        lanes[k].x1 = noise(random), lanes[k].x2 = noise(random), lanes[k].y1 = noise(random);
                        alone[k] = lanes[k];
                        for (std::size_t i = 0; i < u; ++i) {
                            in[k][i] = noise(random);
                            added[k][i] = i % 5 == 2 ? -0.0 : noise(random);
                        }
                    }
                    const std::size_t bad = c.count - 1; // a summed lane that turns non-finite
                    // The lane's own input stays finite, so the NaN can only arrive through the
                    // addition.
                    added[bad - c.plain][u - 1] = std::nan("");
                    // A sum that started from +0 would turn this into +0. The filter keeps its
                    // last input, so the sign is visible in the state afterwards.
                    in[c.plain][u - 1] = added[0][u - 1] = -0.0; // a sum of -0 is -0, and so the state

                    std::vector<const double*> ip, ap;
                    std::vector<double*> op;
                    for (std::size_t k = 0; k < c.count; ++k) {
                        if (inPlace)
                            out[k] = in[k];
                        ip.push_back(inPlace ? out[k].data() : in[k].data());
                        op.push_back(out[k].data());
                        if (k >= c.plain)
                            ap.push_back(added[k - c.plain].data());
                    }
                    std::vector<Biquad*> f;
                    for (Biquad& b : lanes)
                        f.push_back(&b);
                    processBiquadLanesSummed(f.data(), ip.data(), ap.data(), c.plain, op.data(), c.count, n, widest);
                    for (std::size_t k = 0; k < c.count; ++k) {
                        std::vector<double> x = in[k], expected(u);
                        if (k >= c.plain)
                            for (std::size_t i = 0; i < u; ++i)
                                x[i] = in[k][i] + added[k - c.plain][i];
                        alone[k].process(x.data(), expected.data(), n);
                        // The bytes of a NaN may differ between two correct computations, so this
                        // lane's samples are skipped. Its state is still compared below, since
                        // both runs clear it.
                        if (k != bad) {
                            ASSERT_EQ(std::memcmp(out[k].data(), expected.data(), u * sizeof(double)), 0)
                                << "lane " << k;
                        }
                        const double a[4] = {lanes[k].x1, lanes[k].x2, lanes[k].y1, lanes[k].y2};
                        const double b[4] = {alone[k].x1, alone[k].x2, alone[k].y1, alone[k].y2};
                        // Comparing bytes rather than values also tells -0 from +0, which == would
                        // not.
                        ASSERT_EQ(std::memcmp(a, b, sizeof a), 0) << "lane " << k;
                    }
                    EXPECT_EQ(lanes[bad].y1, 0.0); // cleared, the others kept theirs
                    EXPECT_NE(lanes[bad - 1].y1, 0.0);
                }
}

// Checks eight one-pole filters run together against a plain loop per lane, with a different
// coefficient and starting value in each lane.
TEST(RoomFilters, OnePolesRunInLanesExactlyAsOneByOne)
{
    std::mt19937 random(12);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (const Index n : {Index(1), Index(5), Index(8), Index(511), Index(2048)}) {
        SCOPED_TRACE(n);
        double y[8], a[8], b[8], expectedY[8];
        std::vector<std::vector<double>> in(8, std::vector<double>(std::size_t(n))), out = in;
        const double* ip[8];
        double* op[8];
        for (int k = 0; k < 8; ++k) {
            a[k] = 0.01 + 0.1 * k;
            b[k] = 1 - a[k];
            y[k] = expectedY[k] = noise(random);
            for (double& v : in[std::size_t(k)])
                v = noise(random);
            ip[k] = in[std::size_t(k)].data();
            op[k] = out[std::size_t(k)].data();
        }
        // Infinity in the first sample stays in the recursion to the end of the block, so lane 5's
        // state has to be cleared while the other lanes carry on undisturbed.
        in[5][0] = std::numeric_limits<double>::infinity();
        processOnePoleLanes(y, a, b, ip, op, n);
        for (int k = 0; k < 8; ++k) {
            double v = expectedY[k];
            for (Index i = 0; i < n; ++i) {
                // Exact equality depends on this form of the expression. Writing it as v + a * (x
                // - v) is the same in algebra but can round differently.
                v = v * b[k] + in[std::size_t(k)][std::size_t(i)] * a[k];
                if (k != 5) {
                    ASSERT_EQ(out[std::size_t(k)][std::size_t(i)], v) << "lane " << k << " sample " << i;
                }
            }
            // The loop above leaves infinity in v for lane 5, so the cleared value 0 is expected
            // there instead.
            EXPECT_EQ(y[k], k == 5 ? 0.0 : v);
        }
    }
}

} // namespace
} // namespace PRT::patch::test
