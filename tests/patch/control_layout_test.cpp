// The layout path: speaker positions through the list editors and the rotation into the
// renderer's lists, and the rotation by "Orientation" and the head orientation.

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <cmath>

namespace PRT::patch::test {
namespace {

list toList(const std::vector<double>& v)
{
    list l;
    for (double x : v)
        l.push(x);
    return l;
}

const std::vector<double> kRoomContour1 = {-45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35};

TEST(LayoutRotation, RotatesPairsByOrientationAndHeadAngles)
{
    struct Case {
        const char* what;
        std::vector<double> layout;
        double orientation, yaw, pitch, roll;
        std::vector<double> result;
    };
    const Case cases[] = {
        {"unrotated", {-30, 0, 30, 0}, 0, 0, 0, 0, {-30, 0, 30, 0}},
        {"yaw turns against the layout", {-30, 0, 30, 0}, 0, 10, 0, 0, {-40, 0, 20, 0}},
        {"orientation turns with it", {-30, 0, 30, 0}, 30, 0, 0, 0, {0, 0, 60, 0}},
        {"pitch lowers the front", {0, 0}, 0, 0, 10, 0, {0, -10}},
        {"roll raises the right", {90, 0}, 0, 0, 0, 10, {90, 10}},
        {"the lower pole stops at -89", {0, -90}, 0, 0, 0, 0, {0, -89}},
        {"the upper pole stays", {0, 90}, 0, 0, 0, 0, {0, 90}},
        {"wraps past 180", {170, 0}, 20, 0, 0, 0, {-170, 0}},
        {"half-degree grid up", {10.3, 0}, 0, 0, 0, 0, {10.5, 0}},
        {"half-degree grid down", {10.2, 0}, 0, 0, 0, 0, {10, 0}},
        {"negative values round up on ties", {-10.3, 0}, 0, 0, 0, 0, {-10.5, 0}},
        {"an odd last item is ignored", {0, 0, 5}, 0, 0, 0, 0, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayoutRotation rotation;
        list target{7, 7};
        rotation.positionList = &target;
        rotation.initialize();
        rotation.setOrientation(c.orientation);
        rotation.setAngles(list{c.yaw, c.pitch, c.roll});
        rotation.setLayout(toList(c.layout));
        const std::vector<double> got = values(target);
        ASSERT_EQ(got.size(), c.result.size());
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.result[i], 1e-9) << "item " << i;
    }

    // One item is no pair: the renderer keeps its list. "Orientation" is clamped.
    LayoutRotation rotation;
    list target{7, 7};
    rotation.positionList = &target;
    rotation.initialize();
    rotation.setLayout(list{5});
    EXPECT_EQ(values(target), (std::vector<double>{7, 7}));
    rotation.setOrientation(200);
    EXPECT_EQ(rotation.orientationAngle, 180);
}

// The three list editors wired as the top level wires them, with "Contour" and room elevations.
class ListEditors : public ::testing::Test {
protected:
    LayoutRotation rotation;
    LayoutJoin add;
    OutputPairList routing;
    OutputPairDrop remove;
    list positions, outputPairs;

    void SetUp() override
    {
        for (PatcherBase* p : {static_cast<PatcherBase*>(&rotation), static_cast<PatcherBase*>(&add),
                               static_cast<PatcherBase*>(&routing), static_cast<PatcherBase*>(&remove)})
            p->initialize();
        rotation.positionList = &positions;
        add.rotation = &rotation;
        routing.remove = &remove;
        remove.outputPairList = &outputPairs;
        add.message_obj_5 = toList(kRoomContour1);
        routing.message_obj_240 = list{1, 1, 1, 1, 1, 1, 1, 1};
        add.gate = 2; // after start-up
    }
    void speakers(const std::vector<double>& layout)
    {
        const list l = toList(layout);
        routing.p_167_in1_list_set(l);
        add.p_164_in1_list_set(l);
    }
    void contour(double v)
    {
        add.applyContour(v);
        remove.applyContour(v);
    }
};

TEST_F(ListEditors, TheRoomDirectionsAndRoomPairsFollowContour)
{
    speakers({-30, 0, 30, 0});
    contour(1);
    std::vector<double> joined = {-30, 0, 30, 0};
    joined.insert(joined.end(), kRoomContour1.begin(), kRoomContour1.end());
    EXPECT_EQ(values(positions), joined);
    EXPECT_EQ(values(outputPairs), (std::vector<double>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));

    contour(0);
    EXPECT_EQ(values(positions), (std::vector<double>{-30, 0, 30, 0}));
    EXPECT_EQ(values(outputPairs), (std::vector<double>{0, 0}));

    // "Contour" 2: the store sends the pair [40, -20]; the rings move, the azimuths stay.
    contour(2);
    add.setRoomElevations(list{40, -20});
    EXPECT_EQ(values(positions), (std::vector<double>{-30, 0, 30, 0, -45, 40, 45, 40, 135, 40, -135, 40, -45, -20, 45,
                                                      -20, 135, -20, -135, -20}));
    // A one-item pair changes only the upper ring.
    add.setRoomElevations(list{30});
    EXPECT_EQ(values(positions), (std::vector<double>{-30, 0, 30, 0, -45, 30, 45, 30, 135, 30, -135, 30, -45, -20, 45,
                                                      -20, 135, -20, -135, -20}));
}

TEST_F(ListEditors, SpeakerListsOfEveryLength)
{
    // 33 pairs: 33 zeros, then the eight room pairs.
    std::vector<double> many(66, 0.0);
    speakers(many);
    std::vector<double> expected(33, 0.0);
    expected.insert(expected.end(), 8, 1.0);
    EXPECT_EQ(values(outputPairs), expected);

    // An empty list: "routing" keeps the previous output pairs, "add" sends the room alone.
    speakers({});
    EXPECT_EQ(values(outputPairs), expected);
    EXPECT_EQ(values(positions), kRoomContour1);

    // Before start-up (gate 0) nothing reaches the rotation.
    add.gate = 0;
    positions = list{1, 2};
    speakers({10, 0});
    EXPECT_EQ(values(positions), (std::vector<double>{1, 2}));
}

// --- the whole top level ---------------------------------------------------------------------

class LayoutPath : public ::testing::Test {
protected:
    PatchRig rig;
    Top& top = *rig.top;

