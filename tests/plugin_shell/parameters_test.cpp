// Host parameters: ids, names, texts and values forwarded to the patch runtime, and the two
// factories' rules.

#include "OV_HostKind.h"
#include "OV_PRTParameterFactory.h"
#include "OV_PluginFactory.h"
#include "ShellTestSupport.h"

using nlohmann::json;
using shelltest::Recorder;
using shelltest::TestParameter;

namespace
{
// Builds the whole plug-in through its factory entry point. The host override is a local object,
// so it is in force while the plug-in is constructed and gone by the time the caller uses the
// returned instance.
std::unique_ptr<juce::AudioProcessor> makePlugin()
{
    const OV::ScopedHostOverride host({OV::HostKind::unknown, "Unknown"});
    return OV::instantiateAsAudioUnit();
}

// The cast result is dereferenced unchecked, so the index must name an existing ranged parameter.
// The processor owns the parameter, and the reference is good only while that processor lives.
juce::RangedAudioParameter& parameter(juce::AudioProcessor& p, int hostIndex)
{
    return *dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[hostIndex]);
}

// An adapter around a test patcher, built through the maker's factory.
struct Fixture
{
    // The same description goes to the factory and to the adapter, and the recorder is shared with
    // the test patcher so that a test can set it up and inspect what arrived.
    Fixture(std::vector<TestParameter> parameters, json description = json::object())
        : recorder(std::make_shared<Recorder>()), factory(description),
          processor(description, json::object(), data, &factory, shelltest::makeTestPatcher(parameters, recorder))
    {
    }
    // Names come in host order, so parameters that were given no host index leave no gap in the
    // list.
    std::vector<std::string> names()
    {
        std::vector<std::string> result;
        for (auto* p : processor.getParameters())
            result.push_back(p->getName(100).toStdString());
        return result;
    }
    // Declaration order matters here: members are built from top to bottom, and the processor
    // receives `data` and the address of `factory`. It therefore has to come last, which also
    // makes it the first to be destroyed.
    std::shared_ptr<Recorder> recorder;
    PRT::BinaryDataImpl data;
    OV::PRTParameterFactory factory;
    PRT::JuceAudioProcessor processor;
};
} // namespace

