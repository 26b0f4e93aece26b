// Queued client interfaces: cached values, the throttled report of parameter changes, echoes of
// a client's own changes, the incoming queue and the client's life cycle on the audio thread.

#include "clients_test_support.h"

#include <gtest/gtest.h>

namespace PRT::test {
namespace {

using Type = ParameterEventInterface::Type;

// The static_cast checks nothing, so this is valid only for handles of the queued types; Immediate
// and ImmediateTrigger handles are other classes. The address it yields is the identity that a
// parameter event carries in its source field.
const ParameterInterface* implOf(const ParameterEventInterfaceUniquePtr& handle)
{
    return &static_cast<ParameterInterfaceAsync&>(*handle).getImpl();
}

// Runs blocks up to (not including) `end` ms, draining after each, and notes when parameter
// events arrived and with which value.
std::vector<std::pair<double, double>> runAndCollect(ClientRig& rig, ParameterEventInterface& client,
                                                     RecordingHandler& handler, int end)
{
    // Pairs of block start time and value. The loop ends only because each block moves the
    // engine's clock forward.
    std::vector<std::pair<double, double>> arrivals;
    while (rig.engine.getCurrentTime() < end) {
        // Read before the block runs, because block() advances the clock and the arrival belongs
        // to the time at which its block began.
        const double now = rig.engine.getCurrentTime();
        rig.block();
        // Cleared before each drain, so that whatever the handler holds afterwards came from this
        // block and no arrival is counted twice.
        handler.parameters.clear();
        client.drainEvents();
        for (const ParameterEvent& e : handler.parameters)
            arrivals.emplace_back(now, e.value);
    }
    return arrivals;
}

// The changes at 20 and 25 both fall between the pushes at 15 and 30. The push reports the value
// current at that moment, so 4 arrives at 30 and the intermediate 3 is never seen.
TEST(ClientThrottle, TwoChangesWithinOneWindowArriveOnceWithTheLaterValue)
{
    ClientRig rig;
    RecordingHandler editor;
    auto handle = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
    rig.patcher->onClock = [](RecordingPatcher& p, MillisecondTime, ClockIndex value) {
        static_cast<ParamPatcher&>(p).changeFromInside(0, double(value));
    };
    rig.engine.scheduleClockEvent(rig.patcher, 3, 20);
    rig.engine.scheduleClockEvent(rig.patcher, 4, 25);

    // Pushes fall on 0, 15, 30, ...: both changes wait for the one at 30.
    EXPECT_EQ(runAndCollect(rig, *handle, editor, 50), (std::vector<std::pair<double, double>>{{30, 4}}));
    // The client's cache is checked apart from the handler: draining must bring both to the later
    // value.
    EXPECT_EQ(handle->getParameterValue(0), 4.0);
}

// With a change in every block, the arrival times show the throttle itself. Each value equals the
// time of its block, so a push also has to carry the change made by process() in that same block.
TEST(ClientThrottle, OneMillisecondBlocksPushEvery15msAndAtOnceAfterAReplacement)
{
    const auto changeEveryBlock = [](RecordingPatcher& p) {
        static_cast<ParamPatcher&>(p).changeFromInside(1, p.getEngine()->getCurrentTime());
    };
    ClientRig rig;
    RecordingHandler editor;
    auto handle = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
    rig.patcher->onProcess = changeEveryBlock;
    // The run covers the blocks from 0 to 51, so the last push before the replacement is the one
    // at 45 and the next would be due at 60.
    EXPECT_EQ(runAndCollect(rig, *handle, editor, 52),
              (std::vector<std::pair<double, double>>{{0, 0}, {15, 15}, {30, 30}, {45, 45}}));

    auto* next = new ParamPatcher();
    next->onProcess = changeEveryBlock;
    ASSERT_TRUE(rig.engine.setPatcher(UniquePtr<PatcherInterface>(next)));
    // Keeps the rig's pointer on the patcher the engine now holds; the earlier one has been
    // replaced.
    rig.patcher = next;
    // The first report comes at 52, only 7 ms after the one at 45, and the window then restarts
    // from there: 52 + 15 = 67. Nothing arrives at 60, where the old rhythm would have put it.
    EXPECT_EQ(runAndCollect(rig, *handle, editor, 70),
              (std::vector<std::pair<double, double>>{{52, 52}, {67, 67}}));
}

// The patcher schedules a clock for time 0 while it initializes, and that clock changes parameter
// 2. The change therefore happens during start-up and must not wait for a throttled push.
TEST(ClientThrottle, ChangesDuringStartUpReachClientsAtOnce)
{
    auto* p = new ParamPatcher();
    p->onInitialize = [](RecordingPatcher& self) { self.getEngine()->scheduleClockEvent(&self, 7, 0); };
    p->onClock = [](RecordingPatcher& self, MillisecondTime, ClockIndex) {
        static_cast<ParamPatcher&>(self).changeFromInside(2, 7);
    };
    ClientEngine engine;
    RecordingHandler editor;
    // Created before the patcher is installed and before the first block, so that the client is
    // already there when the start-up events go out.
    auto handle = engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
    engine.setPatcher(UniquePtr<PatcherInterface>(p));
    // One frame at 1000 Hz makes each process call last 1 ms, which is why the output buffer needs
    // only a single sample.
    engine.prepareToProcess(1000, 1, false);
    std::vector<double> out(1);
    double* outs[] = {out.data()};
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr); // the start-up bracket
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr);
    handle->drainEvents();
    // Begin, the change, end; nothing was left for the throttled push.
    ASSERT_EQ(editor.others.size(), 2u);
    EXPECT_EQ(std::get<StartupEvent>(editor.others[0]).type, StartupEvent::Begin);
    EXPECT_EQ(std::get<StartupEvent>(editor.others[1]).type, StartupEvent::End);
    // Exactly one 7 after two blocks: a second one would mean that the throttled push had reported
    // the same change again.
    EXPECT_EQ(editor.values(), std::vector<double>{7});
}