    // Runs blocks of 1 ms until the patch time reaches `ms`.
    void runUntil(double ms)
    {
        while (rig.engine.getCurrentTime() < ms - 1e-9)
            rig.block();
    }
    void SetUp() override
    {
        // 64 kHz has no HRIR sets: the renderer is silent, the control runs in 1 ms blocks.
        rig.prepare(64000, 64);
        runUntil(200); // start-up: both switch sequences have run
    }
    void send(const std::vector<double>& positions)
    {
        top.processListMessage(Top::kTagPositions, 0, rig.engine.getCurrentTime(), toList(positions));
    }
};

TEST_F(LayoutPath, DefaultLayoutsReachTheRendererOneSourcePerSpeaker)
{
    // Page coordinates (left positive) of the processor's default layouts; it negates the
    // azimuths for the patch, and the renderer negates them again for the engine.
    const std::vector<std::vector<double>> page = {
        {30, 0, -30, 0},
        {30, 0, -30, 0, 0, 0, 0, -15, 110, 0, -110, 0},
        {30, 0, -30, 0, 0, 0, 0, -15, 90, 0, -90, 0, 135, 0, -135, 0},
        {30, 0, -30, 0, 0, 0, 0, -15, 90, 0, -90, 0, 135, 0, -135, 0, 45, 45, -45, 45, 135, 45, -135, 45},
    };
    for (const auto& layout : page) {
        SCOPED_TRACE(::testing::Message() << layout.size() / 2 << " speakers");
        std::vector<double> patch = layout;
        for (std::size_t i = 0; i < patch.size(); i += 2)
            patch[i] = -patch[i];
        send(patch);
        rig.block();
        const std::size_t n = layout.size() / 2;
        EXPECT_EQ(top.speakerCount, double(n));
        std::vector<double> expected = patch;
        expected.insert(expected.end(), kRoomContour1.begin(), kRoomContour1.end());
        EXPECT_EQ(values(top.zef.message_obj_23), expected);
        std::vector<double> pairs(n, 0.0);
        pairs.insert(pairs.end(), 8, 1.0);
        EXPECT_EQ(values(top.zef.message_obj_24), pairs);
        // What the engine renders: left speakers at positive azimuths.
        const ZEF::Processor& engine = top.zef.renderer();
        ASSERT_EQ(engine.getSourceCount(), n + 8);
        for (std::size_t m = 0; m < n; ++m) {
            EXPECT_NEAR(engine.azimuths(m), float(layout[2 * m] * 3.14159265358979323846 / 180.0), 1e-6) << m;
            EXPECT_NEAR(engine.elevations(m), float(layout[2 * m + 1] * 3.14159265358979323846 / 180.0), 1e-6) << m;
        }
        // The room model got the same count: half of it panning voices.
        EXPECT_EQ(top.contour.mute32.halfLength, double(n));
    }
}

TEST_F(LayoutPath, SpeakerCountAndItsBoxFormat)
{
    struct Case {
        std::size_t items;
        double count;
    };
    for (const Case& c : {Case{66, 32}, Case{3, 1}, Case{0, 1}, Case{24, 12}}) {
        send(std::vector<double>(c.items, 0.0));
        EXPECT_EQ(top.speakerCount, c.count) << c.items << " items";
    }
    const MessageTag box = StringHasher::hash32("number_obj-20");
    struct Format {
        double value;
        std::int64_t format;
    };
    for (const Format& f : {Format{9, 6}, Format{-2, 0}, Format{3.9, 3}}) {
        top.processNumMessage(Top::kTagFormat, box, rig.engine.getCurrentTime(), f.value);
        EXPECT_EQ(top.number_obj_20.format, f.format) << f.value;
    }
    top.processNumMessage(Top::kTagFormat, box, rig.engine.getCurrentTime(), 6);
    send({0, 0, 0});
    EXPECT_EQ(top.speakerCount, 1.5); // format 6 keeps the fraction
}

TEST_F(LayoutPath, OrientationAndHeadTrackerRotateTheRendererList)
{
    send({-30, 0, 30, 0});
    top.setParameterValue(Top::Orientation, 20, rig.engine.getCurrentTime());
    EXPECT_EQ(top.zef.message_obj_23[0], -10);
    EXPECT_EQ(top.zef.message_obj_23[2], 50);

    top.setParameterValue(Top::HeadTracker, 1, rig.engine.getCurrentTime());
    top.processListMessage(Top::kTagHeadOrientation, 0, rig.engine.getCurrentTime(), list{30, 0, 0});
    EXPECT_EQ(top.zef.message_obj_23[0], -40);
    rig.block();
    // "Head Tracker" 0 returns the head angles to 0; "Orientation" stays.
    top.setParameterValue(Top::HeadTracker, 0, rig.engine.getCurrentTime());
    rig.block();
    rig.block();
    EXPECT_EQ(values(top.matrixrot.angleList), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(top.zef.message_obj_23[0], -10);
    // While off, lists at the inport do nothing.
    top.processListMessage(Top::kTagHeadOrientation, 0, rig.engine.getCurrentTime(), list{50, 0, 0});
    EXPECT_EQ(top.zef.message_obj_23[0], -10);
}

} // namespace
} // namespace PRT::patch::test
