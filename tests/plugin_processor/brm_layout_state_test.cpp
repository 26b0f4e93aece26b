// Layout states from the page or a restore: what they set, what reaches "positions-to-PRT", and
// broken states that are refused with a reason while nothing changes.
#include "brm_support.h"
#include "OV_PageState.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace brmtest
{
namespace
{
// Each test, and each case in a loop, builds its own Fixture, so a layout set or refused in one
// case can't colour the next. The constructor leaves a prepared stereo processor with its default
// layout and an empty position record.
struct Fixture
{
    Fixture()
    {
        // The member initialisers have run by now, so `record` already exists and the patch built
        // here writes into the same object the tests read.
        Build b;
        b.probe = record;
        p = make(b);
        // Preparation puts the default layout in place without marking it as a layout state, which
        // is why hasLayoutState() can still be expected false after a refusal.
        p->prepareToPlay(48000, 512);
        // The default stereo layout is in place; forget its position list.
        flush();
        // The block has to run before this. Cleared earlier, the default's list would arrive with
        // the first call of positions() and be counted as one the test had caused.
        record->positions.clear();
    }

    // Runs a block so that queued messages reach the patch.
    void flush()
    {
        // Same channel count and length as announced in the constructor, so one call is one whole
        // block for the patch.
        auto buffer = hostBuffer(2, 512);
        run(*p, buffer);
    }

    // Returns every position list received since the constructor cleared the record, one inner
    // vector per message. Nothing is removed by reading, so a second call still includes the lists
    // of the first, and the number of entries tells how many layouts were sent.
    std::vector<std::vector<double>> positions()
    {
        flush();
        // Taken only once the block is done, so the block doesn't run with the mutex held. The
        // returned copy is made before the lock is released.
        const std::lock_guard<std::mutex> lock(record->mutex);
        return record->positions;
    }

    // Shared with the patch through Build. Declared before `p` because the constructor hands it
    // over, and because members are destroyed in reverse order it outlives the processor.
    std::shared_ptr<ProbeRecord> record = std::make_shared<ProbeRecord>();
    std::unique_ptr<BRMAudioProcessor> p;
};

// Coordinates are pairs of azimuth and elevation. The first of each pair changes sign on its way
// to the patch and the second does not, so 30,0,-30,0 is sent as -30,0,30,0. The extra key
// "layoutType" doesn't get the state refused.
TEST(BrmLayoutState, ThePageExampleSetsTheVectorsAndSendsTheNegatedAzimuths)
{
    Fixture f;
    const auto result = f.p->applyLayoutState(state(
        R"({"routing":[0,1],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1],"coordinates":[30,0,-30,0],"layoutType":"x"})"));
    ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
    const auto layout = f.p->getCurrentLayout();
    EXPECT_EQ(layout.routing, (std::vector<std::int32_t>{0, 1}));
    EXPECT_EQ(layout.states, (std::vector<std::int32_t>{1, 1}));
    EXPECT_EQ(layout.gains, (std::vector<float>{1, 1}));
    EXPECT_EQ(layout.highCutFrequency, (std::vector<float>{-1, -1}));
    // The outer braces expect exactly one list, so a layout sent twice would fail as well as one
    // with wrong signs.
    EXPECT_EQ(f.positions(), (std::vector<std::vector<double>>{{-30, 0, 30, 0}}));
    // This flag separates a layout that was set from a default one.
    EXPECT_TRUE(f.p->hasLayoutState());
}

// A JSON text and what must come of it: four vectors in the layout and the list sent to the patch.
struct ShapeCase
{
    const char* name;
    const char* json;
    std::vector<std::int32_t> routing;
    std::vector<std::int32_t> states;
    std::vector<float> gains;
    std::vector<float> highCut;
    std::vector<double> positions;
};

// The length of "routing" rules the other three vectors: shorter ones are filled with 0, longer
// ones cut. In "ShortStates" three routings turn states 1,1 into 1,1,0 and drop the fourth gain,
// 9. Coordinates keep their own length, even an odd one: 1,2,3 becomes -1,2,-3.
TEST(BrmLayoutState, RoutingDecidesTheLengthAndNumbersAreTruncated)
{
    // Routing and states lose their fraction towards zero, so 1.9 gives 1 and both -0.5 and 0.99
    // give 0, while gains and cutoffs keep theirs. "Empty" shows that coordinates are sent even
    // with no routing. "Unrouted" uses the two ends of the accepted range, -1 and 31. Its -0.0
    // equals 0 in the comparison, so the sign of a zero isn't tested.
    const ShapeCase cases[] = {
        {"ShortStates",
         R"({"routing":[0,1,2],"states":[1,1],"gains":[1,1,1,9],"highCutFrequency":[120],"coordinates":[1,2,3]})",
         {0, 1, 2}, {1, 1, 0}, {1, 1, 1}, {120, 0, 0}, {-1, 2, -3}},
        {"Fractions", R"({"routing":[1.9,-0.5],"states":[0.99,1.5],"gains":[0.25,2],"highCutFrequency":[-1,80.5],"coordinates":[]})",
         {1, 0}, {0, 1}, {0.25f, 2}, {-1, 80.5f}, {}},
        {"Empty", R"({"routing":[],"states":[1],"gains":[1],"highCutFrequency":[1],"coordinates":[-10,5]})", {}, {}, {},
         {}, {10, 5}},
        {"Unrouted", R"({"routing":[-1,31],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1],"coordinates":[0,0,0,0]})",
         {-1, 31}, {1, 1}, {1, 1}, {-1, -1}, {-0.0, 0, -0.0, 0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const auto result = f.p->applyLayoutState(state(c.json));
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        const auto layout = f.p->getCurrentLayout();
        EXPECT_EQ(layout.routing, c.routing);
        EXPECT_EQ(layout.states, c.states);
        EXPECT_EQ(layout.gains, c.gains);
        EXPECT_EQ(layout.highCutFrequency, c.highCut);
        // With empty expected positions this is one empty list, not an absence of lists:
        // "Fractions" must still send its message.
        EXPECT_EQ(f.positions(), (std::vector<std::vector<double>>{c.positions}));
    }
}

// Each of these is refused with a reason: the layout stays, nothing is sent, and a later
// preparation still may apply the default (no layout state was set).
TEST(BrmLayoutState, BrokenStatesAreRefusedAndChangeNothing)
{
    std::string million = R"({"routing":[)";
    // Each entry is a valid routing by itself, so only their number can be the reason for the
    // refusal.
    for (int i = 0; i < 1000000; ++i)
        million += i ? ",0" : "0";
    million += R"(],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})";

    // JSON has no spelling for NaN, so a valid state is parsed first and its element 0
    // overwritten. The array pointer leads into the parsed object itself, so the change is seen in
    // the returned value.
    auto withNaN = [](const char* key) {
        auto value = state(R"({"routing":[0],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})");
        juce::Array<juce::var>* array = value.getDynamicObject()->getProperty(key).getArray();
        array->set(0, std::numeric_limits<double>::quiet_NaN());
        return value;
    };
    // Same approach for infinity, which JSON can't spell either.
    auto withInfinity = [](const char* key) {
        auto value = state(R"({"routing":[0],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})");
        value.getDynamicObject()->getProperty(key).getArray()->set(0, std::numeric_limits<double>::infinity());
        return value;
    };
    // Here the key exists but holds a function instead of data, and must be refused with the same
    // reason as a missing key.
    auto withMethod = [] {
        auto value = state(R"({"routing":[0],"states":[1],"gains":[1],"highCutFrequency":[-1]})");
        value.getDynamicObject()->setMethod("coordinates", [](const juce::var::NativeFunctionArgs&) { return juce::var(); });
        return value;
    };

    // `reason` is only searched for within the message, so wording around it may change without
    // breaking the test.
    struct Case
    {
        const char* name;
        juce::var value;
        const char* reason; // part of the error text
    };
    // Several values sit just past a limit or would turn harmless if converted carelessly. Routing
    // 32 and -2 lie one outside the accepted -1 to 31. 4294967296 is 2 to the 32nd and would wrap
    // to a valid 0 in 32 bits. 1e12 doesn't fit a 32-bit state, and 1e300 is finite as a double
    // but beyond a float. Element errors name the key and the index, as in "coordinates"[1] for
    // the null.
    const Case cases[] = {
        {"TruncatedJson", state(R"({"routing":[0,1],"states":[1,)"), "not an object"},
        {"NotAnObject", state("[1,2,3]"), "not an object"},
        {"Nothing", juce::var(), "not an object"},
        {"NoCoordinates", state(R"({"routing":[0,1],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1]})"),
         "lacks \"coordinates\""},
        {"CoordinatesAsMethod", withMethod(), "lacks \"coordinates\""},
        {"RoutingNotArray", state(R"({"routing":5,"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"routing\" is not an array"},
        {"GainsAsObject", state(R"({"routing":[0],"states":[1],"gains":{"a":1},"highCutFrequency":[-1],"coordinates":[]})"),
         "\"gains\" is not an array"},
        {"StringElement", state(R"({"routing":["0"],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"routing\"[0]"},
        {"BoolElement", state(R"({"routing":[0],"states":[true],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"states\"[0]"},
        {"NullCoordinate", state(R"({"routing":[0],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,null]})"),
         "\"coordinates\"[1]"},
        {"NaNGain", withNaN("gains"), "\"gains\"[0]"},
        {"NaNCutoff", withNaN("highCutFrequency"), "\"highCutFrequency\"[0]"},
        {"NaNCoordinate", withNaN("coordinates"), "\"coordinates\"[0]"},
        {"InfiniteRouting", withInfinity("routing"), "\"routing\"[0]"},
        {"HugeGain", state(R"({"routing":[0],"states":[1],"gains":[1e300],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"gains\"[0] is out of range"},
        {"HugeState", state(R"({"routing":[0],"states":[1e12],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"states\"[0] is out of range"},
        {"NegativeRouting", state(R"({"routing":[-2],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"routing\"[0]"},
        {"HugeRouting", state(R"({"routing":[4294967296],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"routing\"[0]"},
        // Integers past 64 bits (the framework's own JSON parser overflows on them).
        {"LongIntegerRouting",
         state(R"({"routing":[123456789012345678901234567890],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"routing\"[0]"},
        {"LongIntegerState",
         state(R"({"routing":[0],"states":[-123456789012345678901234567890],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"states\"[0] is out of range"},
        {"RoutingPastTheChannels", state(R"({"routing":[32],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[]})"),
         "\"routing\"[0]"},
        {"MillionRoutings", state(million.c_str()), "\"routing\" has 1000000 entries"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // This is the default stereo layout, not an empty one, so a refusal that cleared it would
        // show below.
        const auto before = f.p->getCurrentLayout();
        // juce::Result can't be default-constructed, and the variable must outlive the macro that
        // assigns it.
        juce::Result result = juce::Result::ok();
        ASSERT_NO_THROW(result = f.p->applyLayoutState(c.value));
        ASSERT_TRUE(result.failed());
        EXPECT_TRUE(result.getErrorMessage().contains(c.reason)) << result.getErrorMessage();
        // The processor keeps the text it returned, so the reason can still be asked for later.
        EXPECT_EQ(f.p->getLastLayoutError(), result.getErrorMessage());
        const auto after = f.p->getCurrentLayout();
        EXPECT_EQ(after.routing, before.routing);
        EXPECT_EQ(after.gains, before.gains);
        // positions() runs a block first, so a message that was queued in spite of the refusal
        // would turn up here.
        EXPECT_TRUE(f.positions().empty()) << "nothing is sent";
        EXPECT_FALSE(f.p->hasLayoutState());
    }

    // 64 coordinates are two for each of 32 inputs; 65 are too many.
    std::string coordinates = R"({"routing":[0],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0)";
    // The text above already holds one 0, so the loop adds 63 more to make 64.
    for (int i = 1; i < 64; ++i)
        coordinates += ",0";
    // One instance takes both states. With a single routing entry, 64 coordinates still pass, so
    // their limit doesn't depend on the length of "routing".
    Fixture f;
    EXPECT_TRUE(f.p->applyLayoutState(state((coordinates + "]}").c_str())).wasOk());
    EXPECT_TRUE(f.p->applyLayoutState(state((coordinates + ",0]}").c_str())).failed());
}

// The page's "setState" stores its state only with the layout: a refused one changes nothing,
// so the next save still carries the applied layout and restores into another instance.
TEST(BrmLayoutState, ThePageStateIsStoredOnlyWhenItsLayoutIsApplied)
{
    // Swapped routing and a gain of 0.5 differ from the default layout, so a fallback to the
    // default can't pass for the applied layout below.
    const char* applied = R"({"routing":[1,0],"states":[1,1],"gains":[0.5,1],"highCutFrequency":[-1,-1],"coordinates":[20,0,-20,0],"layoutType":"stereo"})";
    const char* refused[] = {
        R"({"routing":[0,1],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1],"layoutType":"x"})", // no coordinates
        R"({"routing":[40],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})",
        R"({"routing":[0],"states":[123456789012345678901234567890],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})",
        "17"};
    for (const char* layout : refused) {
        SCOPED_TRACE(layout);
        Fixture f;
        // Unlike a bare applyLayoutState(), this both applies the layout and stores the state in
        // `pluginData`, from where it is saved.
        ASSERT_TRUE(OV::setPageState(*f.p, state(applied)).wasOk());
        const auto before = f.p->getCurrentLayout();
        // Called for its block: the applied layout's list is now recorded, which makes the
        // expected count after the refusal 1, not 0.
        f.positions();
        juce::MemoryBlock saved;
        f.p->getStateInformation(saved);

        const juce::Result result = OV::setPageState(*f.p, state(layout));
        EXPECT_TRUE(result.failed());
        // Compared as JSON text, so the content counts and not which object holds it.
        EXPECT_EQ(juce::JSON::toString(f.p->pluginData.state, true), juce::JSON::toString(state(applied), true));
        EXPECT_EQ(f.p->getCurrentLayout().generation, before.generation);
        EXPECT_EQ(f.positions().size(), 1u) << "no positions were sent for the refused state";
        juce::MemoryBlock after;
        f.p->getStateInformation(after);
        EXPECT_EQ(after.toString(), saved.toString());

        // The save still restores whole into another instance.
        Fixture other;
        // `other` was prepared with the default layout, and no further preparation follows, so the
        // routing and gains checked below have to come from the restore.
        other.p->setStateInformation(after.getData(), static_cast<int>(after.getSize()));
        EXPECT_TRUE(other.p->getLastRestoreError().isEmpty()) << other.p->getLastRestoreError();
        EXPECT_EQ(other.p->getCurrentLayout().routing, before.routing);
        EXPECT_EQ(other.p->getCurrentLayout().gains, before.gains);
    }
}

// The saved state's "state_plugin" reaches the same entry point.
TEST(BrmLayoutState, ARestoredStateAppliesItsLayout)
{
    Fixture source;
    // Written straight into the saved data without applying it: the source keeps running its
    // default layout, and only the save carries this one.
    source.p->pluginData.state =
        state(R"({"routing":[1,0],"states":[1,1],"gains":[0.5,0.25],"highCutFrequency":[-1,90],"coordinates":[45,10,-45,10]})");
    juce::MemoryBlock saved;
    source.p->getStateInformation(saved);

    Fixture target;
    target.p->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const auto layout = target.p->getCurrentLayout();
    EXPECT_EQ(layout.routing, (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(layout.highCutFrequency, (std::vector<float>{-1, 90}));
    // Azimuths are negated on this path too, 45 becoming -45 with elevation 10 untouched, and just
    // one list is sent.
    EXPECT_EQ(target.positions(), (std::vector<std::vector<double>>{{-45, 10, 45, 10}}));
    // A restored layout counts as set, exactly like one from the page.
    EXPECT_TRUE(target.p->hasLayoutState());
}
} // namespace
} // namespace brmtest

namespace brmtest
{
namespace
{
// A restore is checked whole, its layout included, before anything changes: a saved state whose
// layout is refused leaves the instance exactly as it was (its own saved state stays the same
// bytes), says why, and is not saved again later.
TEST(BrmLayoutState, ARestoreWithARefusedLayoutChangesNothingAndSaysWhy)
{
    // A missing key, a routing beyond the channels and an array in place of the object: the
    // refusal must not depend on which check fails.
    const char* refused[] = {
        R"({"routing":[0,1],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1]})", // no coordinates
        R"({"routing":[40],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})",
        R"([7, 1, 4])"};
    for (const char* layout : refused) {
        SCOPED_TRACE(layout);
        // The instance as the user left it: its own layout, width, page state and a volume.
        auto target = make(Build{});
        target->prepareToPlay(48000, 512);
        ASSERT_TRUE(target->applyLayoutState(state(
            R"({"routing":[1,0],"states":[1,1],"gains":[0.5,1],"highCutFrequency":[-1,-1],"coordinates":[20,0,-20,0]})")).wasOk());
        // applyLayoutState() was called directly above, so the page state that goes into the save
        // is set by hand to the same layout.
        target->pluginData.state = state(R"({"routing":[1,0],"states":[1,1],"gains":[0.5,1],"highCutFrequency":[-1,-1],"coordinates":[20,0,-20,0]})");
        target->pluginData.uiState = state(R"({"tab":"room"})");
        target->uiWidth = 900;
        juce::MemoryBlock before;
        // The reference for the byte comparison after the refused restore. It has to be taken once
        // all of the target's own values are in place.
        target->getStateInformation(before);

        // Another instance's state with every key changed and a layout that is refused.
        auto source = make(Build{});
        source->uiWidth = 640;
        source->uiSkin = 2;
        source->pluginData.uiState = state(R"({"tab":"eq"})");
        source->pluginData.state = state(layout);
        source->pluginData.program.name = "Other";
        // The parameter is looked up by its displayed name. The 0.9 is in the host's normalised
        // range of 0 to 1.
        for (auto* parameter : source->getParameters())
            if (parameter->getName(64) == "Volume")
                parameter->setValueNotifyingHost(0.9f);
        auto buffer = hostBuffer(2, 512);
        // Prepared and run for a block after the parameter change and before the save, so the
        // source is saved as a playing instance.
        source->prepareToPlay(48000, 512);
        run(*source, buffer);
        juce::MemoryBlock saved;
        source->getStateInformation(saved);

        target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        // The error names the key of the saved state that was refused.
        EXPECT_TRUE(target->getLastRestoreError().contains("state_plugin")) << target->getLastRestoreError();
        juce::MemoryBlock after;
        target->getStateInformation(after);
        // Comparing whole saves catches any half-applied restore, for instance the width going
        // from 900 to 640 although the layout was turned down.
        EXPECT_EQ(after.toString(), before.toString()) << "nothing of the refused state is applied or saved";
        EXPECT_EQ(target->getCurrentLayout().routing, (std::vector<std::int32_t>{1, 0}));

        // A whole state is applied whole, and the error goes.
        source->pluginData.state = state(R"({"routing":[0],"states":[1],"gains":[1],"highCutFrequency":[-1],"coordinates":[0,0]})");
        // Only the layout differs from the save refused above; width, skin, page state and volume
        // are as they were. That this one is accepted shows the layout alone caused the refusal.
        source->getStateInformation(saved);
        target->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_TRUE(target->getLastRestoreError().isEmpty()) << target->getLastRestoreError();
        // The width that was held back at 900 now arrives together with the layout.
        EXPECT_EQ(target->uiWidth, 640);
        EXPECT_EQ(target->getCurrentLayout().routing, (std::vector<std::int32_t>{0}));
    }
}
} // namespace
} // namespace brmtest