TEST(HostParameters, ThePatchOffersSixParametersWithHashedBaseIds)
{
    auto plugin = makePlugin();
    const auto& parameters = plugin->getParameters();
    ASSERT_EQ(parameters.size(), 6);

    struct Expected
    {
        const char* name;
        // Whether the parameter is expected to be an EnumParameter rather than a plain
        // FloatParameter.
        bool enumerated;
        const char* label;
    };
    const Expected expected[] = {{"Mode", true, ""},     {"Contour", true, ""},      {"Orientation", false, ""},
                                 {"Limiter", true, ""},  {"Head Tracker", true, ""}, {"Volume", false, "dB"}};
    for (int i = 0; i < 6; ++i) {
        auto* p = dynamic_cast<PRT::FloatParameter*>(parameters[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(100), expected[i].name);
        EXPECT_EQ(p->getParameterID(), expected[i].name) << "the patch's id, not the stored one";
        EXPECT_EQ(p->paramID, PRT::hashedParameterId(expected[i].name));
        EXPECT_EQ(dynamic_cast<PRT::EnumParameter*>(p) != nullptr, expected[i].enumerated) << expected[i].name;
        EXPECT_EQ(p->getLabel(), expected[i].label);
        EXPECT_TRUE(p->isAutomatable());
        EXPECT_EQ(p->getVersionHint(), 1);
    }
    // The loop computes its expected ids with the hash function itself and would not notice a
    // change in it; these literals pin the actual results.
    EXPECT_EQ(dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[0])->paramID, "hashed_0x35999b63");
    EXPECT_EQ(dynamic_cast<juce::AudioProcessorParameterWithID*>(parameters[4])->paramID, "hashed_0x49d04198");
    // A stepped parameter reports its own step count, while a continuous one falls back to JUCE's
    // default.
    EXPECT_EQ(parameters[1]->getNumSteps(), 4);
    EXPECT_EQ(parameters[2]->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
}

TEST(HostParameters, TextsAndValuesComeFromThePatch)
{
    auto plugin = makePlugin();
    auto& mode = parameter(*plugin, 0);
    auto& contour = parameter(*plugin, 1);
    auto& orientation = parameter(*plugin, 2);
    auto& limiter = parameter(*plugin, 3);
    auto& volume = parameter(*plugin, 5);

    // The range runs linearly from -18 to 18, so 0.5 maps to -18 + 0.5 * 36 = 0.
    EXPECT_EQ(volume.getText(0.5f, 100), "0.00");
    EXPECT_EQ(volume.getText(0.0f, 100), "-18.00");
    EXPECT_EQ(volume.getText(1.0f, 2), "18.00") << "the maximum length is not applied to numbers";
    EXPECT_FLOAT_EQ(volume.getValueForText("-18"), 0.0f);
    EXPECT_FLOAT_EQ(volume.getValueForText("0"), 0.5f);
    EXPECT_EQ(orientation.getText(0.75f, 100), "90.00");
    EXPECT_EQ(mode.getText(0.0f, 100), "Music");
    EXPECT_EQ(mode.getText(1.0f, 100), "Movie");
    // Enumerated texts, unlike numbers, are cut to the requested length.
    EXPECT_EQ(mode.getText(1.0f, 3), "Mov");
    // Four steps lie at 0, 1/3, 2/3 and 1, so 0.5 is midway between two of them and this pins
    // which one wins.
    EXPECT_EQ(contour.getText(0.5f, 100), "2");
    EXPECT_EQ(limiter.getText(1.0f, 100), "ON");

    // Defaults are the patch's initial values, normalised.
    EXPECT_FLOAT_EQ(contour.getDefaultValue(), 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(limiter.getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ(volume.getDefaultValue(), 0.5f);
    EXPECT_FLOAT_EQ(volume.getValue(), 0.5f);

    // A value set by the host reads back at once, constrained by the patch.
    volume.setValue(0.75f);
    EXPECT_FLOAT_EQ(volume.getValue(), 0.75f);
    // 0.4 is 1.2 steps of a third, so it snaps to the first step above the minimum and reads back
    // as 1/3 instead of 0.4.
    contour.setValue(0.4f);
    EXPECT_FLOAT_EQ(contour.getValue(), 1.0f / 3.0f);
    EXPECT_EQ(volume.getNormalisableRange().start, -18.0f);
    EXPECT_EQ(contour.getNormalisableRange().interval, 1.0f);
}

TEST(HostParameters, EnumTextsRoundHalvesToEven)
{
    Fixture f({{"Choice", 0, 4, 0, {"a", "b", "c", "d", "e"}}});
    f.recorder->identityConversion = true; // the conversion result is the value itself
    auto& p = parameter(f.processor, 0);
    const std::vector<std::pair<float, const char*>> cases = {{2.5f, "c"},  {3.5f, "e"},  {0.5f, "a"}, {1.5f, "c"},
                                                   {2.49f, "c"}, {2.51f, "d"}, {-1.0f, ""}, {5.0f, ""},
                                                   {4.5f, "e"},   {-0.5f, "a"}, {5.5f, ""}};
    for (const auto& [value, text] : cases)
        EXPECT_EQ(p.getText(value, 100), text) << value;
    // NaN has no index, and converting it to an integer is undefined in C++, so the expected
    // answer is an empty text.
    EXPECT_EQ(p.getText(std::numeric_limits<float>::quiet_NaN(), 100), "");
}

TEST(HostParameters, SettingTheCurrentValueSendsNothing)
{
    Fixture f({{"Gain", -1, 1, 0}});
    f.processor.prepareToPlay(48000, 64);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    auto& p = parameter(f.processor, 0);

    // A block is processed before each check, so that a change delivered only during processing
    // would also be seen.
    p.setValue(p.getValue());
    f.processor.processBlock(buffer, midi);
    EXPECT_TRUE(f.recorder->parameterEvents.empty());

    p.setValue(1.0f);
    f.processor.processBlock(buffer, midi);
    // Exactly one event also shows that the earlier, redundant set left nothing pending.
    ASSERT_EQ(f.recorder->parameterEvents.size(), 1u);
    EXPECT_DOUBLE_EQ(f.recorder->parameterEvents[0].second, 1.0);
}

// The type is the lower-cased text after the last underscore, and the shown name is what precedes
// it: "a_b_Debug" splits into "a_b" and "debug". An underscore in first place starts no suffix, so
// "_x" stays whole. Of the types here only "debug" makes a name incompatible.
TEST(ParameterFactory, TypeSuffixesOfNames)
{
    struct Case
    {
        const char* name;
        // Empty optional means no suffix at all, which differs from the empty suffix of "Gain_".
        std::optional<const char*> type;
        const char* shown;
        bool compatible;
    };
    const Case cases[] = {{"Gain_Mid", "mid", "Gain", true},  {"Gain_DEBUG", "debug", "Gain", false},
                          {"_x", std::nullopt, "_x", true},   {"Gain_", "", "Gain", true},
                          {"Gain", std::nullopt, "Gain", true}, {"a_b_Debug", "debug", "a_b", false}};
    for (const auto& c : cases) {
        const auto type = OV::PRTParameterFactory::getParameterType(c.name);
        EXPECT_EQ(type.has_value(), c.type.has_value()) << c.name;
        if (type && c.type) {
            EXPECT_EQ(*type, juce::String(*c.type)) << c.name;
        }
        EXPECT_EQ(OV::PRTParameterFactory::getParameterName(c.name), c.shown) << c.name;
        EXPECT_EQ(OV::PRTParameterFactory::isParameterCompatible(c.name), c.compatible) << c.name;
    }
}

// Five patch parameters yield three host parameters: patch indices 0, 3 and 4 become host indices
// 0, 1 and 2. The debug one and the invisible one are passed over without using up a host index.
TEST(ParameterFactory, DebugParametersAndInvisibleOnesGetNoHostParameter)
{
    Fixture f({{"Gain_Mid"}, {"Gain_DEBUG"}, {"Hidden", 0, 1, 0, {}, false}, {"_x"}, {"Gain_"}});
    EXPECT_EQ(f.names(), (std::vector<std::string>{"Gain", "_x", "Gain"}));
    EXPECT_EQ(f.processor.getHostParameterIndex(0), 0);
    EXPECT_EQ(f.processor.getHostParameterIndex(1), -1);
    EXPECT_EQ(f.processor.getHostParameterIndex(2), -1);
    EXPECT_EQ(f.processor.getHostParameterIndex(3), 1) << "the freed host index is taken by the next one";
    EXPECT_EQ(f.processor.getHostParameterIndex(4), 2);
    EXPECT_EQ(f.factory.getIndexFromPRTIndex(3), std::optional<std::int32_t>(1));
    EXPECT_EQ(f.factory.getIndexFromPRTIndex(1), std::nullopt);
    EXPECT_EQ(f.factory.getHostParameterCount(), 3);
    // The table is keyed by the shown name and holds patch indices. "Gain_Mid" (0) and "Gain_" (4)
    // both shorten to "Gain", so the later one overwrites the earlier.
    EXPECT_EQ(f.factory.getIndexByName().at("Gain"), 4u) << "a repeated name keeps the last index";
    EXPECT_EQ(f.factory.getIndexByName().at("_x"), 3u);
    // The host-facing id stays the patch's full id.
    EXPECT_EQ(f.processor.getParameters()[0]->getName(100), "Gain");
    EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter*>(f.processor.getParameters()[0])->getParameterID(), "Gain_Mid");
}

// A setting of the wrong JSON type falls back to its default while the rest of the entry still
// counts. An entry whose index is not a number or whose meta is not an object is dropped entirely,
// which leaves four of the six.
TEST(ParameterFactory, MetaObjectsOfTheDescription)
{
    const json description = json::parse(R"({"parameters": [
        {"index": 0, "meta": {"automate": false, "versionhint": 2.7}},
        {"index": 1, "meta": {"automate": 0, "versionhint": "3", "preserve": null}},
        {"index": 2, "meta": {"notify": false}},
        {"index": 3, "meta": {"notify": "no"}},
        {"index": "4", "meta": {"automate": false}},
        {"index": 5, "meta": "automate"}
    ]})");
    Fixture f({{"A"}, {"B"}, {"C"}, {"D"}, {"E"}, {"F"}}, description);
    const auto& parameters = f.processor.getParameters();
    ASSERT_EQ(parameters.size(), 6);
    EXPECT_FALSE(parameters[0]->isAutomatable());
    // The fractional hint 2.7 is cut to 2.
    EXPECT_EQ(parameters[0]->getVersionHint(), 2);
    EXPECT_TRUE(parameters[1]->isAutomatable()) << "not a boolean";
    EXPECT_EQ(parameters[1]->getVersionHint(), 1) << "not a number";
    EXPECT_TRUE(parameters[4]->isAutomatable()) << "string index: entry ignored";
    EXPECT_TRUE(parameters[5]->isAutomatable()) << "meta not an object: entry ignored";
    EXPECT_EQ(f.factory.getMetaByIndex().size(), 4u);

    // The presence of the "preserve" key is what counts: B carries it with a null value and is
    // still preserved.
    EXPECT_TRUE(f.factory.isPreserved("B"));
    EXPECT_FALSE(f.factory.isPreserved("A"));

    EXPECT_TRUE(f.processor.isNotified(0));
    EXPECT_FALSE(f.processor.isNotified(2));
    EXPECT_TRUE(f.processor.isNotified(3)) << "a non-boolean notify does not exclude";
}

