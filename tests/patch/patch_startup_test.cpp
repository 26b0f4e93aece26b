// Initial object values, delay buffers and their announcement, start-up events and bangs.

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace PRT::patch::test {
namespace {

// The rig is built but not prepared, so the tests see the patch as initialisation leaves it, with
// its start-up events still queued. Only the last test prepares it and runs blocks.
class PatchStartup : public ::testing::Test {
protected:
    PatchRig rig;
    Top& top = *rig.top;
};

// A line's buffer is its length rounded up to a power of two, and the mask is one less, so a
// position can be wrapped with a bitwise AND. A length of 1543 gives 2048 frames and mask 2047;
// 4410 gives 8192 and 8191.
TEST_F(PatchStartup, DelayLinesAreSizedFor44100AndTheirBuffersAllocatedAndSilent)
{
    struct Expect {
        const char* what;
        const DelayLine* line;
        std::uint64_t length;
        std::uint64_t mask;
        std::uint64_t frames;
    };
    std::vector<Expect> table;
    for (const CrossfadeDelayLine& l : top.contour.late.p_obj_59.lines)
        table.push_back({"late p_obj-59", &l.storage, 1543, 2047, 2048});
    for (const CrossfadeDelayLine& l : top.contour.late.p_obj_32.lines)
        table.push_back({"late p_obj-32", &l.storage, 7056, 8191, 8192});
    for (const auto& voice : top.contour.early)
        for (const CrossfadeDelayLine& l : voice.p_12.lines)
            table.push_back({"early taps", &l.storage, 1323, 2047, 2048});
    table.push_back({"del", &top.post.ext.del.voices[0].line.storage, 2205, 4095, 4096});
    table.push_back({"del", &top.post.ext.del.voices[1].line.storage, 2205, 4095, 4096});
    for (const AllpassDiffuser::Line& l : top.post.ext.blur.lines)
        table.push_back({"Blur~", &l.storage, 44100, 65535, 65536});
    table.push_back({"LIM-2", &top.post.lim2.channels[0].line, 4410, 8191, 8192});
    table.push_back({"LIM-2", &top.post.lim2.channels[1].line, 4410, 8191, 8192});
    table.push_back({"p_obj-24", &top.post.p_obj_9.p_obj_24.delaytilde_27, 4410, 8191, 8192});
    table.push_back({"p_obj-24", &top.post.p_obj_9.p_obj_24.delaytilde_28, 4410, 8191, 8192});
    // The count is 16 late lines, 64 early taps, 2 for "del", 16 for "Blur~" and 2 each for
    // "LIM-2" and "p_obj-24". It guards the loops above, which would pass unnoticed if one of the
    // containers were empty.
    ASSERT_EQ(table.size(), 102u);

    for (const Expect& e : table) {
        SCOPED_TRACE(e.what);
        EXPECT_EQ(e.line->length, e.length);
        EXPECT_EQ(e.line->mask, e.mask);
        // The requested size is in bytes, at 8 per double, while the buffer's own size below is in
        // frames.
        EXPECT_EQ(e.line->bufferobj.getRequestedSize(), e.frames * 8);
        EXPECT_TRUE(e.line->bufferobj.isInternal());
        ASSERT_TRUE(e.line->buffer);
        EXPECT_EQ(e.line->buffer->getChannels(), 1u);
        EXPECT_EQ(e.line->buffer->getSize(), e.frames);
        const double* samples = e.line->buffer->getSamples();
        EXPECT_TRUE(std::all_of(samples, samples + e.frames, [](double s) { return s == 0.0; }));
    }
}

// The engine records bare indices, and each owner counts its own from 0. The expected sequence is
// therefore a row of runs, and only their order and lengths tell the owners apart: the early
// voices come first here, before the late lines.
TEST_F(PatchStartup, EveryDataReferenceIsAnnouncedOnceWithItsIndexInItsOwner)
{
    std::vector<DataRefIndex> expected;
    const auto run = [&](int count) {
        for (int i = 0; i < count; ++i)
            expected.push_back(i);
    };
    for (int voice = 0; voice < 8; ++voice)
        run(8); // taps of the early voices
    run(8);     // late p_obj-59
    run(8);     // late p_obj-32
    run(2);     // del
    run(16);    // Blur~
    run(2);     // LIM-2
    run(2);     // p_obj-24
    EXPECT_EQ(rig.engine.dataRefs, expected);

    // Names are numbered across owners, unlike the indices: the early taps end at 08, the first
    // late set starts at 09 and the second ends at 24. In "Blur~" each allpass has two references,
    // feed-forward before feed-back, so index 14 is the feed-forward line of the eighth.
    EXPECT_STREQ(top.contour.early[0].p_12.getDataRef(7)->getName(), "delaytilde_08_del_bufferobj");
    EXPECT_STREQ(top.contour.late.p_obj_59.getDataRef(0)->getName(), "delaytilde_09_del_bufferobj");
    EXPECT_STREQ(top.contour.late.p_obj_32.getDataRef(7)->getName(), "delaytilde_24_del_bufferobj");
    EXPECT_STREQ(top.post.ext.blur.getDataRef(1)->getName(), "allpass_tilde_01_feedBack_bufferobj");
    EXPECT_STREQ(top.post.ext.blur.getDataRef(14)->getName(), "allpass_tilde_08_feedForward_bufferobj");
    EXPECT_STREQ(top.post.p_obj_9.p_obj_24.getDataRef(1)->getName(), "delaytilde_28_del_bufferobj");
}

TEST_F(PatchStartup, ObjectsHoldTheirInitialValues)
{
    // These ten pairs are the two positions of message_obj_247 followed by the eight of the "add"
    // patcher's message_obj_5, so a change to one of those lists should be checked against this
    // one.
    EXPECT_EQ(values(top.zef.message_obj_23),
              (std::vector<double>{-30, 0, 30, 0, -45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35,
                                   -135, -35}));
    EXPECT_EQ(values(top.zef.message_obj_24), (std::vector<double>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(values(top.zef.message_obj_25), (std::vector<double>{0, 0}));
    EXPECT_EQ(values(top.zef.message_obj_26), (std::vector<double>{0}));
    EXPECT_EQ(values(top.message_obj_247), (std::vector<double>{-30, 0, 30, 0}));
    EXPECT_EQ(values(top.message_obj_71), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(values(top.add.message_obj_5),
              (std::vector<double>{-45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35}));
    EXPECT_EQ(values(top.routing.message_obj_240), std::vector<double>(8, 1.0));
    EXPECT_EQ(values(top.store.message_obj_27), (std::vector<double>{30}));
    EXPECT_EQ(values(top.contour.late.p_obj_95.p_obj_27.message_obj_139), (std::vector<double>{-3}));
    for (const SettingsSlot& slot : top.store.slots) {
        if (slot.kind == SettingsSlot::Contour) {
            EXPECT_TRUE(slot.boxes[0].empty()) << slot.name;
        }
    }
    EXPECT_EQ(top.post.ext.del.voices[0].monitorMode, 1);
    EXPECT_EQ(top.post.ext.del.voices[1].monitorMode, 1);

    // Integer boxes truncate toward zero, the "Orientation" box keeps fractions.
    struct Box {
        NumberBox* box;
        double in;
        double out;
    };
    // A value of -2.7 has to give -2; rounding down would give -3. The last box also keeps its
    // fraction.
    const Box boxes[] = {{&top.number_obj_25, 2.7, 2},     {&top.number_obj_63, -2.7, -2},
                         {&top.number_obj_64, 2.7, 2},     {&top.number_obj_223, 2.7, 2.7},
                         {&top.xfade_2.number_obj_164, 1.5, 1}, {&top.contour.vpab[31].number_obj_170, 0.25, 0.25}};
    for (const Box& b : boxes)
        EXPECT_EQ(b.box->set(b.in), b.out);

    EXPECT_NE(top.contour.muted, 0); // the room model waits for "Contour" to be applied
    // This is the value before start-up. The first block plays the default layout of two positions
    // and brings the count down to 2.
    EXPECT_EQ(top.speakerCount, 8);
    EXPECT_EQ(top.roomChannelSwitch, 1.0);
}

// All start-up events are due at time 0, so the order in which they were queued is what this test
// fixes. The listing has inner objects before the patcher that holds them, and the top level comes
// last.
TEST_F(PatchStartup, StartupEventsAreQueuedInTheirFixedOrderBeforeTheParameterBangs)
{
    std::vector<std::pair<PatcherEventTarget*, ClockIndex>> expected;
    const auto add = [&](PatcherBase& p, ClockIndex tag) { expected.emplace_back(&p, tag); };
    for (auto& voice : top.contour.vpab)
        add(voice, -871642103);
    for (auto& voice : top.contour.early) {
        add(voice.p_11.p_obj_29, -871642103);
        // The two tags come in opposite order for p_obj_27 and for p_12 itself, so these four
        // lines cannot be folded into one helper without changing the expected row.
        add(voice.p_12.p_obj_27, -871642103);
        add(voice.p_12.p_obj_27, -1735137014);
        add(voice.p_12, -1735137014);
        add(voice.p_12, -871642103);
        add(voice, -871642103);
    }
    LateReverb& late = top.contour.late;
    add(late.p_obj_59, -871642103);
    add(late.p_obj_60, 892732297);
    add(late.p_obj_4.p_obj_29, -871642103);
    add(late.p_obj_2, 892732297);
    add(late.p_obj_53, 892732297);
    add(late.p_obj_95.p_obj_27, -871642103);
    add(late.p_obj_95.p_obj_35, -871642103);
    add(late.p_obj_95.p_obj_36, -871642103);
    add(late.p_obj_95.p_obj_29, -871642103);
    add(late.p_obj_95.p_obj_7, -871642103);
    add(top.contour.p_obj_7.p_obj_3, -871642103);
    add(top.post.ext.del, 892732297); // its draw clocks are not running
    add(top.post.ext.blur, -871642103);
    add(top.post.ext, 892732297);
    add(top.post.p_obj_9.p_obj_24, 29237386);
    add(top.post.p_obj_9.p_obj_24, 892732297);
    add(top.store, 29237386);
    add(top.store, 892732297);
    add(top.add, 892732297);
    add(top, -871642103);
    add(top, 892732297);

    std::vector<std::pair<PatcherEventTarget*, ClockIndex>> scheduled;
    for (const auto& c : rig.engine.clocks) {
        scheduled.emplace_back(c.target, c.tag);
        EXPECT_EQ(c.time, 0.0);
    }
    // A difference in length stops the test here, before the loop could index past the shorter
    // list.
    ASSERT_EQ(scheduled.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scheduled[i].first, expected[i].first) << "row entry " << i;
        EXPECT_EQ(scheduled[i].second, expected[i].second) << "row entry " << i;
    }

    // The bangs do not follow index order: "Orientation", index 2, comes after "Volume", index 5.
    EXPECT_EQ(rig.engine.bangs, (std::vector<ParameterIndex>{0, 1, 3, 4, 5, 2}));
    const auto& log = rig.engine.log;
    // The search runs backwards, and base() then points just past the last "clock". For a log of
    // clock, clock, bang both distances are 2, which passes; a clock logged after the first bang
    // would make the left side larger.
    const auto lastClock = std::find(log.rbegin(), log.rend(), "clock");
    const auto firstBang = std::find(log.begin(), log.end(), "bang");
    EXPECT_LE(std::distance(log.begin(), lastClock.base()), std::distance(log.begin(), firstBang));
}

TEST_F(PatchStartup, TheFirstBlockRunsEverySetterOnceAfterAllStartupEvents)
{
    rig.prepare(44100, 512);
    bool startupDoneAtFirstSetter = false;
    bool first = true;
    // Only the first notification takes the snapshot. It shows the state at the moment the first
    // setter reports, which a check after the block could not tell from events handled later in
    // that block.
    rig.engine.onNotify = [&](ParameterIndex) {
        if (!first)
            return;
        first = false;
        // The top level's own row is the last one queued; the default layout has been played.
        startupDoneAtFirstSetter = top.speakerCount == 2 && top.store.startupEventsHandled() == 2 &&
                                   top.post.p_obj_9.p_obj_24.startupEventsHandled() == 2 &&
                                   top.contour.late.p_obj_95.p_obj_7.prewarpRate == 44100;
    };
    rig.engine.notified.clear();
    // Taken after preparation, so the comparison below covers only what the block itself
    // announces.
    const std::size_t announced = rig.engine.dataRefs.size(); // initialisation and preparation
    rig.block();
    EXPECT_EQ(rig.engine.notified, (std::vector<ParameterIndex>{0, 1, 3, 4, 5, 2}));
    EXPECT_TRUE(startupDoneAtFirstSetter);
    EXPECT_EQ(rig.engine.dataRefs.size(), announced); // dispatching the notices announces nothing again

    // The start-up bangs fire once: a second block without new input must not run a setter again.
    rig.engine.notified.clear();
    rig.block();
    EXPECT_TRUE(rig.engine.notified.empty());
}

} // namespace
} // namespace PRT::patch::test