// One way for the patch to treat a value that a client sets. A null applied function means the
// value is taken as it is.
struct EchoCase {
    const char* name;
    std::function<double(double)> applied;
    std::vector<double> ownEchoes; // what the setting client receives
};

// A client already knows the value it set, so an echo is useful to it only if the patch made
// something else of it. Setting 6 gives the setter no echo when 6 is applied, but gives it 3 when
// the patch halves the value; the other client hears of the change in both cases.
TEST(ClientEcho, OwnUnchangedEchoIsDroppedWhileTheOtherClientReceivesIt)
{
    const EchoCase cases[] = {
        {"unchanged", nullptr, {}},
        {"changed by the patch", [](double v) { return v / 2; }, {3}},
    };
    for (const EchoCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientRig rig;
        rig.patcher->applied = c.applied;
        RecordingHandler processor, editor;
        auto proc = rig.engine.createParameterInterface(Type::QueuedMultiProducer, &processor);
        auto ed = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
        // Lets the engine take up both clients before anything is set, and moves the clock to 1.
        rig.block();

        proc->setParameterValue(0, 6, 0);
        EXPECT_EQ(proc->getParameterValue(0), 6.0); // read back before the audio thread saw it
        rig.blocks(16);                              // applied at 1, pushed at 15
        proc->drainEvents();
        ed->drainEvents();

        EXPECT_EQ(processor.values(), c.ownEchoes);
        const double applied = c.applied ? c.applied(6) : 6;
        ASSERT_EQ(editor.parameters.size(), 1u);
        EXPECT_EQ(editor.parameters[0].value, applied);
        // The source stays the client that made the change, even when the patch altered the value
        // on the way.
        EXPECT_EQ(editor.parameters[0].source, implOf(proc));
        EXPECT_EQ(ed->getParameterValue(0), applied);
        // The setter's cache held 6 from the moment of the call; in the halving case the drained
        // echo has to correct it to 3.
        EXPECT_EQ(proc->getParameterValue(0), applied);
    }
}

