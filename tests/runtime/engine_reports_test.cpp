// What the engine reports to its clients, presets, MIDI output, outlets, data-reference notices,
// start-up brackets and the replacement handshake.

#include "engine_test_support.h"

#include <gtest/gtest.h>

namespace PRT::test {
namespace {

// A status byte and the number of bytes the engine should report for a message that starts with
// it.
struct MidiLengthCase {
    int status;
    Index length;
};

TEST(EngineMidi, MessageLengthFollowsTheStatusByte)
{
    // Below 0xF0 the high half of the byte decides: 0xC and 0xD give 2, while 0x9, 0xB and 0xE
    // give 3. From 0xF0 upwards each value counts by itself, such as 0xF1 with 2, 0xF2 with 3 and
    // 0xF6 with 1.
    const MidiLengthCase cases[] = {
        {0xC5, 2}, {0xC0, 2}, {0xDF, 2}, {0xF1, 2}, {0xF3, 2}, {0xF8, 1}, {0xF6, 1}, {0xFF, 1},
        {0x90, 3}, {0xBF, 3}, {0xE0, 3}, {0xF2, 3}, {0xF7, 3}, {0xF0, 3},
    };
    EngineRig rig(1000, 10);
    RecordingClient client;
    rig.engine.activateInterface(&client);
    for (const MidiLengthCase& c : cases) {
        // Cleared for each case, so that entry 0 belongs to the status just sent.
        client.outgoing.clear();
        // Two data bytes are passed whatever the status. Only the length tells the receiver how
        // many of them count.
        rig.engine.sendMidiEvent(2, c.status, 0x40, 0x7F, 0);
        ASSERT_EQ(client.outgoing.size(), 1u);
        // std::get throws if the report is of another kind, so this also checks that a MIDI event
        // was sent.
        const auto& m = std::get<MidiEvent>(client.outgoing[0]);
        EXPECT_EQ(m.length, c.length) << std::hex << c.status;
        EXPECT_EQ(m.data[0], c.status);
        EXPECT_EQ(m.port, 2);
    }
}

TEST(EngineMidi, ListIsCutIntoGroupsOfThreeLowBytes)
{
    EngineRig rig(1000, 10);
    rig.block(10); // now 10
    RecordingClient client;
    rig.engine.activateInterface(&client);
    // Seven values make groups of 3, 3 and 1, cut by position and not by status byte: 0xC5 gets
    // three bytes, and 0x90 ends the second group. Each value loses its fraction and keeps its low
    // byte, so 261.9 becomes 5 and -1 becomes 255.
    rig.engine.sendMidiEventList(0, list{0xC5, 1, 2, 256 + 5.9, -1, 0x90, 7}, 4 /* late */);
    ASSERT_EQ(client.outgoing.size(), 3u);
    const Index lengths[] = {3, 3, 1};
    // The bytes beyond the last group's length of 1 are expected to be 0.
    const std::uint8_t bytes[3][3] = {{0xC5, 1, 2}, {5, 255, 0x90}, {7, 0, 0}};
    for (Index i = 0; i < 3; ++i) {
        const auto& m = std::get<MidiEvent>(client.outgoing[i]);
        EXPECT_EQ(m.length, lengths[i]);
        // The requested time 4 is already past, so the messages are stamped with the current time
        // 10.
        EXPECT_EQ(m.time, 10.0);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(m.data[k], bytes[i][k]) << i << "," << k;
    }
}

TEST(EngineMidi, DuringProcessMessagesAlsoGoToTheOutputListInTimeOrder)
{
    EngineRig rig(1000, 10);
    // The later message is sent first, at 5 and then 2, so plain appending would leave the list in
    // the wrong order.
    rig.patcher->onProcess = [](RecordingPatcher& p) {
        p.getEngine()->sendMidiEvent(0, 0x90, 60, 1, 5);
        p.getEngine()->sendMidiEvent(0, 0x80, 60, 0, 2);
    };
    EventList<MidiEvent> out;
    rig.block(10, nullptr, &out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].data[0], 0x80);
    EXPECT_EQ(out[1].data[0], 0x90);
    // Outside a block nothing is collected.
    rig.engine.sendMidiEvent(0, 0x90, 1, 1, 0);
    // The list belongs to the caller of the block, so the engine must stop adding to it once that
    // block is over.
    EXPECT_EQ(out.size(), 2u);
}

TEST(EnginePresets, ASetEventRunsInsideItsBracketAndIgnoresTouches)
{
    EngineRig rig(1000, 10);
    rig.block(10); // past the start-up bracket
    // Drops what the first block logged, leaving only the preset call to compare.
    rig.patcher->log.clear();
    RecordingClient client;
    rig.engine.activateInterface(&client);
    rig.patcher->onSetPreset = [&](RecordingPatcher& p, PatcherStateInterface&) {
        // Type 3 opens the bracket and type 4 closes it. While the patcher applies the preset,
        // only the opening notice may be out.
        EXPECT_EQ(client.presetTypes(), std::vector<int>{3});
        p.getEngine()->presetTouched();
    };
    // 13 lies inside the next block, which covers 10 to 20, so the preset is applied at its own
    // time and not at the block start.
    rig.engine.scheduleEvent(PresetEvent(13, PresetEvent::Set, std::make_shared<PatcherState>()));
    rig.block(10);
    EXPECT_EQ(rig.events(), std::vector<std::string>{"setPreset @13"});
    EXPECT_EQ(client.presetTypes(), (std::vector<int>{3, 4})); // no touched notice (type 1)
    ASSERT_EQ(client.outgoing.size(), 2u);
    // Both notices carry the time of the event, not that of the block.
    EXPECT_EQ(std::get<PresetEvent>(client.outgoing[0]).time, 13.0);
    EXPECT_EQ(std::get<PresetEvent>(client.outgoing[1]).time, 13.0);
}

TEST(EnginePresets, TouchesOutsideABracketAreReportedOnceAtTheBlockEnd)
{
    EngineRig rig(1000, 10);
    rig.block(10); // past the start-up bracket
    RecordingClient client;
    rig.engine.activateInterface(&client);
    // Two touches in one block have to merge into a single report.
    rig.patcher->onProcess = [](RecordingPatcher& p) {
        p.getEngine()->presetTouched();
        p.getEngine()->presetTouched();
    };
    rig.block(10);
    // A touch during process only leaves a mark. Its report goes out at the end, after pushDirty
    // and before the final notify.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"drain @10", "pushDirty @10", "out 8", "notify"}));
    EXPECT_EQ(client.presetTypes(), std::vector<int>{1});
    rig.patcher->onProcess = nullptr;
    rig.block(10);
    EXPECT_EQ(client.presetTypes(), std::vector<int>{1}); // cleared after being reported
}

TEST(EnginePresets, SynchronousPresetRunsInsideTheBracketAndIgnoresTouches)
{
    EngineRig rig(1000, 10);
    rig.block(10);
    RecordingClient client;
    rig.engine.activateInterface(&client);
    // The handler runs within setPresetSync itself, without a block, so the time logged below is
    // the current 10.
    rig.patcher->onSetPreset = [&](RecordingPatcher& p, PatcherStateInterface& state) {
        EXPECT_EQ(client.presetTypes(), std::vector<int>{3});
        EXPECT_DOUBLE_EQ(state.getDouble("v"), 0.5);
        p.getEngine()->presetTouched();
    };
    auto preset = std::make_unique<PatcherState>();
    preset->add("v", 0.5);
    rig.engine.setPresetSync(std::move(preset));
    EXPECT_EQ(rig.events(), std::vector<std::string>{"setPreset @10"});
    EXPECT_EQ(client.presetTypes(), (std::vector<int>{3, 4}));

    // A touch that was merely postponed would come out at the end of this block as type 1.
    rig.block(10);
    EXPECT_EQ(client.presetTypes(), (std::vector<int>{3, 4})); // the touch was ignored
}

TEST(EnginePresets, AThrowingSetPresetStillClosesTheBracket)
{
    EngineRig rig(1000, 10);
    RecordingClient client;
    rig.engine.activateInterface(&client);
    rig.patcher->onSetPreset = [](RecordingPatcher&, PatcherStateInterface&) { throw std::runtime_error("bad"); };
    // The exception has to reach the caller, and the closing notice has to go out on the way.
    EXPECT_THROW(rig.engine.setPresetSync(std::make_unique<PatcherState>()), std::runtime_error);
    EXPECT_EQ(client.presetTypes(), (std::vector<int>{3, 4}));
    // The bracket is closed: touches count again, and processing is not held off.
    rig.patcher->onSetPreset = nullptr;
    rig.patcher->onProcess = [](RecordingPatcher& p) { p.getEngine()->presetTouched(); };
    // This block proves both points: if processing were still held, onProcess would not run, and
    // if the bracket were still open, the touch would be ignored.
    rig.block(10);
    EXPECT_EQ(client.presetTypes(), (std::vector<int>{3, 4, 1}));
}

TEST(EnginePresets, GetPresetEventAndSyncReadThePatch)
{
    EngineRig rig(1000, 10);
    ConstPresetPtr received;
    // The callback stores the state it is given, so that it can be examined once the block has
    // finished.
    rig.engine.scheduleEvent(PresetEvent(0, PresetEvent::Get, {}, [&](ConstPresetPtr s) { received = s; }));
    rig.engine.scheduleEvent(PresetEvent(0, PresetEvent::Get)); // no callback: nothing to do
    rig.engine.scheduleEvent(PresetEvent(0, 7));                // unknown type: ignored
    rig.block(10);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->size(), 1u);
    // Three events were queued but the patcher was asked once: the one without a callback and the
    // one of unknown type never reach it.
    EXPECT_EQ(rig.events(), std::vector<std::string>{"getPreset"});

