// The embedded patch description, its adaptation to the host, and the buses the host is offered.

#include "OV_HostKind.h"
#include "OV_PluginFactory.h"
#include "PRT_PatchDescription.h"
#include "ShellTestSupport.h"

#include <fstream>

using nlohmann::json;
using shelltest::busNames;

namespace
{
// Gives one entry per inlet in array order, empty where meta is not an object, so entry i - 1
// belongs to inlet i. A missing meta, or an object without a bus, makes at() throw and fails the
// test.
std::vector<std::string> inletBusNames(const json& description)
{
    std::vector<std::string> names;
    for (const auto& inlet : description.at("inlets"))
        names.push_back(inlet.at("meta").is_object() ? inlet.at("meta").at("bus").get<std::string>() : "");
    return names;
}
} // namespace

TEST(PatchDescription, IsParsedAtLoadAndMatchesTheSourceFile)
{
    // Parsed before any instance exists; the text is the JSON file byte for byte.
    ASSERT_TRUE(PRT::patcher_description.is_object());
    // Opened as binary so that no line ending is translated before the byte comparison.
    std::ifstream file(PRT_DESCRIPTION_FILE, std::ios::binary);
    // The extra parentheses round the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The size is passed along, so even a difference in the last newline counts. A file that
    // cannot be opened reads as empty and fails here too.
    EXPECT_EQ(std::string(PRT::patcherDescriptionText, PRT::patcherDescriptionTextSize), source);

    const auto& d = PRT::patcher_description;
    std::vector<std::string> names;
    for (const auto& p : d.at("parameters"))
        names.push_back(p.at("name").get<std::string>());
    // The order is part of the check, since hosts and other tests address parameters by position;
    // Volume is number 5.
    EXPECT_EQ(names, (std::vector<std::string>{"Mode", "Contour", "Orientation", "Limiter", "Head Tracker", "Volume"}));
    EXPECT_EQ(d.at("inlets").size(), 32u);
    EXPECT_EQ(d.at("outlets").size(), 3u);
    // Position and tag number do not agree here, which matters because outlets are hidden by
    // position.
    EXPECT_EQ(d.at("outlets")[2].at("tag"), "out70");
    EXPECT_EQ(d.at("inports")[0].at("tag"), "HT-to-PRT");
    EXPECT_EQ(d.at("inports")[1].at("tag"), "positions-to-PRT");
    EXPECT_TRUE(PRT::patcher_presets.is_object() && PRT::patcher_presets.empty());
}

TEST(DescriptionAdjustment, LiveGroupsInletsIntoStereoPairsOtherHostsKeepThem)
{
    for (const auto host : {OV::HostKind::unknown, OV::HostKind::reaper, OV::HostKind::avidProTools,
                            OV::HostKind::appleLogicPro, OV::HostKind::abletonLive}) {
        // Each host starts from a fresh copy, so the changes for one cannot leak into the next.
        json d = PRT::patcher_description;
        OV::adjustDescription(d, host);
        const auto names = inletBusNames(d);
        ASSERT_EQ(names.size(), 32u);
        for (int i = 1; i <= 32; ++i) {
            // i % 2 moves both numbers up for odd inlets only: inlet 7 gives 7 and 8, and inlet 8
            // gives 7 and 8 as well, so both end up in the same bus.
            const auto expected = host == OV::HostKind::abletonLive
                                      ? std::to_string(i - 1 + i % 2) + "/" + std::to_string(i + i % 2)
                                      : std::string();
            EXPECT_EQ(names[static_cast<std::size_t>(i - 1)], expected) << "inlet " << i;
        }
        EXPECT_EQ(d.at("outlets")[0].at("type"), "signal");
        EXPECT_EQ(d.at("outlets")[1].at("type"), "signal");
        // The third outlet is hidden in every host of the list, not just in Live, which leaves a
        // stereo output.
        EXPECT_EQ(d.at("outlets")[2].at("type"), "none");
        EXPECT_EQ(PRT::patcher_description.at("outlets")[2].at("type"), "signal") << "the global stays untouched";
    }
}

