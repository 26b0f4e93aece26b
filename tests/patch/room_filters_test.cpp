// Tilt filters of the room model: level maps, the tap mix's directional filter and the send filter.

#include "room_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace PRT::patch::test {
namespace {

TEST(RoomFilters, LevelMapsTurnSettingsPairsIntoTiltLists)
{
    struct Case {
        const char* instance;
        LevelMap::Shape shape;
        list pair;
        std::array<double, 4> levels;
    };
    const LevelMap::Shape send{12, 6, 0.09, {-12, 0, -3, -6}};
    const LevelMap::Shape early{12, 6, 0.12, {-12, 0, -3, -6}};
    const LevelMap::Shape late{0, 0, 0.09, {0, 0, 0, 0}};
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
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(map.levels[i], c.levels[i], 5e-4) << i;
    }
}

TEST(RoomFilters, APairReachesTheCalculatorFourTimesAndAShortOneOnce)
{
    struct CountingCalculator : TiltCoefficients {
        CountingCalculator() : TiltCoefficients(1, 8, "x") {}
    } calculator;
    calculator.initialize();
    LevelMap map({12, 6, 0.09, {-12, 0, -3, -6}});
    map.initialize();
    map.feeds(calculator);
    Biquad filter;
    calculator.serve(&filter, 1);
    calculator.computeConstants(48000);
    map.receivePair(list{0, -30});
    EXPECT_NEAR(map.levels[0], -12 - 0.057 * 30, 1e-12); // the magnitude of the tilt is used
    EXPECT_NEAR(map.levels[1], 3.6, 1e-12);
    EXPECT_NEAR(map.levels[3], -9.6, 1e-12);
    const double highBefore = biquadDb(filter, 23999, 48000);
    map.receivePair(list{-50}); // the level alone: the tilt stays
    EXPECT_NEAR(map.levels[1], 3.6, 1e-12);
    EXPECT_NEAR(biquadDb(filter, 23999, 48000) - highBefore, 40 * std::log10(0.5), 1e-6);
}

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
    const Case cases[] = {{list{0, 0}, -12, -18},
                          {list{0, 55}, -15.135 - 6.6, -15.135 + 0.6},
                          {list{20, 0}, -10.2, -16.2},
                          {list{-150, 0}, -25.5, -31.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(values(c.pair)));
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
    f.setCoefficients(list{1, 0, 0, -0.5, 0});
    double in[4] = {1, 0, std::nan(""), 0};
    double out[4];
    f.process(in, out, 4);
    EXPECT_TRUE(std::isnan(out[2]));
    double next[3] = {1, 0, 0};
    f.process(next, out, 3);
    EXPECT_EQ(out[0], 1); // the NaN did not stay in the recursion
    EXPECT_EQ(out[1], 0.5);
    EXPECT_EQ(out[2], 0.25);
}

} // namespace
} // namespace PRT::patch::test
