// The engine clock, scheduling and the dispatch pass before each block.

#include "engine_test_support.h"

#include <gtest/gtest.h>

namespace PRT::test {
namespace {

TEST(EngineClock, StartsAtZeroWithTheDefaultSampleDuration)
{
    TestEngine engine;
    EXPECT_EQ(engine.getCurrentTime(), 0.0);
    // Compared exactly with the literal, since no sample rate has been given yet from which a
    // duration could be calculated.
    EXPECT_EQ(engine.getMillisecondsPerSample(), 0.02267573696);
    // An engine that was never given a patcher still has one, so getPatcher can be used here
    // without a null check.
    EXPECT_NE(dynamic_cast<NullPatcher*>(engine.getPatcher()), nullptr);
    EXPECT_EQ(engine.getPatcher()->getEngine(), &engine);
}

TEST(EngineClock, AdvancesByEachBlockAndStaysAtTheBlockStartDuringIt)
{
    // 480 samples at 48000 Hz last 10 ms, so the three blocks start at 0, 10 and 20.
    EngineRig rig(48000, 480);
    std::vector<double> seenInProcess;
    rig.patcher->onProcess = [&](RecordingPatcher& p) { seenInProcess.push_back(p.getEngine()->getCurrentTime()); };
    // A clock event inside the third block sees that block's start as the current time.
    double seenInEvent = -1;
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime, ClockIndex) {
        seenInEvent = p.getEngine()->getCurrentTime();
    };
    rig.engine.scheduleClockEvent(rig.patcher, 1, 25.0);

    for (int i = 0; i < 3; ++i)
        rig.block(480);

    EXPECT_EQ(seenInProcess, (std::vector<double>{0, 10, 20}));
    // The event is due at 25, but the engine clock does not move within a block. A handler that
    // needs the event's own time has to take it from its argument.
    EXPECT_EQ(seenInEvent, 20.0);
    EXPECT_EQ(rig.engine.getCurrentTime(), 30.0);
    EXPECT_EQ(rig.engine.getMillisecondsPerSample(), 1000.0 / 48000);
}

TEST(EngineClock, DeliversEventsDueBeforeTheBlockEndsInTimeOrder)
{
    EngineRig rig(1000, 10); // 1 ms per sample, 10 ms blocks
    // Scheduled out of order, with two clocks sharing the time 7. Those two must come out in the
    // order in which they were scheduled.
    rig.engine.scheduleClockEvent(rig.patcher, 1, 7);
    rig.engine.scheduleClockEvent(rig.patcher, 2, 7);
    rig.engine.scheduleClockEvent(rig.patcher, 3, 3);
    rig.engine.scheduleClockEvent(rig.patcher, 4, 10); // exactly the block's end: still this block
    rig.engine.scheduleClockEvent(rig.patcher, 5, 10.5);

    rig.block(10);
    // The process line is last although it carries the block's start time: every event due in the
    // block is handed over before the audio is processed. The line shows inputs x outputs, the
    // frame count and the time.
    EXPECT_EQ(rig.patcher->log,
              (std::vector<std::string>{"clock 3 @3", "clock 1 @7", "clock 2 @7", "clock 4 @10", "process 0x2 10 @0"}));
    rig.patcher->log.clear();
    rig.block(10);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"clock 5 @10.5"});
}

TEST(EngineClock, LateEventsArriveAtTheCurrentTimeAfterThoseAlreadyThere)
{
    EngineRig rig(1000, 10);
    rig.block(10);
    rig.block(10); // now 20
    rig.patcher->log.clear();
    rig.engine.scheduleParameterChange(0, 1.0, 0); // at 20
    RecordingClient client;
    rig.engine.activateInterface(&client);
    // Stamped 5 with value 2, while the clock is already at 20. Sorted by its raw stamp it would
    // overtake the change scheduled above, so its time has to be raised to 20 before it is placed
    // behind that one.
    client.incoming.push_back(ParameterEvent{0, 5.0, 2.0, nullptr, nullptr}); // stamped in the past
    rig.block(10);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"param 0 1 @20", "param 0 2 @20"}));
}