TEST(DescriptionAdjustment, EdgeCasesOfInletsAndOutlets)
{
    json d = json::parse(R"({
      "inlets": [
        {"type": "signal", "index": 33, "tag": "in33", "meta": ""},
        {"type": "signal", "index": 32, "tag": "in32", "meta": ""},
        {"type": "signal", "index": 7, "tag": "in7", "meta": {"keep": 1}},
        {"type": "signal", "index": 8, "tag": "in8", "meta": {"bus": "old"}},
        {"type": "signal", "index": 1, "tag": "in1"},
        {"type": "signal", "index": 2, "tag": "in2", "meta": "text"},
        {"type": "signal", "index": 40, "tag": "noMeta"},
        {"index": 50, "tag": "noType"},
        {"type": "signal", "index": "3", "tag": "stringIndex"},
        5
      ],
      "outlets": [
        {"type": "signal", "index": 65, "tag": "out65"},
        {"type": "signal", "index": 66, "tag": "out66"},
        {"type": "signal", "index": 67, "tag": "out67"},
        {"type": "signal", "index": 1, "tag": "out1"}
      ]})");
    // Kept so that untouched entries can be compared whole, not key by key.
    const json original = d;

    json other = d;
    OV::adjustDescription(other, OV::HostKind::unknown);
    EXPECT_EQ(other["inlets"][0]["type"], "none") << "index 33 is hidden in every host";
    // Index 40 sits at position 6, among inlets that are kept. Inlets are hidden by their index,
    // unlike the outlets checked below.
    EXPECT_EQ(other["inlets"][6]["type"], "none");
    EXPECT_EQ(other["inlets"][1], original["inlets"][1]) << "index 32 is kept";
    EXPECT_EQ(other["inlets"][2], original["inlets"][2]);

    OV::adjustDescription(d, OV::HostKind::abletonLive);
    const auto& in = d["inlets"];
    EXPECT_EQ(in[0]["type"], "none");
    // A hidden inlet gets no bus name even in Live, where it would otherwise be paired.
    EXPECT_EQ(in[0]["meta"], "");
    // 32 is the last index that is kept and also the last that is paired, so the limit is
    // inclusive.
    EXPECT_EQ(in[1]["meta"], json({{"bus", "31/32"}}));
    EXPECT_EQ(in[2]["meta"], json({{"keep", 1}, {"bus", "7/8"}})) << "other keys stay";
    // The name already there is overwritten: index 8 belongs to the pair 7/8 whatever its bus was
    // called before.
    EXPECT_EQ(in[3]["meta"], json({{"bus", "7/8"}})) << "odd and even of one pair share the name";
    // This inlet had no meta at all and gets a new one, so meta is not among the keys that are
    // required.
    EXPECT_EQ(in[4]["meta"], json({{"bus", "1/2"}}));
    EXPECT_EQ(in[5]["meta"], json({{"bus", "1/2"}})) << "a string meta is replaced";
    EXPECT_EQ(in[7], original["inlets"][7]) << "entries without all three keys are left alone";
    // The index is the text 3 and not a number, so the entry is neither paired nor converted.
    EXPECT_EQ(in[8], original["inlets"][8]);
    EXPECT_EQ(in[9], 5);

    // Hidden by position, whatever the index.
    EXPECT_EQ(d["outlets"][1]["type"], "signal");
    EXPECT_EQ(d["outlets"][2]["type"], "none");
    // The fourth outlet has index 1 and is hidden all the same, because only the first two places
    // are kept.
    EXPECT_EQ(d["outlets"][3]["type"], "none");
}

TEST(DescriptionAdjustment, NonObjectDescriptionsAreLeftAlone)
{
    // The last case is an object whose inlets and outlets have the wrong type, so the check has to
    // go below the top level. The loop takes copies because the adjustment works in place and the
    // elements of the list are const.
    for (json d : {json(), json::array({1, 2}), json("text"), json::parse(R"({"inlets": 3, "outlets": {"a": 1}})")}) {
        const json before = d;
        OV::adjustDescription(d, OV::HostKind::abletonLive);
        EXPECT_EQ(d, before);
    }
}

// ---------------------------------------------------------------------------------------------
// Instantiation as the Audio Unit holder does it