    PresetPtr now = rig.engine.getPresetSync();
    ASSERT_NE(now, nullptr);
    // A real answer is told apart by isDummy(), since a refused request also returns a state and
    // not null.
    EXPECT_FALSE(now->isDummy());
    EXPECT_DOUBLE_EQ(now->getDouble("x"), 1.5);
}

TEST(EngineReplacement, WhileProcessingIsHeldOffNothingRunsAndPresetsAreRefused)
{
    EngineRig rig(1000, 10);
    // This event is due at once but has to wait until the hold ends, and must not be lost.
    rig.engine.scheduleClockEvent(rig.patcher, 1, 0);
    ASSERT_TRUE(rig.engine.holdProcessing(1000000));

    rig.block(10);
    EXPECT_EQ(rig.outs[0], std::vector<double>(10, -7.0)); // outputs left as they were
    EXPECT_EQ(rig.engine.getCurrentTime(), 0.0);
    EXPECT_FALSE(rig.engine.prepareToProcess(96000, 64, false));
    // Nothing is thrown or queued: the preset is dropped, as the empty log below and the log after
    // the release show.
    rig.engine.setPresetSync(std::make_unique<PatcherState>());
    PresetPtr preset = rig.engine.getPresetSync();
    // A refused read gives an empty dummy instead of null, so the caller can use the pointer in
    // either case.
    ASSERT_NE(preset, nullptr);
    EXPECT_TRUE(preset->isDummy());
    EXPECT_TRUE(preset->isEmpty());
    EXPECT_TRUE(rig.patcher->log.empty());

    rig.engine.releaseProcessing();
    rig.block(10);
    // The clock stood still during the hold, so the waiting event still runs at time 0, ahead of
    // process.
    EXPECT_EQ(rig.patcher->log, (std::vector<std::string>{"clock 1 @0", "process 0x2 10 @0"}));
    // One millisecond per sample belongs to 1000 Hz, so the refused preparation with 96000 left no
    // trace.
    EXPECT_EQ(rig.engine.getMillisecondsPerSample(), 1.0);
}

