/*
 * Tests the processor through the calls a host makes: program selection, editor creation, track
 * properties and the JSON handed to the page. Each test builds its processor from setup(),
 * changing the presets or the patch description first where the case needs it. Parameter checks go
 * through volumeOf(), which delivers the patch's pending reports before reading. Program changes
 * may be queued for the audio thread, so some checks come only after a processBlock().
 */
#include "base_support.h"

#include "PRT_PresetJson.h"

#include <gmock/gmock.h>

using namespace basetest;

namespace
{
struct ProcessorTest : ::testing::Test
{
    TempFolder temp;
    OV::DiagnosticLog log{temp.get()}; // off

    InstanceSetup setup()
    {
        InstanceSetup s;
        s.services = testServices(log, std::make_shared<RecordingHttpClient>());
        return s;
    }

    std::unique_ptr<TestProcessor> make() { return makeProcessor(setup()); }

    // The patch's own preset with "Volume" at the given value, as preset JSON.
    static nlohmann::json presetWithVolume(TestProcessor& p, double volume)
    {
        // Starting from the patch's complete preset keeps the other parameters valid, so a test
        // preset differs in Volume alone.
        auto preset = PRT::convertPresetToJSONObj(*p.getCoreObject().getPresetSync());
        preset["Volume"]["value"] = volume;
        return preset;
    }

    // The host parameter's value once the patch's reports have been delivered (the message
    // thread's work).
    static double volumeOf(TestProcessor& p)
    {
        // Without this the host parameter could still hold the value from before the last change.
        // Hosts see values from 0 to 1, so the result is converted back to the parameter's own
        // range.
        p.getParameterInterface()->drainEvents();
        const auto& parameter = hostParameter(p, "Volume");
        return parameter.convertFrom0to1(parameter.getValue());
    }
};
} // namespace

TEST_F(ProcessorTest, WithoutNamedPresetsTheHostSeesOneDefaultProgramThatChangesNothing)
{
    auto p = make();
    EXPECT_EQ(p->getNumPrograms(), 0);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getProgramName(0), "Default");
    EXPECT_EQ(p->getProgramName(1), "");
    EXPECT_EQ(p->getProgramName(-1), "");
    EXPECT_EQ(p->getProgramName(std::numeric_limits<int>::max()), "");
    EXPECT_EQ(p->getDefaultPreset(), nullptr);
    EXPECT_TRUE(p->pluginData.program.values.isVoid());

    // Volume is moved away from its initial 0, so a program change that reset the patch would
    // show.
    auto& volume = hostParameter(*p, "Volume");
    volume.setValueNotifyingHost(volume.convertTo0to1(4.0f));
    processBlock(*p);
    for (int program : {0, 1, -1, std::numeric_limits<int>::max()})
        p->setCurrentProgram(program);
    // A queued program change would take effect in a block, so one is run before checking that
    // Volume is still 4.
    processBlock(*p);
    EXPECT_NEAR(volumeOf(*p), 4.0, 1e-4);
}

TEST_F(ProcessorTest, OneNamedPresetIsTheDefaultProgramAppliedOnTheAudioThread)
{
    // A throwaway instance that supplies the preset JSON, which has to exist before the processor
    // under test is made.
    auto probe = make();
    auto s = setup();
    s.presets = nlohmann::json::array({{{"name", "Quiet"}, {"preset", presetWithVolume(*probe, -12.0)}}});
    auto p = makeProcessor(std::move(s));

    ASSERT_NE(p->getDefaultPreset(), nullptr);
    EXPECT_NEAR(volumeOf(*p), -12.0, 1e-4) << "applied at construction";
    EXPECT_EQ(p->getNumPrograms(), 0);
    EXPECT_EQ(p->getProgramName(0), "Default");
    const auto values = p->pluginData.program.values;
    ASSERT_TRUE(values.isObject());
    EXPECT_DOUBLE_EQ(static_cast<double>(values["Volume"]), -12.0);
    // The stored values cover the preset's other parameters too, not just the Volume that was
    // altered.
    EXPECT_TRUE(values.hasProperty("Mode"));

    auto& volume = hostParameter(*p, "Volume");
    volume.setValueNotifyingHost(volume.convertTo0to1(3.0f));
    processBlock(*p);
    ASSERT_NEAR(volumeOf(*p), 3.0, 1e-4);

    // Volume stands at 3 here. Selecting the program leaves it at 3 until the next block, which
    // brings it to -12.
    p->setCurrentProgram(0);
    EXPECT_NEAR(volumeOf(*p), 3.0, 1e-4) << "queued, not applied on the calling thread";
    processBlock(*p);
    EXPECT_NEAR(volumeOf(*p), -12.0, 1e-4);
}