// The echo of 3 is drained when the client already holds 5. The client must not be left at the
// older value, so the echo of 5 has to follow and be the last thing it hears.
TEST(ClientEcho, AStaleOwnEchoIsFollowedByTheEchoOfTheLatestChange)
{
    ClientRig rig;
    RecordingHandler editor;
    auto ed = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
    rig.block();

    ed->setParameterValue(0, 3, 0);
    rig.blocks(16); // applied, and its echo pushed at 15 but not drained yet
    ed->setParameterValue(0, 5, 0);
    ed->drainEvents(); // the echo of 3 arrives after the client moved on to 5
    // The clock stands at 17 here, so 5 is applied in the block at 17 and its echo goes out with
    // the push at 30, inside these 16 blocks.
    rig.blocks(16);
    ed->drainEvents();

    EXPECT_EQ(rig.patcher->parameterValues[0], 5.0);
    ASSERT_FALSE(editor.parameters.empty());
    // Only the last report is fixed; how many come before it is left open.
    EXPECT_EQ(editor.parameters.back().value, 5.0);
    EXPECT_EQ(ed->getParameterValue(0), 5.0);
}

// Setting a value clamps it to the parameter's range before it is cached and queued, so 50 becomes
// 10. A parameter event scheduled directly bypasses the clamp.
TEST(ClientQueue, SetValuesAreConstrainedCachedAndQueued)
{
    ClientRig rig;
    RecordingHandler editor;
    auto ed = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
    EXPECT_EQ(ed->getParameterValue(0), 1.0); // the patch's value when the client was made
    ed->setParameterValue(0, 50, 0);
    EXPECT_EQ(ed->getParameterValue(0), 10.0);
    // Scheduled parameter events are cached as they are.
    ed->scheduleEvent(ParameterEvent{1, 0, 42, nullptr, nullptr});
    EXPECT_EQ(ed->getParameterValue(1), 42.0);
    // An index beyond the patch's parameters reads as 0 rather than failing.
    EXPECT_EQ(ed->getParameterValue(99), 0.0);
    rig.block();
    // The patch receives the same values the cache showed earlier, including the unclamped 42;
    // parameter 2 was not touched and keeps its 1.
    EXPECT_EQ(rig.patcher->parameterValues, (std::vector<double>{10, 42, 1}));
}

// After five blocks the clock is at 5, so the client's event for time 2 is late. It is delivered
// at 5, behind the event the engine already held for that time, and both still come before the
// block is processed.
TEST(ClientQueue, LateEventsAreRestampedBehindEventsAlreadyDueThen)
{
    ClientRig rig;
    RecordingHandler editor;
    auto ed = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &editor);
    rig.blocks(5);
    rig.patcher->log.clear();
    rig.engine.scheduleEvent(TempoEvent{5, 1});
    ed->scheduleEvent(TempoEvent{2, 2});
    rig.block();
    EXPECT_EQ(rig.patcher->log, (std::vector<std::string>{"tempo 1 @5", "tempo 2 @5", "process 0x1 1 @5"}));
}

// The messages carry time 0 while the next block starts at 1, so all 600 are late and end up with
// the same time. Their order then rests on the queueing alone, for both kinds of queue.
TEST(ClientQueue, SixHundredEventsQueuedBeforeABlockAreDeliveredInOrder)
{
    for (Type type : {Type::QueuedSingleProducer, Type::QueuedMultiProducer}) {
        SCOPED_TRACE(int(type));
        ClientRig rig;
        RecordingHandler handler;
        auto client = rig.engine.createParameterInterface(type, &handler);
        // Runs one block first so that the client is taken up, then the log is emptied to leave
        // nothing but the burst.
        rig.block();
        rig.patcher->log.clear();
        std::vector<std::string> expected;
        for (int i = 0; i < 600; ++i) {
            client->scheduleEvent(MessageEvent{9, 0, 0, MessageEvent::Number, double(i), nullptr, nullptr});
            expected.push_back("num 9/0 " + std::to_string(i) + " @1");
        }
        rig.block();
        EXPECT_EQ(rig.events(), expected);
    }
}