TEST(EngineStartup, InitialisationWorkRunsInsideTheBracketInTheFirstBlock)
{
    TestEngine engine;
    RecordingClient client;
    engine.activateInterface(&client);
    auto* p = new RecordingPatcher();
    // The id "a" appears at 0 and at 2. The lookup below must return the first of them, index 0.
    p->parameterIds = {"a", "b", "a"};
    p->parameterValues = {0, 0, 0};
    // Work scheduled during initialisation is stored and runs in the first block, not while the
    // patcher is being installed.
    p->onInitialize = [](RecordingPatcher& self) {
        self.getEngine()->scheduleParameterBang(0, 0);
        self.getEngine()->scheduleClockEvent(&self, 5, 0);
    };
    p->onClock = [](RecordingPatcher& self, MillisecondTime, ClockIndex) {
        // A change reported inside the start-up bracket goes out at once.
        self.getEngine()->notifyParameterValueChanged(1, 0.5, false);
        self.getEngine()->presetTouched();
    };
    EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(p)));
    EXPECT_EQ(client.calls, std::vector<std::string>{"refresh"});
    EXPECT_EQ(engine.getParameterIndexForId("a"), 0u);
    EXPECT_EQ(engine.getParameterIndexForId("b"), 1u);
    // An unknown id gives INVALID_INDEX, which cannot be confused with the valid index 0.
    EXPECT_EQ(engine.getParameterIndexForId("zz"), INVALID_INDEX);
    engine.prepareToProcess(1000, 4, false);
    std::vector<double> out(8);
    double* outs[] = {out.data(), out.data() + 4};

    client.calls.clear();
    engine.process(nullptr, 0, outs, 2, 4, nullptr, nullptr);
    // Installing initialises, then comes the preparation. Inside the first block the bang and the
    // clock run in the order they were scheduled, and process follows. "0x2 4 @0" stands for no
    // inputs, two outputs and 4 frames at time 0.
    EXPECT_EQ(p->log, (std::vector<std::string>{"initialize", "prepare 1000 4", "bang 0 @0", "clock 5 @0",
                                                "process 0x2 4 @0"}));
    // The change sits between Begin and End because the clock that caused it ran inside the
    // bracket.
    ASSERT_EQ(client.outgoing.size(), 3u);
    EXPECT_EQ(std::get<StartupEvent>(client.outgoing[0]).type, StartupEvent::Begin);
    const auto& change = std::get<ParameterEvent>(client.outgoing[1]);
    EXPECT_EQ(change.index, 1u);
    EXPECT_EQ(change.value, 0.5);
    EXPECT_EQ(std::get<StartupEvent>(client.outgoing[2]).type, StartupEvent::End);
    EXPECT_TRUE(client.presetTypes().empty()); // the touch inside the bracket was ignored

    // After the bracket the same report goes to the client's throttled slot, with its origin.
    client.outgoing.clear();
    client.calls.clear();
    // 4 is the start of the second block, since the first covered 4 frames at 1000 Hz.
    engine.scheduleClockEvent(p, 5, 4);
    // This event follows the clock at 4 within the same block, so it must not be named as the
    // origin of the clock's change.
    client.incoming.push_back(ParameterEvent{2, 4.5, 0.25, &client, nullptr});
    p->onClock = [](RecordingPatcher& self, MillisecondTime, ClockIndex) {
        self.getEngine()->notifyParameterValueChanged(1, 0.75, false);
    };
    engine.process(nullptr, 0, outs, 2, 4, nullptr, nullptr);
    // The change now shows up as a dirty call between draining and pushDirty, and not as an
    // outgoing event.
    EXPECT_EQ(client.calls, (std::vector<std::string>{"drain @4", "dirty 1 0.75", "pushDirty @4", "notify"}));
    ASSERT_EQ(client.dirtyOrigins.size(), 1u);
    EXPECT_EQ(client.dirtyOrigins[0].index, INVALID_INDEX); // from a clock: no origin
}