TEST(EngineClock, AClockThatReschedulesItselfNowRunsOneSampleLaterInTheSamePass)
{
    EngineRig rig(48000, 480);
    int runs = 0;
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockIndex i) {
        // The counter ends the chain after three runs. Each reschedule asks for the very time
        // being handled, which without the one-sample step would keep the pass at the same
        // instant.
        if (++runs < 3)
            p.getEngine()->scheduleClockEvent(&p, i, t);
    };
    rig.engine.scheduleClockEvent(rig.patcher, 9, 2.0);
    rig.block(480);

    const auto events = rig.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0], "clock 9 @2");
    // One sample at 48000 Hz is 1/48 ms, about 0.0208 ms, so all three runs stay inside the first
    // block of 10 ms.
    EXPECT_EQ(events[1], "clock 9 @" + RecordingPatcher::num(2.0 + 1.0 / 48));
    // The step is added twice instead of adding 2.0 / 48 once, to follow the same floating-point
    // additions as two successive reschedules.
    EXPECT_EQ(events[2], "clock 9 @" + RecordingPatcher::num(2.0 + 1.0 / 48 + 1.0 / 48));
    // Another clock index at the same instant is not moved.
    runs = 0;
    rig.patcher->log.clear();
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockIndex i) {
        // Clock 1 asks for clock 2 at its own time, 12. The one-sample step applies only when a
        // clock asks for itself again, so clock 2 keeps the time 12 and follows in the same pass.
        if (i == 1)
            p.getEngine()->scheduleClockEvent(&p, 2, t);
    };
    rig.engine.scheduleClockEvent(rig.patcher, 1, 12.0);
    rig.block(480);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"clock 1 @12", "clock 2 @12"}));
}

TEST(EngineClock, TheOneSampleStepStillWaitsForItsBlock)
{
    // Rescheduled one sample on from the last sample of a block: that lands in the next block.
    EngineRig rig(1000, 10);
    int runs = 0;
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockIndex i) {
        if (++runs == 1)
            p.getEngine()->scheduleClockEvent(&p, i, t);
    };
    // At 1000 Hz a sample lasts 1 ms, so the repeat moves from 9.5 to 10.5, beyond the block's end
    // at 10.
    rig.engine.scheduleClockEvent(rig.patcher, 1, 9.5);
    rig.block(10);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"clock 1 @9.5"});
    rig.patcher->log.clear();
    rig.block(10);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"clock 1 @10.5"});
}

TEST(EngineDispatch, EventsScheduledDuringThePassRunInItEvenWhenTheListGrowsLarge)
{
    // Enough events to make the due list reallocate while it is being walked.
    EngineRig rig(1000, 10);
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockIndex i) {
        // Only clock 0 schedules more. The loop starts at 1, so none of the 600 new clocks
        // triggers another round.
        if (i == 0)
            for (int k = 1; k <= 600; ++k)
                p.getEngine()->scheduleClockEventWithValue(&p, k, t + (k % 5) * 0.001 + 1, k);
    };
    rig.engine.scheduleClockEvent(rig.patcher, 0, 1);
    rig.block(10);
    const auto events = rig.events();
    // The starting clock plus the 600 it scheduled, all between 2 and 2.004 and so within the
    // block that is being dispatched.
    ASSERT_EQ(events.size(), 601u);
    // Delivered in time order, equal times in scheduling order: all k % 5 == 0 first.
    EXPECT_EQ(events[1], "clock 5 @2 v5");
    EXPECT_EQ(events[2], "clock 10 @2 v10");
    // Each remainder of k % 5 occurs 120 times. Entries 1 to 120 are the multiples of 5 at time 2,
    // so entry 121 is the first with remainder 1, which is k = 1.
    EXPECT_EQ(events[121], "clock 1 @2.001 v1");
}

TEST(EngineDispatch, AnEventForAfterTheBlockWaitsForALaterBlock)
{
    EngineRig rig(1000, 10);
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockIndex i) {
        // Clock 1 runs at 4, so clock 2 is due at 29. The second block ends at 20 and must leave
        // it alone; the third covers 20 to 30.
        if (i == 1)
            p.getEngine()->scheduleClockEvent(&p, 2, t + 25);
    };
    rig.engine.scheduleClockEvent(rig.patcher, 1, 4);
    rig.block(10);
    rig.block(10);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"clock 1 @4"});
    rig.block(10);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"clock 1 @4", "clock 2 @29"}));
}

TEST(EngineDispatch, AnEventAskedForBeforeTheOneBeingHandledRunsNextInThePass)
{
    EngineRig rig(1000, 10);
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime, ClockIndex i) {
        // Time 2 lies inside the block but before the event being handled at 5. The new clock is
        // delivered as if due at 5, so time never runs backwards in a pass, and it still comes
        // before clock 2 at 6.
        if (i == 1)
            p.getEngine()->scheduleClockEvent(&p, 3, 2);
    };
    rig.engine.scheduleClockEvent(rig.patcher, 1, 5);
    rig.engine.scheduleClockEvent(rig.patcher, 2, 6);
    rig.block(10);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"clock 1 @5", "clock 3 @5", "clock 2 @6"}));
}

