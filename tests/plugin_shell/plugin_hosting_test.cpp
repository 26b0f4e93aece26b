// The built VST3 and LV2 binaries, loaded and run through JUCE's own plug-in hosting as a host
// would: the six parameters by name, the buses, and audio blocks.

#include <gtest/gtest.h>
#include "JuceTestEnvironment.h"
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <map>
#include <memory>

namespace
{
struct Format
{
    const char* name;
    const char* fileOrIdentifier;
};

void PrintTo(const Format& format, std::ostream* os)
{
    *os << format.name;
}

class Hosting : public ::testing::TestWithParam<Format>
{
protected:
    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        manager.addDefaultFormats();
        juce::AudioPluginFormat* format = nullptr;
        for (auto* f : manager.getFormats())
            if (f->getName() == GetParam().name)
                format = f;
        if (format == nullptr)
            return nullptr;
        // An LV2 host loads the bundles of its search path first; ours is the build folder.
        if (juce::String(GetParam().name) == "LV2")
            format->searchPathsForPlugins(juce::FileSearchPath(juce::File(PRT_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                                          false, false);
        juce::OwnedArray<juce::PluginDescription> types;
        format->findAllTypesForFile(types, GetParam().fileOrIdentifier);
        if (types.size() != 1)
            return nullptr;
        description = *types[0];
        juce::String error;
        auto instance = manager.createPluginInstance(description, 48000.0, 512, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        return instance;
    }

    juce::AudioPluginFormatManager manager;
    juce::PluginDescription description;
};

TEST_P(Hosting, ParametersBusesAndProcessing)
{
    auto plugin = load();
    ASSERT_NE(plugin, nullptr) << GetParam().name << " " << GetParam().fileOrIdentifier;
    EXPECT_EQ(description.name, "Brellum ZODOROD");
    EXPECT_EQ(description.manufacturerName, "TAVIR by Orvane");

    // The six parameters, found by name; a format may add its own (a bypass). The VST3 keeps the
    // order and asks the plug-in for its texts; the LV2 host orders by identifier and formats
    // values itself.
    const char* names[] = {"Mode", "Contour", "Orientation", "Limiter", "Head Tracker", "Volume"};
    const bool vst3 = juce::String(GetParam().name) == "VST3";
    const auto& parameters = plugin->getParameters();
    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    for (auto* p : parameters)
        byName[p->getName(100)] = p;
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(byName.count(names[i]), 1u) << names[i];
        if (vst3) {
            EXPECT_EQ(parameters[i]->getName(100), names[i]);
        }
    }
    EXPECT_LE(parameters.size(), 7);
    auto* volume = byName["Volume"];
    if (vst3) {
        EXPECT_EQ(byName["Mode"]->getText(1.0f, 100), "Movie");
        EXPECT_EQ(volume->getText(0.0f, 100), "-18.00");
    }

    // 32 discrete inputs in one bus, a stereo output.
    ASSERT_EQ(plugin->getBusCount(true), 1);
    EXPECT_EQ(plugin->getBus(true, 0)->getNumberOfChannels(), 32);
    ASSERT_EQ(plugin->getBusCount(false), 1);
    EXPECT_EQ(plugin->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin->getTotalNumInputChannels(), 32);
    EXPECT_EQ(plugin->getTotalNumOutputChannels(), 2);

    // Loaded with its default buses and no saved state, it plays what comes in.
    plugin->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(32, 512);
    juce::MidiBuffer midi;
    double energy[2] = {0, 0};
    for (int block = 0; block < 50; ++block) {
        buffer.clear();
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                buffer.setSample(c, n, 0.25f * std::sin(0.05f * static_cast<float>(block * 512 + n)));
        plugin->processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n) {
                const float sample = buffer.getSample(c, n);
                ASSERT_TRUE(std::isfinite(sample)) << "block " << block;
                if (block >= 10)
                    energy[c] += double(sample) * sample;
            }
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_GT(std::sqrt(energy[c] / (40 * 512)), 0.01) << "output " << c << " is (nearly) silent";

    // A host's parameter change is accepted and read back.
    volume->setValueNotifyingHost(0.75f);
    plugin->processBlock(buffer, midi);
    EXPECT_NEAR(volume->getValue(), 0.75f, 1e-6f);
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, Hosting,
                         ::testing::Values(Format{"VST3", PRT_VST3_BUNDLE}, Format{"LV2", PRT_LV2_URI}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