TEST(EngineReports, AChangeCausedByAParameterEventCarriesThatEventAsOrigin)
{
    EngineRig rig(1000, 10);
    RecordingClient client;
    rig.engine.activateInterface(&client);
    // Reports each value it is set to straight back, so the report is made while the parameter
    // event is still being dispatched.
    struct Echo : RecordingPatcher {
        bool ignore = false;
        void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime t) override
        {
            // The value is stored before it is reported, so anyone who reads it in response finds
            // the new one.
            RecordingPatcher::setParameterValue(i, v, t);
            getEngine()->notifyParameterValueChanged(i, v, ignore);
        }
    };
    auto* echo = new Echo();
    rig.engine.setPatcher(UniquePtr<PatcherInterface>(echo));
    for (bool ignore : {false, true}) {
        echo->ignore = ignore;
        client.dirtyOrigins.clear();
        // In the second round the block starts at 10, so time 0 is already past. The event is
        // dispatched all the same.
        client.incoming.push_back(ParameterEvent{3, 0, 0.5, &client, nullptr});
        rig.block(10);
        ASSERT_EQ(client.dirtyOrigins.size(), 1u);
        // With the flag set the origin is left blank, so the client cannot see that its own event
        // caused the change.
        if (ignore) {
            EXPECT_EQ(client.dirtyOrigins[0].index, INVALID_INDEX);
            EXPECT_EQ(client.dirtyOrigins[0].source, nullptr);
        } else {
            EXPECT_EQ(client.dirtyOrigins[0].index, 3u);
            EXPECT_EQ(client.dirtyOrigins[0].source, &client);
        }
    }
}