TEST(EngineDispatch, FlushDeliversOrCancelsThePendingClocksOfOneTargetAndIndex)
{
    struct Case {
        bool execute;
        std::vector<std::string> expected;
    };
    // When executing, the flush delivers both pending clocks 7 at once, each with its own time, so
    // 25 appears before 5. They must not turn up again when their time comes. When cancelling,
    // both vanish.
    const Case cases[] = {
        {true, {"clock 1 @3", "clock 7 @4", "clock 7 @25", "clock 8 @5", "clock 2 @6", "clock 8 @25"}},
        {false, {"clock 1 @3", "clock 8 @5", "clock 2 @6", "clock 8 @25"}},
    };
    for (const Case& c : cases) {
        EngineRig rig(1000, 10);
        RecordingPatcher other; // a second target whose clocks must survive
        // The second target belongs to the same engine but is not its patcher, so its clocks share
        // the schedule with those of the rig's patcher.
        other.setEngineAndPatcher(&rig.engine, nullptr);
        rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime, ClockIndex i) {
            // Called at time 3 in the middle of a pass, so the flush has to search both the events
            // already due in this block and those still waiting in the schedule.
            if (i == 1)
                p.getEngine()->flushClockEvents(&p, 7, c.execute);
        };
        rig.engine.scheduleClockEvent(rig.patcher, 1, 3);
        rig.engine.scheduleClockEvent(rig.patcher, 7, 1); // already delivered before the flush
        rig.engine.scheduleClockEvent(rig.patcher, 7, 4);
        rig.engine.scheduleClockEvent(rig.patcher, 8, 5);
        rig.engine.scheduleClockEvent(rig.patcher, 2, 6);
        rig.engine.scheduleClockEvent(rig.patcher, 7, 25); // not yet due: flushed from the schedule
        rig.engine.scheduleClockEvent(rig.patcher, 8, 25);
        // Same index and time as a flushed clock, differing only in its target. It must arrive in
        // both cases.
        rig.engine.scheduleClockEvent(&other, 7, 4);
        rig.block(10);
        rig.block(10);
        rig.block(10);
        auto expected = c.expected;
        // Clock 7 at 1 runs before the flush at 3, so both cases begin with it.
        expected.insert(expected.begin(), "clock 7 @1");
        EXPECT_EQ(rig.events(), expected) << "execute " << c.execute;
        EXPECT_EQ(other.log, std::vector<std::string>{"clock 7 @4"});
    }
}

TEST(EngineDispatch, FlushWithValueOnlyTakesThatValue)
{
    EngineRig rig(1000, 10);
    // The two clocks share target and index. Only the value tells them apart, and the flush with
    // 1.0 must leave the one with 2.0 pending.
    rig.engine.scheduleClockEventWithValue(rig.patcher, 7, 4, 1.0);
    rig.engine.scheduleClockEventWithValue(rig.patcher, 7, 5, 2.0);
    rig.engine.flushClockEventsWithValue(rig.patcher, 7, 1.0, false);
    rig.block(10);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"clock 7 @5 v2"});
}

TEST(EngineDispatch, AFlushedHandlerThatReschedulesItselfIsNotSweptAgain)
{
    // The cancelled event's own handler schedules the same clock again during the flush.
    EngineRig rig(1000, 10);
    int flushed = 0;
    // The flush from clock 1 delivers clock 7 for 3, which schedules another for 4. The counter
    // allows this only once, so neither the delivery for 8 nor the one for 4 adds more.
    rig.patcher->onClock = [&](RecordingPatcher& p, MillisecondTime t, ClockIndex i) {
        if (i == 1)
            p.getEngine()->flushClockEvents(&p, 7, true);
        else if (i == 7 && ++flushed == 1)
            p.getEngine()->scheduleClockEvent(&p, 7, t + 1);
    };
    rig.engine.scheduleClockEvent(rig.patcher, 1, 2);
    rig.engine.scheduleClockEvent(rig.patcher, 7, 3);
    rig.engine.scheduleClockEvent(rig.patcher, 7, 8);
    rig.block(10);
    // Flushed (delivered at once) 3 and 8; the one scheduled at 3 + 1 while flushing stays
    // pending and runs in its turn.
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"clock 1 @2", "clock 7 @3", "clock 7 @8", "clock 7 @4"}));
}