// The queue type follows the number of threads that may use the client, the cache type whether the
// audio thread writes to it. Without a handler, reports go straight into the cache, so even a
// single-producer client needs the atomic one.
TEST(ClientKinds, ProcessorQueuesTakeManyProducersEditorQueuesOne)
{
    using Multi = EventQueue<EventVariant, MultiProducerQueue<EventVariant>>;
    using Single = EventQueue<EventVariant, SingleProducerQueue<EventVariant>>;
    struct KindCase {
        Type type;
        bool withHandler;
        bool multiProducer;
        bool atomicCache;
    };
    const KindCase cases[] = {
        {Type::QueuedMultiProducer, true, true, true},
        {Type::QueuedSingleProducer, true, false, false},
        {Type::QueuedSingleProducer, false, false, true},
    };
    for (const KindCase& c : cases) {
        ClientRig rig;
        RecordingHandler handler;
        auto client = rig.engine.createParameterInterface(c.type, c.withHandler ? &handler : nullptr);
        auto& impl = static_cast<ParameterInterfaceAsync&>(*client).getImpl();
        if (c.atomicCache) {
            // The cache kind is a template argument of the implementation class, so a cast to the
            // wrong kind gives null and the assertion below stops the test.
            auto* typed = dynamic_cast<ParameterInterfaceAsyncImpl<AtomicShadowValue>*>(&impl);
            ASSERT_NE(typed, nullptr);
            EXPECT_EQ(dynamic_cast<const Multi*>(&typed->getIncomingQueue()) != nullptr, c.multiProducer);
            EXPECT_EQ(dynamic_cast<const Multi*>(&typed->getOutgoingQueue()) != nullptr, c.multiProducer);
            EXPECT_EQ(dynamic_cast<const Single*>(&typed->getIncomingQueue()) != nullptr, !c.multiProducer);
        } else {
            auto* typed = dynamic_cast<ParameterInterfaceAsyncImpl<ShadowValue>*>(&impl);
            ASSERT_NE(typed, nullptr);
            EXPECT_NE(dynamic_cast<const Single*>(&typed->getIncomingQueue()), nullptr);
            EXPECT_NE(dynamic_cast<const Single*>(&typed->getOutgoingQueue()), nullptr);
        }
        // Creating the client also links the handler to it; a handler that was not passed in stays
        // unlinked.
        EXPECT_EQ(handler.getParameterInterface(), c.withHandler ? client.get() : nullptr);
    }
}

TEST(ClientKinds, WithoutHandlerReportsUpdateTheCacheDirectly)
{
    ClientRig rig;
    auto client = rig.engine.createParameterInterface(Type::QueuedSingleProducer, nullptr);
    rig.block();
    rig.patcher->changeFromInside(2, 8);
    // The change is made with the clock at 1, and these blocks run from 1 to 15, just far enough
    // to include the push at 15.
    rig.blocks(15);
    // Read before any drain, which shows that the push itself wrote the cache.
    EXPECT_EQ(client->getParameterValue(2), 8.0);
    client->drainEvents(); // nothing queued, nothing to do
}