TEST(EngineReports, OutgoingReportsReachEveryClientInOrder)
{
    EngineRig rig(1000, 10);
    rig.block(10);
    RecordingClient first;
    RecordingClient second;
    rig.engine.activateInterface(&first);
    rig.engine.activateInterface(&second);
    const list payload{1, 2, 3};
    rig.engine.sendTempoEvent(120);
    rig.engine.sendTransportEvent(RUNNING);
    rig.engine.sendBeatTimeEvent(3);
    rig.engine.sendTimeSignatureEvent(3, 4);
    rig.engine.sendNumMessage(5, 6, 0.5, 42);
    rig.engine.sendListMessage(5, 6, payload, 43);
    rig.engine.sendBangMessage(5, 6, 44);
    // Each client must hold all seven reports in the order they were sent, whichever was activated
    // first.
    for (RecordingClient* c : {&first, &second}) {
        ASSERT_EQ(c->outgoing.size(), 7u);
        // Tempo, transport, beat time and signature are sent without a time and get the current
        // one, 10, as checked here for two of them. Messages keep the time they were given, such
        // as 42.
        EXPECT_EQ(std::get<TempoEvent>(c->outgoing[0]).time, 10.0);
        EXPECT_EQ(std::get<TransportEvent>(c->outgoing[1]).state, RUNNING);
        EXPECT_EQ(std::get<BeatTimeEvent>(c->outgoing[2]).time, 10.0);
        EXPECT_EQ(std::get<TimeSignatureEvent>(c->outgoing[3]).denominator, 4);
        EXPECT_EQ(std::get<MessageEvent>(c->outgoing[4]).time, 42.0);
        const auto& l = std::get<MessageEvent>(c->outgoing[5]);
        EXPECT_EQ(l.type, MessageEvent::List);
        ASSERT_NE(l.listValue, nullptr);
        EXPECT_EQ(l.listValue->size(), 3u);
        EXPECT_EQ(std::get<MessageEvent>(c->outgoing[6]).type, MessageEvent::Bang);
    }
    // Each client got a list of its own.
    EXPECT_NE(std::get<MessageEvent>(first.outgoing[5]).listValue, std::get<MessageEvent>(second.outgoing[5]).listValue);
}

