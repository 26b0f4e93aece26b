// The built-in room settings in the settings store, and what the room model makes of them.

#include "room_test_support.h"

#include "store/RoomSettings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace PRT::patch::test {
namespace {

// Checks the built-in room lists at both ends: as held in the settings store for each Contour
// value, and as gains and filter levels once the room model has received them. The first test
// compares every listed slot with literal values; the second feeds three of those slots to their
// receivers and recomputes a few results from the same lists.
TEST(RoomSettings, TheStoreHoldsTheBuiltInRoomListsPerContourValue)
{
    struct Row {
        const char* slot;
        std::vector<double> contour[4];
    };
    const Row rows[] = {
        {"t[3]", {{}, {0, 0}, {0, 30}, {0, 55}}},
        {"t[2]", {{}, {0.5}, {0.5}, {0.5}}},
        {"t[5]", {{}, {-63, 20}, {-33, 55}, {-15, 65}}},
        {"t[6]", {{}, {-63, 0, 10.6, 50}, {-39, -10, 13, 50}, {-15, -15, 21.7, 45.9}}},
        {"t[4]", {{}, {3000}, {3000}, {3000}}},
        {"t", {{}, {45, -35}, {40, -20}, {25, -15}}},
        {"t[1]", {{}, {0, 3000, 0.530884}, {0, 3000, 0.668344}, {0, 3000, 0.841395}}},
    };
    PatchRig rig;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.slot);
        const SettingsSlot* slot = nullptr;
        for (const SettingsSlot& s : rig.top->store.slots)
            if (std::strcmp(s.name, row.slot) == 0)
                slot = &s;
        ASSERT_NE(slot, nullptr);
        for (Index v = 0; v < 4; ++v)
            EXPECT_EQ(values(slot->boxes[v]), row.contour[v]) << "Contour " << v;
    }
    // An unknown slot name or a Contour value above 3 gives a null pointer, so callers may
    // dereference only known pairs, as the next test does.
    EXPECT_EQ(roomSettings("m[1]", 1), nullptr);
    EXPECT_EQ(roomSettings("t", 4), nullptr);
}

TEST(RoomSettings, TheBuiltInListsReachTheirRoomReceivers)
{
    // Starts at 1 because the lists for Contour 0 are empty and element 1 is read below.
    for (Index contour = 1; contour <= 3; ++contour) {
        SCOPED_TRACE(contour);
        RoomRig room;
        room.room.receiveSendFilterSettings(*roomSettings("t[3]", contour));
        room.room.receiveDirectionSpread(*roomSettings("t[2]", contour));
        room.room.receiveEarlyDirectionalFilter(*roomSettings("t[5]", contour));
        // Balance 0.5: all four gains of every voice are sqrt(0.5).
        for (const auto& voice : room.room.early)
            for (std::size_t i : {2, 5, 8, 11})
                EXPECT_EQ(voice.p_10.pack[i], 0.7071067811865476);
        const list& early = *roomSettings("t[5]", contour);
        const double b = early[1];
        // For Contour 1, b is 20, which gives -3.6 here and -2.4 for the level below.
        EXPECT_NEAR(room.room.early[4].p_11.p_obj_4.levels[3], 0.12 * b - 6, 1e-12);
        EXPECT_NEAR(room.room.early[4].p_11.p_obj_4.levels[1], -0.12 * b, 1e-12);
        const list& send = *roomSettings("t[3]", contour);
        // The second send value only lowers this level: 0, 30 and 55 give -12, -13.71 and -15.135.
        EXPECT_NEAR(room.room.p_obj_7.p_obj_12.levels[0], -12 - 0.057 * send[1], 1e-12);
    }
}

} // namespace
} // namespace PRT::patch::test