TEST_F(ProcessorTest, ThreeNamedPresetsHideTheAdaptersInitialProgram)
{
    auto probe = make();
    auto s = setup();
    s.presets = nlohmann::json::array();
    const double volumes[] = {-9.0, -3.0, 6.0};
    for (int i = 0; i < 3; ++i)
        s.presets.push_back({{"name", "P" + std::to_string(i + 1)}, {"preset", presetWithVolume(*probe, volumes[i])}});
    auto p = makeProcessor(std::move(s));

    EXPECT_EQ(p->getNumPrograms(), 0);
    EXPECT_EQ(p->getProgramName(0), "P1");
    EXPECT_EQ(p->getProgramName(2), "P3");
    EXPECT_EQ(p->getProgramName(3), "");
    // Host index 0 stands for the adapter's program 1, so index 2 reaches P3 and its 6.0. No
    // processBlock() is needed here, unlike with a single preset: draining the events is enough to
    // see the new value.
    p->setCurrentProgram(0);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_NEAR(volumeOf(*p), -9.0, 1e-4) << "the adapter's program 1";
    p->setCurrentProgram(2);
    EXPECT_EQ(p->getCurrentProgram(), 2);
    EXPECT_NEAR(volumeOf(*p), 6.0, 1e-4);
}

TEST_F(ProcessorTest, BrokenFirstPresetLeavesAUsableInstanceWithoutDefaultProgram)
{
    // A string, an array, and an object whose Volume value has the wrong shape. All three parse as
    // JSON, so the failure comes when they are turned into a preset.
    for (const char* preset : {R"("not an object")", R"([1,2])", R"({"Volume":{"value":[1,"x"]}})"}) {
        SCOPED_TRACE(preset);
        auto s = setup();
        s.presets = nlohmann::json::array({{{"name", "Broken"}, {"preset", nlohmann::json::parse(preset)}}});
        std::unique_ptr<TestProcessor> p;
        ASSERT_NO_THROW(p = makeProcessor(std::move(s)));
        EXPECT_EQ(p->getDefaultPreset(), nullptr);
        EXPECT_NEAR(volumeOf(*p), 0.0, 1e-4);
        // Selecting a program must also work when there is no default preset; getting through the
        // call and the block is the check.
        p->setCurrentProgram(0);
        processBlock(*p);
    }
}

TEST_F(ProcessorTest, EditorCountFollowsEditorsAndNeverGoesNegative)
{
    auto p = make();
    std::unique_ptr<juce::AudioProcessorEditor> first(p->createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second(p->createEditor());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(p->editorCount.load(), 2);
    second.reset();
    EXPECT_EQ(p->editorCount.load(), 1);
    first.reset();
    EXPECT_EQ(p->editorCount.load(), 0);
    // One close more than there were editors: the count stays at 0 instead of reaching -1.
    p->editorClosed();
    EXPECT_EQ(p->editorCount.load(), 0);

    // An editor that could not be made does not leave the count raised.
    p->makeEditors = false;
    EXPECT_EQ(p->createEditor(), nullptr);
    EXPECT_EQ(p->editorCount.load(), 0);
    // Still true after a failed creation: it tells the host that the plug-in has an editor, not
    // that one could be made just now.
    EXPECT_TRUE(p->hasEditor());
}

TEST_F(ProcessorTest, TrackNameChangesRaiseTheFlagAndNeverClearAPendingOne)
{
    struct Step
    {
        const char* name;
        bool flagBefore;
        const char* storedAfter;
        bool flagAfter;
    };
    // The stored name carries over from one step to the next, so the order matters: the third step
    // compares "DRUMS" with the "Drums" left by the second, and the last compares "bus 7" with
    // "Bus 7".
    const Step steps[] = {
        {"Drums", false, "Drums", true},
        {"Drums", false, "Drums", false},
        {"DRUMS", false, "Drums", false},  // a difference in letter case only is no change
        {"", false, "", true},             // the host no longer knows the name
        {"Bus 7", false, "Bus 7", true},
        {"Bus 7", true, "Bus 7", true},    // a change flagged by preparation survives
        {"bus 7", true, "Bus 7", true},
    };
    auto p = make();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Set by force before each step, so a step does not depend on the flag its predecessor
        // left.
        p->trackData.changed = step.flagBefore;
        juce::AudioProcessor::TrackProperties properties;
        properties.name = step.name;
        p->updateTrackProperties(properties);
        EXPECT_EQ(p->trackData.name, step.storedAfter);
        EXPECT_EQ(p->trackData.changed.load(), step.flagAfter);
    }
}

