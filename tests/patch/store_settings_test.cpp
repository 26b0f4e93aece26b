// The settings store with its built-in lists: what each applied "Mode" and "Contour" value
// sends, in which order, and the "listin" messages that replace or send a box.

#include "patch_test_support.h"

#include "PRT_PatcherState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace PRT::patch {
namespace {

using test::values;

// A store as the top level builds it: initialised, the built-in lists in its boxes, prepared.
struct StoreRig {
    PRTSubpatcher_12558 store;
    // The receivers by what they set; equaliser lists by their band key alone.
    test::RecordingSettingsOutlets recorder{{"trim", "limiter", "EXT", ""}};
    // The boxes are filled after initialize() and before prepareToProcess(), the order these tests
    // rely on. The recorder is attached last, so it holds only what a test itself triggers. The
    // store keeps a pointer to a member of this same struct, so a copied rig would still record
    // into the original.
    StoreRig()
    {
        store.initialize();
        // Slots differ in their number of boxes, so the inner loop asks each slot instead of
        // assuming one count.
        for (SettingsSlot& slot : store.slots)
            for (Index box = 0; box < slot.numBoxes(); ++box)
                slot.boxes[box] = builtInSettings(slot, box);
        store.prepareToProcess(44100, 64, false);
        store.outlets = &recorder;
    }
};

// All 18 receivers in sending order. EXT falls between bands 111 and 116, so a store that sent all
// bands first and EXT afterwards would fail.
const std::vector<std::string> kModeOrder = {"trim", "limiter", "115", "113", "111", "EXT", "116", "112", "114",
                                             "21",   "215",     "213", "211", "22",  "23",  "216", "212", "214"};

// A "Mode" of exactly 0 or 1 reaches all 18 receivers; any other tested value reaches only the
// twelve three-digit bands, which do not depend on it.
TEST(SettingsStore, ModeSendsTrimLimiterThenTheBandsAndExtInChildOrder)
{
    struct Case {
        double mode;
        std::vector<std::string> sent;
    };
    std::vector<std::string> globalsOnly;
    // Filtering kModeOrder keeps the relative order. The length test drops "trim", "limiter",
    // "21", "22" and "23"; EXT also has three characters and has to be excluded by name.
    for (const std::string& n : kModeOrder)
        if (n.size() == 3 && n != "EXT") // the twelve bank bands
            globalsOnly.push_back(n);
    ASSERT_EQ(globalsOnly.size(), 12u);
    // 0.5 shows that the value is not truncated: as 0 it would send all 18 lists. NaN is treated
    // like any other unmatched value.
    const Case cases[] = {{0, kModeOrder}, {1, kModeOrder}, {0.5, globalsOnly}, {2, globalsOnly},
                          {-1, globalsOnly}, {std::nan(""), globalsOnly}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh store for each case, so no earlier value can influence what is sent.
        StoreRig rig;
        rig.store.applyModeValue(c.mode);
        EXPECT_EQ(rig.recorder.names(), c.sent);
        // Applied again: the same lists again, nothing compared with the previous value.
        const auto first = rig.recorder.sent;
        rig.recorder.sent.clear();
        rig.store.applyModeValue(c.mode);
        // Compares names and list contents, not just the number of sends.
        EXPECT_EQ(rig.recorder.sent, first);
    }
}

// An empty movie column means that "Mode" 1 must send the music list again. The 18 receivers are
// distinct, so the size check together with finding each one proves that each is sent exactly
// once.
TEST(SettingsStore, EveryBuiltInModeListArrivesAsBuilt)
{
    // Receiver (or band key) -> list for "Mode" 0 and "Mode" 1, as the store must send them.
    struct Row {
        std::string receiver;
        std::vector<double> music;
        std::vector<double> movie;
    };
    const std::vector<double> limiter = {0, -0.1, 1, 0, 1, 15, 0, 2};
    const Row rows[] = {
        {"trim", {2.137962}, {2.137962}},
        {"limiter", limiter, limiter},
        {"EXT", {0, 1, 1900, 0.163117, 9, 0.3, 3000}, {0, 1, 7000, 0.205353, 9, 0.3, 3000}},
        {"111", {111, 2, 2, 5, 500, -4.3, 0.5, 5, 20, 0, 1}, {}},
        {"112", {112, 2, 2, 4, 1800, 3, 1.5, 4, 20, 0, 1}, {}},
        {"113", {113, 2, 2, 4, 11000, 0.7, 1.5, 4, 20, 0, 1}, {}},
        {"114", {114, 2, 1, 4, 5500, 0.9, 0.75, 4, 5500, 0.9, 0.75}, {}},
        {"115", {115, 2, 1, 6, 2200, 1.1, 0.55, 6, 2200, 1.1, 0.55}, {}},
        {"116", {116, 2, 1, 6, 8000, 0.8, 1, 6, 8000, 0.8, 1}, {}},
        {"211", {211, 2, 2, 5, 530, -3, 0.6, 5, 20, 0, 1}, {}},
        {"212", {212, 2, 2, 4, 1900, 4, 1.5, 4, 20, 0, 1}, {}},
        {"213", {213, 2, 2, 4, 1700, 1, 1, 4, 20, 0, 1}, {}},
        {"214", {214, 2, 2, 4, 12000, 2.4, 2, 4, 20, 0, 1}, {}},
        {"215", {215, 2, 1, 6, 2200, 0.5, 1, 6, 2200, 0.5, 1}, {}},
        {"216", {216, 2, 1, 6, 12000, 2.8, 1.8, 6, 12000, 2.8, 1.8}, {}},
        {"21", {21, 2, 1, 5, 300, -1, 0.7, 5, 300, -1, 0.7}, {}},
        {"22", {22, 2, 1, 4, 420, -4, 8, 4, 420, -4, 8}, {}},
        {"23", {23, 2, 1, 4, 840, -8, 8, 4, 840, -8, 8}, {}},
    };
    for (double mode : {0.0, 1.0}) {
        StoreRig rig;
        rig.store.applyModeValue(mode);
        const auto names = rig.recorder.names();
        ASSERT_EQ(names.size(), std::size(rows));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.receiver + " mode " + std::to_string(mode));
            // names() and sent run in parallel, so the position of a name is also the index of its
            // list.
            const auto at = std::find(names.begin(), names.end(), row.receiver);
            // Must stop the test here: with end() the index below would lie one past the last
            // recorded list.
            ASSERT_NE(at, names.end());
            const auto& sent = rig.recorder.sent[std::size_t(at - names.begin())].second;
            // The bands get the same list for both values.
            EXPECT_EQ(sent, mode == 1 && !row.movie.empty() ? row.movie : row.music);
        }
    }
}

