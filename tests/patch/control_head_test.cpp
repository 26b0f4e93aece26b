// The head-orientation gate, rate limiter and change filter in front of the layout rotation.

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace PRT::patch::test {
namespace {

// The gate alone, with its clock delivered by hand.
class HeadGate : public ::testing::Test {
protected:
    RecordingEngine engine;
    ControlPatcher owner;
    LayoutRotation rotation;
    HeadOrientationGate gate{owner, rotation};
    void SetUp() override
    {
        owner.setEngineAndPatcher(&engine, nullptr);
        rotation.initialize();
        gate.reset();
        gate.gate = 1;
    }
    // Offers a list at the inport at `ms`.
    void at(double ms, const list& angles)
    {
        owner.patcherTime = ms;
        gate.inportList(angles);
    }
    // The rate limiter's clock falls due at `ms`.
    void clockAt(double ms)
    {
        owner.patcherTime = ms;
        gate.clock();
    }
};

TEST_F(HeadGate, OfThreeListsWithinAMillisecondTheFirstAndTheLastPass)
{
    at(0.0, list{10, 0, 0});
    at(0.3, list{20, 0, 0});
    at(0.6, list{30, 0, 0});
    EXPECT_EQ(values(rotation.angleList), (std::vector<double>{10, 0, 0}));
    ASSERT_EQ(engine.clocks.size(), 1u);
    EXPECT_EQ(engine.clocks[0].time, 1.0);
    clockAt(1.0);
    EXPECT_EQ(values(rotation.angleList), (std::vector<double>{30, 0, 0}));
    ASSERT_EQ(engine.clocks.size(), 2u); // the clock runs once more, then the limiter is idle
    clockAt(2.0);
    EXPECT_EQ(gate.rateState, HeadOrientationGate::Idle);
    at(5.0, list{40, 0, 0});
    EXPECT_EQ(values(rotation.angleList), (std::vector<double>{40, 0, 0})); // passes at once again
}

TEST_F(HeadGate, TheChangeFilterComparesLengthAndItems)
{
    struct Step {
        std::vector<double> angles;
        bool rotates;
    };
    const Step steps[] = {{{10, 0}, true}, {{10, 0}, false}, {{10, 0, 0}, true}, {{10, 0, 0}, false}, {{11, 0, 0}, true}};
    double ms = 0;
    for (const Step& s : steps) {
        list l;
        for (double v : s.angles)
            l.push(v);
        rotation.angleList = list{-1};
        at(ms, l);
        EXPECT_EQ(rotation.angleList.size() != 1, s.rotates) << ms;
        clockAt(ms + 1);
        clockAt(ms + 2);
        ms += 10;
    }
}

TEST_F(HeadGate, AnglesThatAreNotNumbersNeverReachTheRotation)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    at(0, list{5, 0, 0});
    clockAt(1);
    clockAt(2);
    for (const list& bad : {list{nan, 0, 0}, list{0, std::numeric_limits<double>::infinity(), 0}}) {
        at(10, bad);
        clockAt(11);
        clockAt(12);
        EXPECT_EQ(values(rotation.angleList), (std::vector<double>{5, 0, 0}));
    }
    owner.patcherTime = 20;
    gate.inportNumber(nan);
    EXPECT_EQ(values(rotation.angleList), (std::vector<double>{5, 0, 0}));
    gate.inportNumber(25);
    EXPECT_EQ(values(rotation.angleList), (std::vector<double>{25}));
}

TEST_F(HeadGate, OnlyAGateOfExactlyOneLetsListsThrough)
{
    for (double closed : {0.0, 0.5}) {
        gate.gate = closed;
        at(0, list{10, 0, 0});
        EXPECT_TRUE(rotation.angleList.empty()) << closed;
    }
}

} // namespace
} // namespace PRT::patch::test