// Only indices 0 and 2 survive. 1e20 does not fit a 32-bit index, a boolean is not taken as a
// number, and the last two entries lack an index or are not objects.
TEST(ParameterFactory, EntriesOfOtherShapesAreSkipped)
{
    const json description = json::parse(R"({"parameters": [
        {"index": 0, "meta": {"automate": false}},
        {"index": 1e20, "meta": {"automate": false}},
        {"index": 2.9, "meta": {"automate": false}},
        {"index": true, "meta": {"automate": false}},
        {"meta": {"automate": false}},
        7]})");
    const PRT::JuceAudioParameterFactory factory(description);
    EXPECT_EQ(factory.getMetaByIndex().size(), 2u);
    EXPECT_EQ(factory.getMetaByIndex().count(0), 1u);
    EXPECT_EQ(factory.getMetaByIndex().count(2), 1u) << "a fractional index is cut toward zero";
    // Asking for an index without an entry yields a null JSON value.
    EXPECT_TRUE(factory.getMeta(5).is_null());
    // A null description, one without "parameters", and one where that is an object instead of an
    // array all give an empty table.
    for (const json& d : {json(), json::object(), json::parse(R"({"parameters": {"index": 0}})")})
        EXPECT_TRUE(PRT::JuceAudioParameterFactory(d).getMetaByIndex().empty());
}