// Only 1, 2 and 3 select a box here. 0 sends nothing, 0.5 is not rounded either way, and 4 is
// already past the last choice.
TEST(SettingsStore, ContourSendsTheSevenRoomListsOnlyForAWholeValueAboveZero)
{
    const std::vector<std::string> order = {"t[3]", "t[2]", "t[5]", "t[6]", "t[4]", "t", "t[1]"};
    struct Case {
        double contour;
        std::size_t count;
    };
    const Case cases[] = {{0, 0}, {1, 7}, {2, 7}, {3, 7}, {0.5, 0}, {-1, 0}, {4, 0},
                          {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contour);
        StoreRig rig;
        rig.store.applyContourValue(c.contour);
        ASSERT_EQ(rig.recorder.sent.size(), c.count);
        if (c.count) {
            EXPECT_EQ(rig.recorder.names(), order);
        }
    }
    StoreRig rig;
    rig.store.applyContourValue(2);
    // The last list sent belongs to "t[1]", the final name in the order above.
    EXPECT_EQ(rig.recorder.sent.back().second, (std::vector<double>{0, 3000, 0.668344}));
}

TEST(SettingsStore, ListinReplacesOrSendsABoxByItsPath)
{
    StoreRig rig;
    PRTSubpatcher_12558& store = rig.store;
    const MessageTag listin = StringHasher::hash32("listin");
    // Boxes are addressed by the hash of their full path, slot name included, so the same object
    // name can occur in several slots.
    const auto tag = [](const char* path) { return StringHasher::hash32(path); };

    // The number becomes a one-element list. The send below gives {116, 3}: the band key is put in
    // front when sending and is not part of the stored box.
    store.processNumMessage(listin, tag("STORE/g[7]/message_obj-38"), 0, 3);
    store.applyModeValue(0);
    const auto names = rig.recorder.names();
    const auto at = std::find(names.begin(), names.end(), "116");
    ASSERT_NE(at, names.end());
    EXPECT_EQ(rig.recorder.sent[std::size_t(at - names.begin())].second, (std::vector<double>{116, 3}));

    // A bang sends the "Mode" 1 box of "m" at once, whatever was applied last.
    rig.recorder.sent.clear();
    store.processBangMessage(listin, tag("STORE/m/message_obj-5"), 0);
    ASSERT_EQ(rig.recorder.sent.size(), 1u);
    EXPECT_EQ(rig.recorder.sent[0].second, (std::vector<double>{23, 2, 1, 4, 840, -8, 8, 4, 840, -8, 8}));

    // A trim of 1 for "Mode" 0 only; "Mode" 1 still sends the built-in value.
    store.processListMessage(listin, tag("STORE/m[5]/message_obj-38"), 0, list{1});
    rig.recorder.sent.clear();
    store.applyModeValue(0);
    // Index 0 is the trim, which goes out first.
    EXPECT_EQ(rig.recorder.sent.at(0).second, (std::vector<double>{1}));
    rig.recorder.sent.clear();
    store.applyModeValue(1);
    EXPECT_EQ(rig.recorder.sent.at(0).second, (std::vector<double>{2.137962}));

    // An emptied box sends nothing; another tag, or another slot's path, changes nothing.
    store.processListMessage(listin, tag("STORE/m[4]/message_obj-5"), 0, list{});
    // Had either of these two messages reached the "Mode" 1 trim, the check below would read 7
    // instead of 2.137962.
    store.processNumMessage(StringHasher::hash32("valin"), tag("STORE/m[5]/message_obj-5"), 0, 7);
    store.processNumMessage(listin, tag("STORE/m[9]/message_obj-5"), 0, 7);
    rig.recorder.sent.clear();
    store.applyModeValue(1);
    // The trim is still at 0; with the limiter's box empty, the first band moves up from index 2
    // to 1.
    EXPECT_EQ(rig.recorder.names().at(1), "115");
    EXPECT_EQ(rig.recorder.sent.at(0).second, (std::vector<double>{2.137962}));
    // A bang on the emptied box adds no entry, so the last name is still the final band of the
    // "Mode" send. A sent limiter list would be last instead.
    store.processBangMessage(listin, tag("STORE/m[4]/message_obj-5"), 0);
    EXPECT_EQ(rig.recorder.names().back(), "214");

    // resolveTag() turns a hash back into its text, and gives null for a path the store does not
    // have.
    EXPECT_STREQ(store.resolveTag(tag("STORE/g[6]/message_obj-38")), "STORE/g[6]/message_obj-38");
    EXPECT_STREQ(store.resolveTag(tag("STORE/t[2]/message_obj-6")), "STORE/t[2]/message_obj-6");
    EXPECT_STREQ(store.resolveTag(tag("listin")), "listin");
    EXPECT_EQ(store.resolveTag(tag("STORE/g[6]/message_obj-5")), nullptr); // a "g" slot has one box
}