TEST(EngineDispatch, ParameterBangsAndChangesAreScheduledFromTheCurrentTime)
{
    EngineRig rig(1000, 10);
    rig.block(10);
    rig.patcher->log.clear();
    // Parameter calls take a delay, unlike clock calls, which take an absolute time. With the
    // clock at 10, the delays 1.5 and 0.5 become 11.5 and 10.5, so the change goes out before the
    // bang.
    rig.engine.scheduleParameterBang(2, 1.5);
    rig.engine.scheduleParameterChange(1, 0.25, 0.5);
    rig.block(10);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"param 1 0.25 @10.5", "bang 2 @11.5"}));
}

TEST(EngineDispatch, ScheduleCallbackHearsOfEveryClockEvent)
{
    EngineRig rig(1000, 10);
    std::vector<double> heard;
    rig.engine.setScheduleCallback([&](MillisecondTime t) { heard.push_back(t); });
    rig.engine.scheduleClockEvent(rig.patcher, 1, 4);
    rig.engine.scheduleClockEventWithValue(rig.patcher, 1, 6, 1);
    rig.engine.scheduleParameterBang(0, 0);
    // No block has run, so the callback is made when a clock is scheduled and not when it is
    // delivered. It receives the clock's time, and the parameter bang does not trigger it.
    EXPECT_EQ(heard, (std::vector<double>{4, 6}));
}

TEST(EngineBlock, FixedVectorPatcherGivenAnotherSizeGetsSilenceAndTheClockAdvances)
{
    EngineRig rig(1000, 16);
    rig.patcher->fixedVectorSize = true;
    RecordingClient client;
    rig.engine.activateInterface(&client);
    rig.engine.scheduleClockEvent(rig.patcher, 1, 0);
    EventList<MidiEvent> midiOut;
    // Put into the output list beforehand so that the check below proves that a skipped block
    // empties the list instead of leaving old events in it.
    midiOut.addEvent(MidiEvent{});

    rig.block(8, nullptr, &midiOut);
    // The rig was prepared for 16 frames and gets 8, so neither the patcher nor the client is
    // reached, and the clock due at 0 stays pending.
    EXPECT_TRUE(rig.patcher->log.empty());
    EXPECT_TRUE(client.calls.empty());
    EXPECT_TRUE(midiOut.empty());
    EXPECT_EQ(rig.outs[0], std::vector<double>(8, 0.0));
    EXPECT_EQ(rig.engine.getCurrentTime(), 8.0);

    rig.block(16);
    // The clock held back by the skipped block is not lost. It arrives with the next block of the
    // right size, late and therefore stamped 8.
    EXPECT_EQ(rig.patcher->log, (std::vector<std::string>{"clock 1 @8", "process 0x2 16 @8"}));
}

TEST(EngineBlock, ChannelsArePassedUpToThePatchersCountAndTheRestAreSilenced)
{
    EngineRig rig(1000, 4, 4); // four host outputs
    rig.patcher->outputs = 2;
    rig.patcher->inputs = 1;
    std::vector<double> in(4, 0.5);
    const double* ins[] = {in.data(), in.data(), in.data()};
    // The host offers three inputs and four outputs, while the patcher uses one and two. The log
    // shows the patcher's own counts, so the surplus channels never reach it.
    rig.engine.process(ins, 3, rig.outPtrs.data(), 4, 4, nullptr, nullptr);
    EXPECT_EQ(rig.patcher->log, std::vector<std::string>{"process 1x2 4 @0"});
    EXPECT_EQ(rig.outs[1], std::vector<double>(4, 1.0));
    EXPECT_EQ(rig.outs[2], std::vector<double>(4, 0.0));
    EXPECT_EQ(rig.outs[3], std::vector<double>(4, 0.0));
}

TEST(EngineBlock, IncomingMidiIsDispatchedByTime)
{
    EngineRig rig(1000, 10);
    EventList<MidiEvent> midiIn;
    // Added in the wrong order on purpose: the list sorts by time, so the message at 2 comes
    // first. Its length is 1, so the two padding bytes are not part of the message.
    midiIn.addEvent(MidiEvent{6, 0, 3, {0x90, 60, 100}, nullptr});
    midiIn.addEvent(MidiEvent{2, 1, 1, {0xF8, 0, 0}, nullptr});
    rig.block(10, &midiIn);
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"midi 1 @2 len1 248", "midi 0 @6 len3 144 60 100"}));
}

} // namespace
} // namespace PRT::test