TEST(ParameterFactory, CopiesCarryTheTables)
{
    Fixture f({{"A"}, {"B_debug"}, {"C"}}, json::parse(R"({"parameters": [{"index": 2, "meta": {"preserve": 1}}]})"));
    // The copy is taken after the fixture's processor has created its parameters, so the index
    // tables are already filled: A has host index 0, B_debug has none, and C has 1.
    const OV::PRTParameterFactory copy = f.factory;
    EXPECT_EQ(copy.getHostIndexByIndex(), f.factory.getHostIndexByIndex());
    EXPECT_EQ(copy.getIndexFromPRTIndex(2), std::optional<std::int32_t>(1));
    EXPECT_TRUE(copy.isPreserved("C"));
    EXPECT_EQ(copy.getHostParameterCount(), 2);
}

// The one-byte case shows the sign rule: 0xe9 is 233, or -23 as a signed char, and the hash of a
// single byte is that value wrapped to 32 bits.
TEST(ParameterIds, NameHash)
{
    EXPECT_EQ(PRT::hashedParameterId("Mode"), "hashed_0x35999b63");
    EXPECT_EQ(PRT::hashedParameterId("Head Tracker"), "hashed_0x49d04198");
    EXPECT_EQ(PRT::hashedParameterId(""), "hashed_0x00000000");
    // Bytes above 127 count as negative.
    EXPECT_EQ(PRT::hashParameterId("\xe9"), static_cast<std::uint32_t>(-23));
    // Patch text holds one byte per character, so 0xe9 stands for the character that UTF-8 writes
    // as the two bytes c3 a9. The next check converts it back.
    EXPECT_EQ(PRT::fromPatchText("caf\xe9"), juce::String::fromUTF8("caf\xc3\xa9"));
    EXPECT_EQ(PRT::toPatchText(juce::String::fromUTF8("caf\xc3\xa9")), "caf\xe9");
}