TEST(SettingsStore, ListsLongerThanABoxHoldAreRefusedAndTheBoxKeepsItsList)
{
    StoreRig rig;
    list tooLong;
    // 65 items are too many for a box. The message is refused as a whole, not cut to fit.
    for (int i = 0; i < 65; ++i)
        tooLong.push(i);
    rig.store.processListMessage(StringHasher::hash32("listin"), StringHasher::hash32("STORE/m[5]/message_obj-38"), 0,
                                 tooLong);
    // Slot 7 is "m[5]", and its box 0 is the one for "Mode" 0.
    EXPECT_EQ(values(rig.store.slots[7].boxes[0]), (std::vector<double>{2.137962}));
}

TEST(SettingsStore, ThePresetHoldsTwentyFiveEmptySlotStatesAndRestoresNoList)
{
    StoreRig rig;
    PatcherState preset;
    rig.store.getPreset(preset);
    // Slot states lie one level down under "__sps", each under its slot's name.
    const PatcherState& slots = static_cast<const PatcherState&>(preset).getSubState("__sps");
    for (const SettingsSlot& slot : rig.store.slots)
        EXPECT_TRUE(slot.numBoxes() > 0 && slots.getSubState(slot.name).isEmpty()) << slot.name;
    // The box changes after the preset was taken. If setPreset() restored lists, it would return
    // to 2.137962; it has to stay 1.
    rig.store.processNumMessage(StringHasher::hash32("listin"), StringHasher::hash32("STORE/m[5]/message_obj-5"), 0, 1);
    rig.store.setPreset(0, preset);
    EXPECT_EQ(values(rig.store.slots[7].boxes[1]), (std::vector<double>{1}));
}

} // namespace
} // namespace PRT::patch
