// Apply broadcasts of "Mode" and "Contour", the guard against values that are not numbers,
// the renderer child's preparation and the top level's tags.

#include "patch_test_support.h"

#include "PRT_PatcherState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace PRT::patch::test {
namespace {

// Prepares a patch, runs one block and then swaps the store's outlets for a recorder, so a test
// sees which slots a control change sends, in what order and from which box.
class Broadcasts : public ::testing::Test {
protected:
    PatchRig rig;
    // Bound from rig, so it must stay declared after it: members are initialised in declaration
    // order.
    Top& top = *rig.top;
    RecordingSettingsOutlets outlets;

    void SetUp() override
    {
        rig.prepare(64000, 64);
        rig.block();
        // Every box holds [slot, box], so the list shows where it came from; the "Contour" 0
        // boxes stay empty, as built.
        for (Index s = 0; s < Top::PRTSubpatcher_12558::kNumSlots; ++s) {
            SettingsSlot& slot = top.store.slots[s];
            for (Index b = 0; b < SettingsSlot::kMaxBoxes; ++b)
                slot.boxes[b] = slot.kind == SettingsSlot::Contour && b == 0 ? list{} : list{double(s), double(b)};
        }
        // Attached only after the first block, so nothing sent during start-up lands in the
        // recording.
        top.store.outlets = &outlets;
    }
};

// Mode 0 unmutes music and mode 1 unmutes movie, and both send all eighteen slots. A value between
// them, 0.5, mutes both banks and sends only the twelve slots that don't depend on the mode.
TEST_F(Broadcasts, ModeSendsItsEighteenSlotsInOrderAndPicksTheBank)
{
    const std::vector<std::string> order = {"m[5]",   "m[4]",   "EQ 115", "EQ 113", "EQ 111", "m[3]",
                                            "EQ 116", "EQ 112", "EQ 114", "EQ 21",  "EQ 215", "EQ 213",
                                            "EQ 211", "EQ 22",  "EQ 23",  "EQ 216", "EQ 212", "EQ 214"};
    struct Case {
        double mode;
        std::uint64_t musicMuted, movieMuted;
        std::vector<std::string> sent;
        double modeBox; // the box an "m" slot takes
    };
    std::vector<std::string> globalsOnly;
    for (const std::string& name : order)
        if (name != "m[5]" && name != "m[4]" && name != "m[3]" && name != "EQ 21" && name != "EQ 22" &&
            name != "EQ 23")
            globalsOnly.push_back(name);
    // The -1 for mode 0.5 matches no box number, so a slot of kind Mode sent in that case would
    // fail the check below.
    const Case cases[] = {{0, 0, 1, order, 0}, {1, 1, 0, order, 1}, {0.5, 1, 1, globalsOnly, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        outlets.sent.clear();
        top.send_45_input_number_set(c.mode);
        EXPECT_EQ(top.post.music.muted, c.musicMuted);
        EXPECT_EQ(top.post.movie.muted, c.movieMuted);
        EXPECT_EQ(outlets.names(), c.sent);
        for (const auto& [name, l] : outlets.sent) {
            // EQ lists carry the band key in front of the slot's list.
            const std::size_t box = name == "EQ" ? 2 : 1;
            ASSERT_GT(l.size(), box);
            // The slot number sits just before the box number, so it leads back to the slot's
            // kind. At mode 1 a Mode slot must send box 1, while the others still send box 0.
            const bool modeSlot = top.store.slots[Index(l[box - 1])].kind == SettingsSlot::Mode;
            EXPECT_EQ(l[box], modeSlot ? c.modeBox : 0.0) << name;
        }
    }
}

TEST_F(Broadcasts, ContourSendsItsSevenSlotsAndSwitchesTheRoom)
{
    // Two source positions go in first, so the sizes below can be split into sources and room. The
    // recording is cleared afterwards to hold the "Contour" broadcast alone.
    top.processListMessage(Top::kTagPositions, 0, rig.engine.getCurrentTime(), list{-30, 0, 30, 0});
    outlets.sent.clear();
    top.send_48_input_number_set(2);
    EXPECT_EQ(outlets.names(), (std::vector<std::string>{"t[3]", "t[2]", "t[5]", "t[6]", "t[4]", "t", "t[1]"}));
    for (const auto& [name, l] : outlets.sent)
        EXPECT_EQ(l.at(1), 2.0) << name;
    EXPECT_EQ(top.roomChannelSwitch, 1);
    // Two sources plus eight room entries make ten items here, and ten pairs make the twenty
    // numbers of the position list.
    EXPECT_EQ(top.zef.message_obj_24.size(), 10u);
    EXPECT_EQ(top.zef.message_obj_23.size(), 20u);

    // Going back to 0 must undo the room even though no list is sent: the switch falls and both
    // renderer lists shrink to the two sources.
    outlets.sent.clear();
    top.send_48_input_number_set(0);
    EXPECT_TRUE(outlets.sent.empty()); // the "Contour" 0 boxes are empty
    EXPECT_EQ(top.roomChannelSwitch, 0);
    EXPECT_EQ(values(top.zef.message_obj_24), (std::vector<double>{0, 0})); // eight items dropped
    EXPECT_EQ(values(top.zef.message_obj_23), (std::vector<double>{-30, 0, 30, 0}));
}

// Follows one slot's list through the real relays into the renderer, where the recorder of the
// other tests would have stopped it.
TEST_F(Broadcasts, TheRoomElevationSlotMovesTheRendererRings)
{
    top.store.outlets = &top; // the real relays
    top.processListMessage(Top::kTagPositions, 0, rig.engine.getCurrentTime(), list{-30, 0, 30, 0});
    top.store.slots[5].boxes[2] = list{40, -20}; // "t", "Contour" 2
    top.send_48_input_number_set(2);
    // The two sources keep their places. The slot's 40 and -20 then each become the second number
    // of four pairs, at -45, 45, 135 and -135, which adds eight entries.
    EXPECT_EQ(values(top.zef.message_obj_23), (std::vector<double>{-30, 0, 30, 0, -45, 40, 45, 40, 135, 40, -135, 40,
                                                                   -45, -20, 45, -20, 135, -20, -135, -20}));
    EXPECT_EQ(values(top.zef.message_obj_24), (std::vector<double>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
}

// Host automation, a saved state or the page can carry NaN or infinity; none is taken.
TEST(PatchParameterGuard, ValuesThatAreNotNumbersLeaveTheParameterAsItIs)
{
    PatchRig rig;
    Top& top = *rig.top;
    rig.prepare(64000, 64);
    rig.block();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (ParameterIndex i = 0; i < Top::kNumParameters; ++i)
        for (double bad : {nan, inf, -inf}) {
            SCOPED_TRACE(::testing::Message() << top.getParameterName(i) << " " << bad);
            // Read afresh for each bad value. The equality check would also catch a stored NaN,
            // since NaN never equals anything.
            const double before = top.getParameterValue(i);
            rig.engine.notified.clear();
            top.setParameterValue(i, bad, rig.engine.getCurrentTime());
            EXPECT_EQ(top.getParameterValue(i), before);
            // A refused value must not be announced either, or listeners would be told of a change
            // that did not happen.
            EXPECT_TRUE(rig.engine.notified.empty());
        }
    // A NaN "Mode" does not pick the movie set.
    EXPECT_EQ(top.zef.message_obj_25[0], 0);

    // A saved state reaches the parameter by another route than setParameterValue, so it is
    // checked separately. Volume stays at 0 and its gain at 1.0, which is 0 dB.
    auto state = std::make_unique<PatcherState>();
    state->getSubState("Volume").add("value", inf);
    rig.engine.setPresetSync(std::move(state));
    EXPECT_EQ(top.getParameterValue(Top::Volume), 0);
    EXPECT_EQ(top.post.volumeGains[0], 1.0);
}

// No block is processed, so the rate and block size must reach the child, and the renderer inside
// it, through preparation alone.
TEST(PatchRendererChild, IsPreparedWithThePatchRateAndBlock)
{
    PatchRig rig;
    rig.prepare(48000, 256);
    EXPECT_EQ(rig.top->zef.getSampleRate(), 48000.0);
    EXPECT_EQ(rig.top->zef.getMaxBlockSize(), 256u);
    EXPECT_EQ(rig.top->zef.renderer().getBlockSize(), 256u);
}

// Hashes each name and expects the same text back. Two listed names sharing a hash could not both
// pass, and a path such as "xfade[1]/button_obj-117" must keep its child prefix to stay apart from
// "xfade/button_obj-117".
TEST(PatchTags, EveryNameOfTheTopLevelAndItsControlChildrenResolves)
{
    const Top top;
    const char* const names[] = {
        "HT-to-PRT", "positions-to-PRT", "valin", "valout", "listin", "listout", "format", "setup",
        "startupbang", "number_obj-20", "number_obj-25", "number_obj-41", "number_obj-49", "number_obj-63",
        "number_obj-64", "number_obj-223", "number_obj-461", "toggle_obj-98", "message_obj-71",
        "message_obj-247", "message_obj-256", "loadbang_obj-248", "loadmess_obj-67",
        // Children, asked in their fixed order.
        "bangin", "bangout", "xfade[1]/button_obj-117", "xfade/button_obj-117", "xfade[2]/number_obj-164",
        "add/message_obj-5", "add/loadmess_obj-19", "routing/message_obj-240", "ZEF/message_obj-23"};
    for (const char* name : names)
        EXPECT_STREQ(top.resolveTag(StringHasher::hash32(name)), name);
}

} // namespace
} // namespace PRT::patch::test
