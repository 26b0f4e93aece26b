// Parameters, presets, tags and messages of the top-level patcher.

#include "patch_test_support.h"

#include "PRT_PatcherState.h"

#include <gtest/gtest.h>

namespace PRT::patch::test {
namespace {

// The patcher is built without an engine, since the descriptors need neither preparation nor
// start-up. The table is in index order, so its row number is the parameter index.
TEST(PatchParameters, DescriptorsDescribeTheSixParameters)
{
    const Top top;
    struct Expect {
        const char* name;
        double min, max, initial;
        int steps;
        std::vector<std::string> texts;
        const char* unit;
    };
    // A step count of 0 marks a continuous parameter, and those rows carry no texts. The stepped
    // rows have one text per step.
    const Expect table[] = {
        {"Mode", 0, 1, 0, 2, {"Music", "Movie"}, ""},
        {"Contour", 0, 3, 1, 4, {"0", "1", "2", "3"}, ""},
        {"Orientation", -180, 180, 0, 0, {}, ""},
        {"Limiter", 0, 1, 1, 2, {"off", "ON"}, ""},
        {"Head Tracker", 0, 1, 0, 2, {"off", "on"}, ""},
        {"Volume", -18, 18, 0, 0, {}, "dB"},
    };
    ASSERT_EQ(top.getNumParameters(), 6u);
    for (ParameterIndex i = 0; i < 6; ++i) {
        const Expect& e = table[i];
        SCOPED_TRACE(e.name);
        EXPECT_STREQ(top.getParameterName(i), e.name);
        EXPECT_STREQ(top.getParameterId(i), e.name);
        ParameterInfo info;
        top.getParameterInfo(i, &info);
        EXPECT_EQ(info.type, ParameterTypeNumber);
        EXPECT_EQ(info.ioType, IOTypeUndefined);
        EXPECT_EQ(info.min, e.min);
        EXPECT_EQ(info.max, e.max);
        EXPECT_EQ(info.initialValue, e.initial);
        EXPECT_EQ(info.exponent, 1.0);
        EXPECT_EQ(info.steps, e.steps);
        EXPECT_FALSE(info.debug);
        EXPECT_TRUE(info.visible && info.saveable && info.transmittable && info.initialized);
        EXPECT_STREQ(info.displayName, "");
        EXPECT_STREQ(info.unit, e.unit);
        EXPECT_EQ(info.signalIndex, -1);
        // A parameter without texts must report a null array, not an empty one. For the others the
        // assertion stops the test before a null array would be indexed.
        if (e.texts.empty()) {
            EXPECT_EQ(info.enumValues, nullptr);
        } else {
            ASSERT_NE(info.enumValues, nullptr);
            for (std::size_t t = 0; t < e.texts.size(); ++t)
                EXPECT_EQ(info.enumValues[t], e.texts[t]);
        }
    }
    // Index 6 is one past the last parameter. The marker 42 shows that the call leaves the
    // caller's structure as it was, and the name falls back to a fixed text rather than a null
    // pointer.
    ParameterInfo untouched;
    untouched.min = 42;
    top.getParameterInfo(6, &untouched);
    EXPECT_EQ(untouched.min, 42.0);
    EXPECT_STREQ(top.getParameterName(6), "bogus");
}

// Constraining clamps to the range and rounds stepped parameters to a whole step. Both conversions
// must apply the same rule, so that a host's normalised value cannot lead to a value the setter
// would refuse.
TEST(PatchParameters, ValuesAreConstrainedAndNormalisedPerParameter)
{
    const Top top;
    enum Op { Constrain, ToNormalised, FromNormalised };
    struct Case {
        Op op;
        ParameterIndex index;
        double in;
        double out;
    };
    // "Contour" at 1.4 is first rounded to 1 and then divided by its range of 3, giving 1/3. Back
    // from 0.5 it is 1.5, rounded to 2. "Volume" at 0 is (0 + 18) / 36 = 0.5. An unknown index
    // passes its value through, except that converting from normalised still clamps to 0..1, so 7
    // gives 1.
    const Case cases[] = {
        {Constrain, Top::Mode, 0.5, 1},           {Constrain, Top::Contour, 2.5, 3},
        {Constrain, Top::Contour, 1.6, 2},         {Constrain, Top::Limiter, -0.4, 0},
        {Constrain, Top::Orientation, 540, 180},   {Constrain, Top::Volume, -30, -18},
        {Constrain, Top::Volume, 3.3, 3.3},        {Constrain, 6, 77, 77},
        {ToNormalised, Top::Volume, 0, 0.5},       {ToNormalised, Top::Orientation, -200, 0},
        {ToNormalised, Top::Contour, 1.4, 1.0 / 3}, {ToNormalised, Top::Mode, 0.5, 1},
        {ToNormalised, 9, 5, 5},                   {FromNormalised, Top::Contour, 0.5, 2},
        {FromNormalised, Top::Contour, 1.2, 3},    {FromNormalised, Top::Orientation, 0.5, 0},
        {FromNormalised, Top::Volume, -1, -18},    {FromNormalised, Top::HeadTracker, 0.5, 1},
        {FromNormalised, 9, 7, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "op " << c.op << " index " << c.index << " value " << c.in);
        const double got = c.op == Constrain      ? top.constrainParameterValue(c.index, c.in)
                           : c.op == ToNormalised ? top.convertToNormalizedParameterValue(c.index, c.in)
                                                  : top.convertFromNormalizedParameterValue(c.index, c.in);
        EXPECT_DOUBLE_EQ(got, c.out);
    }
}

// A setter stores the constrained value and notifies the engine on each call, but it touches the
// preset only when the constrained value differs from the last one. The steps share one patcher,
// so their order matters: the second "Contour" at 1 is no change only because the first came
// before it.
TEST(PatchParameters, SettersStoreReportAndTouchThePresetOnlyOnChange)
{
    PatchRig rig;
    Top& top = *rig.top;
    struct Step {
        ParameterIndex index;
        double value;
        double stored;
        bool touches;
    };
    // The last changed value starts at 0: "Contour" and "Limiter" at 1 count as changes.
    const Step steps[] = {{Top::Mode, 0, 0, false},       {Top::Contour, 1, 1, true},  {Top::Limiter, 1, 1, true},
                          {Top::Contour, 1, 1, false},    {Top::Contour, 7, 3, true},  {Top::Mode, 1, 1, true},
                          {Top::Volume, -30, -18, true},  {Top::Orientation, 12.5, 12.5, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(::testing::Message() << top.getParameterName(s.index) << " " << s.value);
        // Cleared before each step so that the comparison below sees this call's notification
        // alone. The touch count is not reset and is compared as a difference instead.
        rig.engine.notified.clear();
        const int touchedBefore = rig.engine.touched;
        top.setParameterValue(s.index, s.value, 0);
        EXPECT_EQ(top.getParameterValue(s.index), s.stored);
        EXPECT_EQ(rig.engine.notified, std::vector<ParameterIndex>{s.index});
        EXPECT_EQ(rig.engine.touched - touchedBefore, s.touches ? 1 : 0);
    }
    // "Mode" selects the renderer's HRIR set at once.
    ASSERT_EQ(top.zef.message_obj_25.size(), 2u);
    EXPECT_EQ(top.zef.message_obj_25[0], 1);
    EXPECT_EQ(top.zef.message_obj_25[1], 0);
    EXPECT_EQ(top.number_obj_223.value, 12.5);
    // The message box receives the constrained -18, not the -30 that was passed in.
    EXPECT_EQ(top.message_obj_256[0], -18);
}

// The block in SetUp runs the start-up events and the first setters, so each test starts from
// settled parameter values, and none of those setters can later overwrite what a restored preset
// has set.
class PatchPresets : public ::testing::Test {
protected:
    PatchRig rig;
    Top& top = *rig.top;

    void SetUp() override
    {
        rig.prepare(44100, 512);
        rig.block();
    }
};

TEST_F(PatchPresets, TheStartupPresetHoldsTheInitialValuesAndOneEntryPerChild)
{
    PresetPtr preset = rig.engine.getPresetSync();
    EXPECT_STREQ(preset->getString("__presetid"), "prt");
    const std::pair<const char*, double> values[] = {{"Head Tracker", 0}, {"Volume", 0},  {"Mode", 0},
                                                     {"Limiter", 1},      {"Contour", 1}, {"Orientation", 0}};
    for (const auto& [name, value] : values)
        EXPECT_EQ(preset->getSubState(name).getDouble("value"), value) << name;
    const PatcherState& children = preset->getSubState("__sps");
    EXPECT_EQ(children.size(), 12u);
    for (Index c = 0; c < Top::kNumChildren; ++c)
        EXPECT_TRUE(children.containsValue(Top::childName(c))) << Top::childName(c);
    // Six parameters, the preset id and the "__sps" entry for the children make eight.
    EXPECT_EQ(preset->size(), 8u);
}

// "Volume" is moved to 6, away from its initial 0, so that a restore which reset absent parameters
// to their defaults would be noticed.
TEST_F(PatchPresets, RestoringAppliesOnlyTheParametersItCarries)
{
    top.setParameterValue(Top::Volume, 6, 0);
    struct Case {
        const char* what;
        std::function<void(PatcherState&)> build;
        double mode;
    };
    // A parameter is applied only from a sub-state whose "value" is a number. An empty sub-state,
    // a bare number in its place or the text "1" is passed over without an error, and a different
    // preset id does not stop the restore.
    const Case cases[] = {
        {"only Mode", [](PatcherState& s) { s.getSubState("Mode").add("value", 1.0); }, 1},
        {"Mode empty", [](PatcherState& s) { s.getSubState("Mode"); }, 0},
        {"Mode a bare number", [](PatcherState& s) { s.add("Mode", 1.0); }, 0},
        {"Mode value not a number", [](PatcherState& s) { s.getSubState("Mode").add("value", "1"); }, 0},
        {"another preset id", [](PatcherState& s) {
             s.add("__presetid", "other");
             s.getSubState("Mode").add("value", 1.0);
         }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first case leaves "Mode" at 1. Without this reset the cases that expect 0 would
        // fail, although they change nothing.
        top.setParameterValue(Top::Mode, 0, 0);
        auto state = std::make_unique<PatcherState>();
        c.build(*state);
        rig.engine.setPresetSync(std::move(state));
        EXPECT_EQ(top.getParameterValue(Top::Mode), c.mode);
        EXPECT_EQ(top.getParameterValue(Top::Volume), 6); // not in the preset: unchanged
    }
    // Restored values go through the same clamping as the setter: 7 becomes the maximum of 3.
    auto clamped = std::make_unique<PatcherState>();
    clamped->getSubState("Contour").add("value", 7.0);
    rig.engine.setPresetSync(std::move(clamped));
    EXPECT_EQ(top.getParameterValue(Top::Contour), 3);
}

// A tag is the 32-bit hash of a name, and resolving it needs a stored name for each known tag.
// Names with a slash belong to objects inside a child patcher.
TEST(PatchTags, TagsResolveToTheirNames)
{
    const Top top;
    // The two inport tags are pinned as plain numbers, so a change to the hash or to either name
    // fails here even if the constants and the names still agree with each other.
    EXPECT_EQ(Top::kTagHeadOrientation, 1536856065u);
    EXPECT_EQ(Top::kTagPositions, 2890167875u);
    const char* const names[] = {"HT-to-PRT", "positions-to-PRT", "valin", "startupbang", "number_obj-461",
                                 "loadmess_obj-67", "ZEF/message_obj-24", "add/message_obj-5",
                                 "STORE/message_obj-88"};
    for (const char* name : names)
        EXPECT_STREQ(top.resolveTag(StringHasher::hash32(name)), name);
    // Unknown tags give an empty string, not a null pointer, so the result can be compared as text
    // straight away.
    EXPECT_STREQ(top.resolveTag(0), "");
    EXPECT_STREQ(top.resolveTag(StringHasher::hash32("no such object")), "");

    ASSERT_EQ(top.getNumMessages(), 2u);
    EXPECT_STREQ(top.getMessageInfo(0).tag, "HT-to-PRT");
    EXPECT_EQ(top.getMessageInfo(0).type, Inport);
    EXPECT_STREQ(top.getMessageInfo(1).tag, "positions-to-PRT");
    EXPECT_EQ(top.getMessageInfo(2).type, EmptyMessage);
    EXPECT_STREQ(top.getMessageInfo(2).tag, "");
}

TEST(PatchInports, PositionListsSetTheSpeakerCountAndABangResendsTheLast)
{
    PatchRig rig;
    Top& top = *rig.top;
    struct Case {
        Index length;
        double count;
    };
    // Positions come in pairs, so the count is half the length rounded down: 9 numbers give 4
    // speakers. It is then held between 1 and 32: one number or an empty list still gives 1, and
    // 80 numbers, which are 40 pairs, give 32.
    const Case cases[] = {{8, 4}, {9, 4}, {1, 1}, {0, 1}, {80, 32}};
    for (const Case& c : cases) {
        list positions;
        for (Index i = 0; i < c.length; ++i)
            positions.push(double(i));
        top.processListMessage(Top::kTagPositions, 0, 0, positions);
        EXPECT_EQ(top.speakerCount, c.count) << c.length;
    }
    top.processListMessage(Top::kTagPositions, 0, 0, list{1, 2, 3, 4, 5, 6});
    // The count is changed behind the inport's back. The bang has to play the stored six numbers
    // again to bring it back to 3; a bang that did nothing would leave 8.
    top.speakerCount = 8;
    top.processBangMessage(Top::kTagPositions, 0, 0);
    EXPECT_EQ(top.speakerCount, 3);

    // Head orientation passes only while "Head Tracker" is on.
    top.processListMessage(Top::kTagHeadOrientation, 0, 0, list{10, 20, 30});
    EXPECT_TRUE(top.matrixrot.angleList.empty());
    top.setParameterValue(Top::HeadTracker, 1, 0);
    top.processListMessage(Top::kTagHeadOrientation, 0, 0, list{10, 20, 30});
    EXPECT_EQ(top.matrixrot.angleList.size(), 3u);
}

// The inports' messages stay at the top level, but every child still takes the message's time
// and sample offset, as it does from a message that is handed down to it (a tag no object knows).
TEST(PatchInports, EveryChildTakesTheTimeOfAnInportMessage)
{
    PatchRig rig;
    Top& top = *rig.top;
    // A block of 64 samples at 48000 Hz lasts 1.33 ms. The times used below, 0.1 to 0.6 ms after
    // its start, therefore stay inside it and give offsets of about 5 to 29 samples.
    rig.prepare(48000, 64);
    rig.block();
    constexpr MessageTag kUnknown = StringHasher::hash32("no-such-tag");
    const auto offsets = [&top] {
        std::vector<SampleIndex> v;
        for (Index k = 0; k < Top::kNumChildren; ++k)
            v.push_back(top.child(k).sampleOffset);
        return v;
    };
    enum Kind { Number, List, Bang };
    struct Case {
        MessageTag tag;
        Kind kind;
    };
    const Case cases[] = {{Top::kTagHeadOrientation, Number}, {Top::kTagHeadOrientation, List},
                          {Top::kTagHeadOrientation, Bang},   {Top::kTagPositions, Number},
                          {Top::kTagPositions, List},         {Top::kTagPositions, Bang}};
    double step = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << top.resolveTag(c.tag) << " kind " << c.kind);
        // A different time inside the block for every case, and the children moved away from it.
        const MillisecondTime now = rig.engine.getCurrentTime();
        const MillisecondTime time = now + (step += 0.1);
        // A tag no object knows is handed down to the children, and the offsets they take from it
        // serve as the expected values. The second unknown message moves them back to the block's
        // start, so offsets left over from the first cannot pass for a result.
        top.processBangMessage(kUnknown, 0, time);
        const std::vector<SampleIndex> handedDown = offsets();
        top.processBangMessage(kUnknown, 0, now);
        if (c.kind == Number)
            top.processNumMessage(c.tag, 0, time, 2);
        else if (c.kind == List)
            top.processListMessage(c.tag, 0, time, list{0, 0, 0, 0});
        else
            top.processBangMessage(c.tag, 0, time);
        // With an offset of 0 the case would prove nothing, because the children were just put
        // there.
        ASSERT_GT(top.sampleOffset, 0);
        EXPECT_EQ(offsets(), handedDown);
        for (Index k = 0; k < Top::kNumChildren; ++k)
            EXPECT_EQ(top.child(k).getPatcherTime(), time) << Top::childName(k);
    }
}

} // namespace
} // namespace PRT::patch::test