TEST(Instantiation, OtherHostsSeeOne32ChannelInputAndAStereoOutput)
{
    // Has to exist before the plug-in is made, since the host kind decides how the description is
    // adjusted and so which buses are built.
    const OV::ScopedHostOverride host({OV::HostKind::unknown, "Unknown"});
    auto processor = OV::instantiateAsAudioUnit();
    ASSERT_NE(processor, nullptr);
    // The framework fixes wrapperType in the constructor, so the mark must be set before the
    // factory runs; it cannot be added to a finished instance.
    EXPECT_EQ(processor->wrapperType, juce::AudioProcessor::wrapperType_AudioUnit);
    EXPECT_EQ(processor->getTotalNumInputChannels(), 32);
    // The description lists three outlets, but the third is hidden, so two channels remain.
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
    EXPECT_EQ(busNames(*processor, true), std::vector<std::string>{"Input"});
    EXPECT_EQ(busNames(*processor, false), std::vector<std::string>{"Output"});
    EXPECT_EQ(processor->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::discreteChannels(32));
    EXPECT_EQ(processor->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(processor->getBus(true, 0)->isEnabled());
    EXPECT_EQ(processor->getName(), "Brellum ZODOROD");

    // The mark was for that one instance and this thread only.
    const std::unique_ptr<juce::AudioProcessor> next(OV::createPluginProcessor());
    // Made on the same thread by the plain factory, this instance would carry the Audio Unit type
    // if the mark had been left set.
    EXPECT_EQ(next->wrapperType, juce::AudioProcessor::wrapperType_Undefined);
}

TEST(Instantiation, LiveSeesSixteenStereoInputBuses)
{
    const OV::ScopedHostOverride host({OV::HostKind::abletonLive, "Ableton Live 11"});
    auto processor = OV::instantiateAsAudioUnit();
    // An assertion, because the loop uses each bus without a null check.
    ASSERT_EQ(processor->getBusCount(true), 16);
    for (int b = 0; b < 16; ++b) {
        const auto* bus = processor->getBus(true, b);
        // Bus 0 is 1/2 and bus 3 is 7/8, so the buses follow the order of the inlets.
        EXPECT_EQ(bus->getName(), juce::String(2 * b + 1) + "/" + juce::String(2 * b + 2));
        EXPECT_EQ(bus->getCurrentLayout(), juce::AudioChannelSet::stereo());
        EXPECT_TRUE(bus->isEnabled());
    }
    // 16 buses of two channels make the same 32 as the single bus in other hosts; only the
    // grouping differs.
    EXPECT_EQ(processor->getTotalNumInputChannels(), 32);
    EXPECT_EQ(busNames(*processor, false), std::vector<std::string>{"Output"});
    EXPECT_EQ(processor->getTotalNumOutputChannels(), 2);
}

TEST(Instantiation, TheMarkIsClearedWhenTheFactoryThrows)
{
    // The exception leaves in the middle of creation, so the mark has to be cleared on the way out
    // and not just after a normal return.
    EXPECT_THROW(OV::instantiateAsAudioUnit([]() -> juce::AudioProcessor* { throw std::runtime_error("no"); }),
                 std::runtime_error);
    const std::unique_ptr<juce::AudioProcessor> next(OV::createPluginProcessor());
    // A mark that outlived the exception would show here as the Audio Unit type.
    EXPECT_EQ(next->wrapperType, juce::AudioProcessor::wrapperType_Undefined);
}

// ---------------------------------------------------------------------------------------------
// Buses from a description

namespace
{
struct BusCase
{
    const char* what;
    json description;
    // Compared in order, so a case fixes the sequence of the buses as well as their names and
    // sizes.
    std::vector<std::pair<std::string, int>> inputs;  // name, channels
    std::vector<std::pair<std::string, int>> outputs;
    bool error; // "exception processing inlet json" printed
};

// (The framework keeps the type's name protected.)
template <typename BusesProperties>
std::vector<std::pair<std::string, int>> buses(const BusesProperties& p, bool isInput)
{
    // Flattens each bus to its name and channel count. The kind of layout is lost here, which is
    // why the layouts have a test of their own.
    std::vector<std::pair<std::string, int>> result;
    for (const auto& bus : isInput ? p.inputLayouts : p.outputLayouts)
        result.emplace_back(bus.busName.toStdString(), bus.defaultLayout.size());
    return result;
}
} // namespace

TEST(Buses, FromTheDescriptionOrFromThePatch)
{
    json noOutlets = shelltest::ioDescription(4, 2);
    noOutlets.erase("outlets");
    json numericType = shelltest::ioDescription(4, 2);
    // One inlet of the wrong type is enough to drop the whole description; the inlets before and
    // after it are not kept.
    numericType["inlets"][1]["type"] = 1;
    json noSignal = shelltest::ioDescription(2, 2);
    for (auto& inlet : noSignal["inlets"])
        inlet["type"] = "none";
    json named = shelltest::ioDescription(5, 2);
    named["inlets"][0]["meta"] = json{{"bus", "A"}};
    // Shares its name with inlet 0 although inlet 1 stands between them, so channels are joined by
    // name and not by neighbourhood.
    named["inlets"][2]["meta"] = json{{"bus", "A"}};
    // A bus that is not text counts as no name. Inlets 1 and 3 therefore meet in the default bus
    // Input, giving A with 2, Input with 2 and B with 1.
    named["inlets"][3]["meta"] = json{{"bus", 7}};
    named["inlets"][4]["meta"] = json{{"bus", "B"}};
    json outletsNotArray = shelltest::ioDescription(2, 2);
    outletsNotArray["outlets"] = "x";

    // The patch behind these has 32 inputs and 3 outputs.
    const std::vector<BusCase> cases = {
        {"from the description", shelltest::ioDescription(4, 2), {{"Input", 4}}, {{"Output", 2}}, false},
        {"no inlets", json::object(), {{"Input", 32}}, {{"Output", 3}}, false},
        {"no outlets discards the inlet buses", noOutlets, {{"Input", 32}}, {{"Output", 3}}, false},
        {"outlets not an array", outletsNotArray, {{"Input", 32}}, {{"Output", 3}}, false},
        {"numeric type", numericType, {{"Input", 32}}, {{"Output", 3}}, true},
        {"no signal inlet is still a success", noSignal, {}, {{"Output", 2}}, false},
        {"bus names join channels in order of first appearance", named, {{"A", 2}, {"Input", 2}, {"B", 1}},
         {{"Output", 2}}, false},
        {"not an object", json::array(), {{"Input", 32}}, {{"Output", 3}}, false},
    };

    auto recorder = std::make_shared<shelltest::Recorder>();
    PRT::CoreObject core;
    // makeTestPatcher returns a factory, and the second pair of parentheses calls it. The 32 and 3
    // differ from every size in the descriptions, so a result shows at once which source was used.
    core.getEngine().setPatcher(shelltest::makeTestPatcher({}, recorder, 32, 3)());
    for (const auto& c : cases) {
        // Captured case by case, so that a message is counted against the description that caused
        // it.
        testing::internal::CaptureStderr();
        const auto properties = PRT::JuceAudioProcessor::makeBusesPropertiesForPRTObject(core, c.description);
        const auto err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(buses(properties, true), c.inputs) << c.what;
        EXPECT_EQ(buses(properties, false), c.outputs) << c.what;
        // The whole output is compared, so an unexpected line fails the case just as a missing one
        // does.
        EXPECT_EQ(err, c.error ? "exception processing inlet json\n" : "") << c.what;
    }
}

TEST(Buses, ThreeOutputChannelsFallBackToLeftCentreRight)
{
    auto recorder = std::make_shared<shelltest::Recorder>();
    PRT::CoreObject core;
    core.getEngine().setPatcher(shelltest::makeTestPatcher({}, recorder, 32, 3)());
    const auto properties = PRT::JuceAudioProcessor::makeBusesPropertiesForPRTObject(core, json::object());
    // With an empty description the channel counts come from the patch, and each direction gets a
    // single bus.
    EXPECT_EQ(properties.inputLayouts[0].defaultLayout, juce::AudioChannelSet::discreteChannels(32));
    // Equality looks at the kinds of channel and not just their number, so three discrete channels
    // would fail here although the size is the same.
    EXPECT_EQ(properties.outputLayouts[0].defaultLayout, juce::AudioChannelSet::createLCR());
}