TEST_F(ProcessorTest, RecordsGiveThePageTheirFields)
{
    auto p = make();
    p->trackData.name = "Main";
    p->trackData.numInputChannels = 12;
    p->trackData.numOutputChannels = 2;
    // Filled in to show that the routing does not appear in the JSON below.
    p->trackData.routing = {0, 1};
    EXPECT_EQ(json(p->trackData.toJSON()), R"({"name": "Main", "numOutputChannels": 2, "numInputChannels": 12})");

    // State and uiState have not been set yet, and they are written as null instead of being left
    // out.
    EXPECT_EQ(json(p->pluginData.toJSON()), R"({"state": null, "uiState": null})");
    p->pluginData.state = juce::JSON::parse(R"({"routing":[0]})");
    p->pluginData.uiState = juce::JSON::parse(R"({"page":1})");
    EXPECT_EQ(json(p->pluginData.toJSON()), R"({"state": {"routing": [0]}, "uiState": {"page": 1}})");

    // The reply is kept as the text that came in, not as parsed JSON.
    p->onUpdateCheck("{\"version\":\"1.0.3\"}");
    EXPECT_EQ(p->pluginData.updateCheckReply, "{\"version\":\"1.0.3\"}");
}

TEST_F(ProcessorTest, ValueExportNamesHostParametersAndLeavesOutPreservedOnes)
{
    auto s = setup();
    // The mark has to be in the description before the processor is built from it.
    for (auto& parameter : s.description["parameters"])
        if (parameter["name"] == "Head Tracker")
            parameter["meta"] = {{"preserve", true}};
    auto p = makeProcessor(std::move(s));

    // Built by hand with one entry for each case, so the export is tested apart from what the
    // patch currently holds.
    PRT::PatcherState state;
    state.getSubState("Volume").add("value", -6.0);
    state.getSubState("Head Tracker").add("value", 1.0);
    state.getSubState("Gain_dB").add("value", 2.5);      // typed name: shown without its type
    state.getSubState("Probe_debug").add("value", 7.0);  // debug parameters are not exported
    // This entry and the two after it have no "value" directly in a sub-state: one has it a level
    // deeper, one has another key, and one is a plain top-level number. None of them is exported.
    state.getSubState("__sps").getSubState("child").add("value", 3.0);
    state.getSubState("NoValue").add("other", 1.0);
    state.add("plain", 4.0);

    const auto withoutPreserved = p->toJSON(state, false);
    EXPECT_DOUBLE_EQ(static_cast<double>(withoutPreserved["Volume"]), -6.0);
    EXPECT_DOUBLE_EQ(static_cast<double>(withoutPreserved["Gain"]), 2.5);
    EXPECT_FALSE(withoutPreserved.hasProperty("Head Tracker"));
    // Gain_dB is listed because its value appears under "Gain" and must not appear a second time
    // under the typed name.
    for (const char* absent : {"Probe", "Probe_debug", "__sps", "NoValue", "plain", "Gain_dB"})
        EXPECT_FALSE(withoutPreserved.hasProperty(absent)) << absent;

    // The same state with the flag set: the preserved parameter, left out above, is now included.
    const auto withPreserved = p->toJSON(state, true);
    EXPECT_DOUBLE_EQ(static_cast<double>(withPreserved["Head Tracker"]), 1.0);
}