// The synchronous client's -3 is clamped to 0 and needs no drain to be read back. The trigger
// client's callback receives the time of the clock event, 4, and nothing for the parameter change.
TEST(ClientKinds, SynchronousClientsScheduleStraightIntoTheEngine)
{
    ClientRig rig;
    auto sync = rig.engine.createParameterInterface(Type::Immediate, nullptr);
    auto trigger = rig.engine.createParameterInterface(Type::ImmediateTrigger, nullptr);
    EXPECT_NE(dynamic_cast<ParameterInterfaceSync*>(sync.get()), nullptr);
    EXPECT_NE(dynamic_cast<ParameterInterfaceTrigger*>(trigger.get()), nullptr);
    std::vector<double> scheduled;
    trigger->setScheduleCallback([&](MillisecondTime t) { scheduled.push_back(t); });
    sync->setParameterValue(1, -3, 0);
    rig.block();
    rig.engine.scheduleClockEvent(rig.patcher, 1, 4);
    EXPECT_EQ(rig.patcher->parameterValues[1], 0.0);
    EXPECT_EQ(sync->getParameterValue(1), 0.0);
    EXPECT_EQ(scheduled, std::vector<double>{4});
}

// The engine takes clients up while processing a block, so one whose handle is gone by then must
// be neither activated nor woken, even with a change still queued.
TEST(ClientLifecycle, ClientCreatedAndDeletedBeforeAnyBlockNeverBecomesActive)
{
    ClientRig rig;
    RecordingHandler handler;
    auto client = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &handler);
    client->setParameterValue(0, 3, 0);
    client.reset();
    rig.block();
    EXPECT_TRUE(rig.engine.activeInterfaces().empty());
    EXPECT_EQ(handler.wakeups.load(), 0);
}

// Deleting the handle does not free the implementation at once, because the audio thread may be
// using it. It goes inactive in a later block, and until then the engine's share keeps it valid.
TEST(ClientLifecycle, DeletedClientStaysAliveUntilTheNextServiceStep)
{
    ClientRig rig;
    RecordingHandler first;
    auto client = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &first);
    rig.block();
    ASSERT_EQ(rig.engine.activeInterfaces().size(), 1u);
    // A raw pointer that owns nothing: it may be used after the reset only as long as no further
    // block has run.
    ParameterEventInterfaceImpl* impl = rig.engine.activeInterfaces()[0];
    EXPECT_EQ(impl, implOf(client));

    client.reset();
    // Still usable by the audio thread: its engine share keeps it alive and active.
    ASSERT_EQ(rig.engine.activeInterfaces().size(), 1u);
    EXPECT_TRUE(impl->isActive());
    const int wakeups = first.wakeups.load();
    // Gives the next push something to report; without a change, the unchanged wakeup count would
    // prove nothing. The 20 blocks run past the push at 15.
    rig.patcher->changeFromInside(0, 5);
    rig.blocks(20);
    EXPECT_TRUE(rig.engine.activeInterfaces().empty());
    EXPECT_EQ(first.wakeups.load(), wakeups); // its handler heard nothing after the handle went

    // A later client takes its place; the registry lets the old one go.
    RecordingHandler second;
    auto next = rig.engine.createParameterInterface(Type::QueuedSingleProducer, &second);
    rig.block();
    EXPECT_EQ(rig.engine.activeInterfaces(), std::vector<ParameterEventInterfaceImpl*>{
                                                  &static_cast<ParameterInterfaceAsync&>(*next).getImpl()});
}

// The handle shares ownership of the implementation, so it can still be queried after the engine
// is destroyed. The engine has to mark it inactive on its way out, so that deleting the handle
// later does not call back into it.
TEST(ClientLifecycle, EngineDestructionDeactivatesClientsThatOutliveIt)
{
    RecordingHandler handler;
    // Declared outside the rig's scope so that it outlives the engine, and after the handler so
    // that the handler outlives the client.
    ParameterEventInterfaceUniquePtr client;
    {
        ClientRig rig;
        client = rig.engine.createParameterInterface(Type::QueuedMultiProducer, &handler);
        rig.block();
        EXPECT_TRUE(static_cast<ParameterInterfaceAsync&>(*client).getImpl().isActive());
    }
    EXPECT_FALSE(static_cast<ParameterInterfaceAsync&>(*client).getImpl().isActive());
    client.reset(); // must not reach the engine that is gone
}

} // namespace
} // namespace PRT::test
