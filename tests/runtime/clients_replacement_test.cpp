// Replacing the running patcher: what is carried over, what is dropped, what the first block
// after the replacement delivers, and how the clients are brought up to date.

#include "clients_test_support.h"

#include <gtest/gtest.h>

namespace PRT::test {
namespace {

// Writes one value into the state it is asked for and logs the value it is initialised with.
class StatefulPatcher : public ParamPatcher {
public:
    // The value -1 stands for "no state arrived": it is the starting value and also what
    // initialize stores when the key is absent.
    double carried = -1;
    // Set by a test before the replacement. extractState reads it only when the engine asks for
    // the state, so later changes are not carried over.
    double stateValue = 0;

    void extractState(PatcherStateInterface& state) override
    {
        record("extractState");
        state.add("carried", stateValue);
    }
    void initialize(PatcherStateInterface& previous) override
    {
        // The key is checked before it is read, so a patcher that receives no earlier state still
        // initialises and ends up with -1.
        carried = previous.containsValue("carried") ? previous.getDouble("carried") : -1;
        ParamPatcher::initialize();
    }
};

TEST(Replacement, EmptyPointerInstallsTheNullPatcherAndReportsFalse)
{
    ClientRig rig;
    // False does not mean here that nothing happened: the old patcher is gone and a NullPatcher
    // stands in its place.
    EXPECT_FALSE(rig.engine.setPatcher(UniquePtr<PatcherInterface>()));
    // The patcher is fetched from the engine again because rig.patcher still holds the pointer to
    // the one just replaced.
    EXPECT_NE(dynamic_cast<NullPatcher*>(rig.engine.getPatcher()), nullptr);
    EXPECT_EQ(rig.engine.getNumParameters(), 0u);
    EXPECT_EQ(rig.engine.getPatcher()->getSampleRate(), 1000.0); // prepared as the old one was
}

TEST(Replacement, CarriesStateKeepsTargetlessEventsAndDropsEventsOfTheOldPatcher)
{
    ClientEngine engine;
    auto* old = new StatefulPatcher();
    old->stateValue = 2.5;
    engine.setPatcher(UniquePtr<PatcherInterface>(old));
    engine.prepareToProcess(1000, 1, false);
    std::vector<double> out(1);
    double* outs[] = {out.data()};
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr);

    engine.scheduleEvent(TempoEvent{3, 120});          // no target: survives
    // Clock times are absolute, so this clock and the parameter event below are both due at 2, the
    // end of the first block after the replacement. If they were kept, they would be delivered to
    // a patcher that no longer exists.
    engine.scheduleClockEvent(old, 1, 2);              // into the old patcher: dropped
    engine.scheduleEvent(ParameterEvent{0, 2, 4, nullptr, old}); // likewise

    auto* next = new StatefulPatcher();
    // The id "a" is used twice on purpose, at indices 0 and 2. The lookup below has to return the
    // first one, while the client still counts all three parameters.
    next->parameterIds = {"a", "b", "a"};
    next->parameterValues = {0, 0, 0};
    // A delay of 0 from inside initialisation means the current time. One block of 1 ms has run by
    // then, so the bang is stamped 1.
    next->onInitialize = [](RecordingPatcher& self) { self.getEngine()->scheduleParameterBang(1, 0); };
    RecordingHandler editor;
    auto client = engine.createParameterInterface(ParameterEventInterface::QueuedSingleProducer, &editor);
    EXPECT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(next)));
    EXPECT_EQ(next->carried, 2.5);
    EXPECT_EQ(engine.getParameterIndexForId("a"), 0u);
    EXPECT_EQ(engine.getParameterIndexForId("b"), 1u);
    EXPECT_EQ(client->getNumParameters(), 3u);
    EXPECT_EQ(engine.activeInterfaces().size(), 1u); // its creation was handled by the replacement

    // Removes what the replacement itself logged, so that the comparison below sees only what the
    // three blocks deliver.
    next->log.clear();
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr); // 1 .. 2
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr); // 2 .. 3
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr); // 3 .. 4
    // The tempo event was scheduled first but comes second, because delivery follows time. An
    // event due exactly at a block's end belongs to that block, so the one at 3 goes out in the
    // second block and the third adds nothing.
    EXPECT_EQ(next->events(), (std::vector<std::string>{"bang 1 @1", "tempo 120 @3"}));

    // The start-up bracket encloses what initialisation scheduled, in the first block.
    client->drainEvents();
    // The handler keeps parameter changes in a separate list, so a size of two shows that nothing
    // but the bracket came through here.
    ASSERT_EQ(editor.others.size(), 2u);
    EXPECT_EQ(std::get<StartupEvent>(editor.others[0]).type, StartupEvent::Begin);
    EXPECT_EQ(std::get<StartupEvent>(editor.others[1]).type, StartupEvent::End);
    EXPECT_EQ(std::get<StartupEvent>(editor.others[0]).time, 1.0);
}