TEST(EngineReports, OutletValuesGoToTheParentAtOnceOrOneBlockLaterFromProcess)
{
    EngineRig rig(1000, 10);
    RecordingPatcher child;
    // This link names the parent that sendOutlet delivers to. The child is not installed in the
    // engine as its patcher.
    child.setEngineAndPatcher(&rig.engine, rig.patcher);
    rig.engine.sendOutlet(&child, 1, 0.5, 3);
    EXPECT_EQ(rig.patcher->log, std::vector<std::string>{"outletNow 1 0.5"});

    rig.patcher->log.clear();
    rig.patcher->onProcess = [&](RecordingPatcher& p) { p.getEngine()->sendOutlet(&child, 2, 0.25, 3); };
    rig.block(10);
    rig.patcher->onProcess = nullptr;
    rig.block(10);
    // A value sent for 3 in the first block arrives in the second at 3 + 10 = 13, keeping its
    // place within the block.
    EXPECT_EQ(rig.events(), std::vector<std::string>{"outlet 2 0.25 @13"});

    // A sender without a parent has nowhere to send to.
    RecordingPatcher orphan;
    // There is no result to compare: the call only has to return although the sender's parent is
    // null.
    rig.engine.sendOutlet(&orphan, 1, 1, 0);
}

TEST(EngineReports, DataReferenceUpdatesReachThePatcherAtOnceDuringDispatchElseNextBlock)
{
    EngineRig rig(1000, 10);
    rig.patcher->onClock = [](RecordingPatcher& p, MillisecondTime, ClockIndex) {
        p.getEngine()->sendDataRefUpdated(4);
    };
    // Scheduled for 6, so that one update is raised in the middle of the block while events are
    // being dispatched.
    rig.engine.scheduleClockEvent(rig.patcher, 1, 6);
    rig.engine.sendDataRefUpdated(2);
    rig.block(10);
    // Update 2 was sent between blocks and waits for the start of the next one at 0. Update 4
    // comes from the clock handler and follows it directly, at the same time 6.
    EXPECT_EQ(rig.events(), (std::vector<std::string>{"dataview 2 @0", "clock 1 @6", "dataview 4 @6"}));
}

TEST(EngineReports, ParametersAreForwardedButNotSetDirectly)
{
    EngineRig rig(1000, 10);
    rig.patcher->parameterIds = {"gain"};
    rig.patcher->parameterValues = {0.3};
    EXPECT_EQ(rig.engine.getNumParameters(), 1u);
    EXPECT_STREQ(rig.engine.getParameterId(0), "gain");
    EXPECT_EQ(rig.engine.getParameterValue(0), 0.3);
    // The engine's own setter does not reach the patcher: the value stays 0.3 and nothing is
    // logged.
    rig.engine.setParameterValue(0, 0.9, 0);
    EXPECT_EQ(rig.engine.getParameterValue(0), 0.3);
    EXPECT_TRUE(rig.patcher->log.empty());
}

TEST(EngineReports, EmptyPatcherPointerInstallsTheNullPatcher)
{
    EngineRig rig(1000, 10);
    rig.engine.scheduleClockEvent(rig.patcher, 1, 0); // aimed into the old patcher: dropped
    rig.engine.scheduleEvent(TempoEvent{0, 100});      // no target: kept
    // Installing hands over ownership, so rig.patcher must not be used after this call.
    rig.engine.setPatcher(UniquePtr<PatcherInterface>());
    ASSERT_NE(dynamic_cast<NullPatcher*>(rig.engine.getPatcher()), nullptr);
    rig.engine.prepareToProcess(1000, 10, false);
    rig.block(10);
    // The outputs hold 0 and not the rig's filler -7, so the null patcher really ran and the block
    // was not skipped.
    EXPECT_EQ(rig.outs[0], std::vector<double>(10, 0.0));
}

} // namespace
} // namespace PRT::test