TEST(Replacement, TheOldPatcherIsDestroyedBeforeTheNewOneInitialises)
{
    ClientRig rig;
    // The flag lives in the test and not in the patcher, so it can still be read once the patcher
    // has been destroyed.
    bool oldAlive = true;
    struct Watched : ParamPatcher {
        bool* alive;
        explicit Watched(bool* a) : alive(a) {}
        void destroy() override
        {
            *alive = false;
            ParamPatcher::destroy();
        }
    };
    ASSERT_TRUE(rig.engine.setPatcher(UniquePtr<PatcherInterface>(new Watched(&oldAlive))));
    // Starts as true so that the test also fails if the initialise hook is never called.
    bool aliveDuringInitialise = true;
    auto* next = new ParamPatcher();
    next->onInitialize = [&](RecordingPatcher&) { aliveDuringInitialise = oldAlive; };
    ASSERT_TRUE(rig.engine.setPatcher(UniquePtr<PatcherInterface>(next)));
    EXPECT_FALSE(aliveDuringInitialise);
}

struct PreparationCase {
    const char* name;
    bool prepareFirst;
    std::vector<std::string> newPatcherLog; // before any block
    double msPerSample;
};

TEST(Replacement, NewPatcherIsPreparedAsTheOldOneWas)
{
    // 1000 / 44100 is 0.0226757369614..., so the default literal is close to it but not equal. The
    // exact comparison below therefore tells a prepared engine from one that still uses its
    // default.
    const PreparationCase cases[] = {
        {"prepared", true, {"initialize", "prepare 44100 512"}, 1000.0 / 44100},
        {"never prepared", false, {"initialize"}, 0.02267573696},
    };
    for (const PreparationCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClientEngine engine;
        engine.setPatcher(UniquePtr<PatcherInterface>(new ParamPatcher()));
        if (c.prepareFirst)
            engine.prepareToProcess(44100, 512, false);
        auto* next = new ParamPatcher();
        engine.setPatcher(UniquePtr<PatcherInterface>(next));
        // The whole log is compared, which also fixes the order: initialisation comes before
        // preparation, and an engine that was never prepared does not prepare its new patcher.
        EXPECT_EQ(next->log, c.newPatcherLog);
        EXPECT_EQ(engine.getMillisecondsPerSample(), c.msPerSample);
    }
}

TEST(Replacement, ClientsAreRefreshedWithTheNewPatchersValues)
{
    ClientRig rig(3);
    RecordingHandler editor;
    auto client = rig.engine.createParameterInterface(ParameterEventInterface::QueuedMultiProducer, &editor);
    rig.block();
    EXPECT_EQ(client->getParameterValue(1), 1.0);
    auto* next = new ParamPatcher(5, 7.0);
    ASSERT_TRUE(rig.engine.setPatcher(UniquePtr<PatcherInterface>(next)));
    // No block runs between the replacement and these checks, so setPatcher itself must bring the
    // client up to date, including the two parameters it did not have before.
    EXPECT_EQ(client->getNumParameters(), 5u);
    for (ParameterIndex i = 0; i < 5; ++i)
        EXPECT_EQ(client->getParameterValue(i), 7.0) << i;
}

TEST(Replacement, NoticesOfOtherTypesAreIgnoredAndUnknownDeletionsOnlyDeactivate)
{
    ClientRig rig;
    struct Stranger : RecordingClient {
        int deactivations = 0;
        void deactivate() override { ++deactivations; }
    } stranger;
    // This notice names the same client as the next one. If its type were not checked, the client
    // would be deactivated twice and the count at the end would be 2.
    rig.engine.postServiceNotification({7, &stranger});
    rig.engine.postServiceNotification({ServiceNotification::InterfaceDeleted, &stranger});
    rig.block();
    EXPECT_TRUE(rig.engine.activeInterfaces().empty());
    EXPECT_EQ(stranger.deactivations, 1);
}

} // namespace
} // namespace PRT::test
