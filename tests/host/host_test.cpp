// The command-line host around the whole plug-in: arguments and bad input, bus negotiation,
// parameters and saved states, latency compensation, and the binaural image of the rendered file.

#include "BrmHost.h"
#include "JuceTestEnvironment.h"
#include "TestTempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

void writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate = kRate)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE(stream, nullptr);
    std::unique_ptr<juce::AudioFormatWriter> writer(juce::WavAudioFormat().createWriterFor(
        stream.get(), rate, static_cast<unsigned>(buffer.getNumChannels()), 32, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()));
}

struct Wav
{
    juce::AudioBuffer<float> buffer;
    double rate = 0;
};

Wav readWav(const juce::File& file)
{
    Wav wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        juce::WavAudioFormat().createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return wav;
    wav.rate = reader->sampleRate;
    wav.buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    reader->read(&wav.buffer, 0, wav.buffer.getNumSamples(), 0, true, true);
    return wav;
}

// Noise on the listed channels (from 0), silence on the others.
juce::AudioBuffer<float> noise(int channels, int frames, std::vector<int> active, float level = 0.1f)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    buffer.clear();
    juce::Random random(99);
    for (int c : active)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(c, i, level * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

double rmsDb(const juce::AudioBuffer<float>& buffer, int channel, int start = 0, int count = -1)
{
    if (count < 0)
        count = buffer.getNumSamples() - start;
    return juce::Decibels::gainToDecibels(double(buffer.getRMSLevel(channel, start, count)), -300.0);
}

class Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = prt_test::makeUniqueTempFolder("brmhost_test");
        ASSERT_TRUE(folder.isDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file(const char* name) const { return folder.getChildFile(name); }

    // Runs the host as the command line would; counts the plug-in instances it made.
    int run(std::vector<juce::String> args)
    {
        out.str({});
        err.str({});
        juce::StringArray list;
        for (auto& a : args)
            list.add(a);
        return brmhost::run(list, out, err, [this] {
            ++instances;
            return brmhost::instantiatePlugin();
        });
    }

    // Renders `input` and returns the output file's samples (empty on failure).
    Wav render(const juce::AudioBuffer<float>& input, std::vector<juce::String> options = {})
    {
        writeWav(file("in.wav"), input);
        std::vector<juce::String> args{file("in.wav").getFullPathName(), file("out.wav").getFullPathName()};
        args.insert(args.end(), options.begin(), options.end());
        const int code = run(args);
        EXPECT_EQ(code, 0) << err.str();
        return code == 0 ? readWav(file("out.wav")) : Wav{};
    }

    juce::File folder;
    std::ostringstream out;
    std::ostringstream err;
    int instances = 0;
};

// --- arguments and bad input -------------------------------------------------------------------

struct BadRun
{
    const char* name;
    std::vector<std::string> args; // "IN", "OUT" and "STATE" stand for the files of the test
    int exitCode;
    const char* message;
    bool instantiates; // whether the plug-in may be loaded before the error is found
};

void PrintTo(const BadRun& run, std::ostream* os)
{
    *os << run.name;
}

class BadInput : public Host, public ::testing::WithParamInterface<BadRun>
{
};

// Every refusal exits non-zero with a message naming the problem, never loads the plug-in for a
// problem it can see in the files, and leaves an existing output file as it was.
TEST_P(BadInput, ExitsWithAClearMessageAndKeepsTheOutput)
{
    const auto& c = GetParam();
    writeWav(file("in.wav"), noise(2, 4800, {0}));
    writeWav(file("mono.wav"), noise(1, 4800, {0}));
    writeWav(file("wide.wav"), noise(33, 480, {0}));
    file("text.wav").replaceWithText("RIFF? no, just text\n");
    ASSERT_TRUE(file("out.wav").replaceWithText("older output"));

    std::vector<juce::String> args;
    for (const auto& a : c.args) {
        juce::String arg(a);
        if (arg == "IN")
            arg = file("in.wav").getFullPathName();
        else if (arg == "OUT")
            arg = file("out.wav").getFullPathName();
        else if (arg.endsWith(".wav") || arg.endsWith(".state"))
            arg = file(arg.toRawUTF8()).getFullPathName();
        args.push_back(arg);
    }

    // The broken saved states, by name.
    const std::pair<const char*, std::string> states[] = {
        {"truncated.state", "{\n  \"prt\": \"{\\\"__presetid\\\": \\\"prt\\\", \\\"Vol"},
        {"binary.state", std::string("\x00\x01\x02garbage\x00more", 16)},
        {"array.state", "[1, 2, 3]"},
        {"prtnumber.state", "{\"prt\": 5}"},
        {"prtbroken.state", "{\"prt\": \"{not json\"}"},
        {"noprt.state", "{\"ui_w\": 800}"},
    };
    for (const auto& [name, bytes] : states)
        ASSERT_TRUE(file(name).replaceWithData(bytes.data(), bytes.size()));
    {
        // A real saved state whose layout the plug-in refuses (no "coordinates").
        auto plugin = brmhost::instantiatePlugin();
        juce::MemoryBlock bytes;
        plugin->getStateInformation(bytes);
        juce::var document = juce::JSON::parse(bytes.toString());
        ASSERT_NE(document.getDynamicObject(), nullptr);
        document.getDynamicObject()->setProperty(
            "state_plugin", juce::JSON::parse(R"({"routing":[0,1],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1]})"));
        ASSERT_TRUE(file("badlayout.state").replaceWithText(juce::JSON::toString(document)));
    }
    ASSERT_TRUE(file("empty.state").create()); // replaceWithData deletes for no bytes

    EXPECT_EQ(run(args), c.exitCode);
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    EXPECT_EQ(err.str().rfind("brmhost: error: ", 0), 0u) << err.str();
    if (!c.instantiates) {
        EXPECT_EQ(instances, 0);
    }
    EXPECT_EQ(file("out.wav").loadFileAsString(), "older output");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadRun{"OnlyInput", {"IN"}, 2, "missing the output file", false},
        BadRun{"ThreeFiles", {"IN", "OUT", "third.wav"}, 2, "too many file names", false},
        BadRun{"SameFile", {"IN", "IN"}, 2, "must differ", false},
        BadRun{"UnknownOption", {"IN", "OUT", "--fast"}, 2, "unknown option \"--fast\"", false},
        BadRun{"BlockZero", {"IN", "OUT", "--block", "0"}, 2, "--block takes", false},
        BadRun{"BlockText", {"IN", "OUT", "--block", "big"}, 2, "--block takes", false},
        BadRun{"BlockTooLarge", {"IN", "OUT", "--block", "100000"}, 2, "--block takes", false},
        BadRun{"BlockMissing", {"IN", "OUT", "--block"}, 2, "--block needs a value", false},
        BadRun{"ParamWithoutValue", {"IN", "OUT", "--param", "Volume"}, 2, "NAME=VALUE", false},
        BadRun{"MissingInput", {"nothing.wav", "OUT"}, 1, "does not exist", false},
        BadRun{"NotAWav", {"text.wav", "OUT"}, 1, "is not a readable WAV file", false},
        BadRun{"OneChannel", {"mono.wav", "OUT"}, 1, "has 1 channel; the plug-in takes 2 to 32", false},
        BadRun{"ThirtyThreeChannels", {"wide.wav", "OUT"}, 1, "has 33 channels; the plug-in takes 2 to 32", false},
        BadRun{"MissingFolder", {"IN", "no/such/folder/out.wav"}, 1, "does not exist", true},
        BadRun{"UnknownParameter", {"IN", "OUT", "--param", "Gain=3"}, 1, "unknown parameter \"Gain\"; the plug-in has Mode", true},
        BadRun{"ValueAboveRange", {"IN", "OUT", "--param", "Volume=19"}, 1, "\"Volume\" takes values from -18 to 18", true},
        BadRun{"ValueBelowRange", {"IN", "OUT", "--param", "Orientation=-181"}, 1, "from -180 to 180", true},
        BadRun{"UnknownValueText", {"IN", "OUT", "--param", "Mode=Loud"}, 1, "(it takes Music, Movie)", true},
        BadRun{"TextForContinuous", {"IN", "OUT", "--param", "Volume=loud"}, 1, "(it takes a number)", true},
        BadRun{"OffTheSteps", {"IN", "OUT", "--param", "Contour=1.5"}, 1, "whole steps", true},
        BadRun{"MissingState", {"IN", "OUT", "--state", "none.state"}, 1, "does not exist", false},
        BadRun{"EmptyState", {"IN", "OUT", "--state", "empty.state"}, 1, "is empty", false},
        BadRun{"TruncatedState", {"IN", "OUT", "--state", "truncated.state"}, 1, "not valid JSON", false},
        BadRun{"BinaryState", {"IN", "OUT", "--state", "binary.state"}, 1, "binary data", false},
        BadRun{"ArrayState", {"IN", "OUT", "--state", "array.state"}, 1, "not a JSON object", false},
        BadRun{"PresetNotText", {"IN", "OUT", "--state", "prtnumber.state"}, 1, "patch preset is not a text", false},
        BadRun{"PresetNotJson", {"IN", "OUT", "--state", "prtbroken.state"}, 1, "patch preset is not valid JSON", false},
        BadRun{"StateWithoutPreset", {"IN", "OUT", "--state", "noprt.state"}, 1, "is refused by the plug-in", true},
        BadRun{"StateWithARefusedLayout", {"IN", "OUT", "--state", "badlayout.state"}, 1,
               "is refused by the plug-in: \"state_plugin\" refused: layout state lacks \"coordinates\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Host, HelpPrintsTheUsage)
{
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.str().find("usage: brmhost INPUT.wav OUTPUT.wav"), std::string::npos);
    EXPECT_EQ(instances, 0);
}

// --- bus negotiation -----------------------------------------------------------------------------

TEST_F(Host, NegotiatesEveryInputCountFromTwoToThirtyTwo)
{
    auto processor = brmhost::instantiatePlugin();
    ASSERT_NE(processor, nullptr);
    for (int channels = 2; channels <= 32; ++channels) {
        SCOPED_TRACE(channels);
        // Discrete channels, as a WAV file without a speaker mask describes them.
        ASSERT_NO_THROW(brmhost::negotiateLayout(*processor, channels, juce::AudioChannelSet::discreteChannels(channels)));
        EXPECT_EQ(processor->getTotalNumInputChannels(), channels);
        EXPECT_EQ(processor->getMainBusNumOutputChannels(), 2);
    }
    for (int channels : {0, 1, 33, 64}) {
        SCOPED_TRACE(channels);
        EXPECT_THROW(brmhost::negotiateLayout(*processor, channels), brmhost::Error);
    }
}

// A processor that refuses every layout is reported, not rendered with a wrong channel count.
TEST_F(Host, ReportsARefusedLayout)
{
    struct Picky : juce::AudioProcessor
    {
        Picky()
            : AudioProcessor(BusesProperties()
                                 .withInput("In", juce::AudioChannelSet::stereo())
                                 .withOutput("Out", juce::AudioChannelSet::stereo()))
        {
        }
        bool isBusesLayoutSupported(const BusesLayout& l) const override
        {
            return l.getMainInputChannels() == 2;
        }
        const juce::String getName() const override { return "picky"; }
        void prepareToPlay(double, int) override {}
        void releaseResources() override {}
        void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override { return 0; }
        bool acceptsMidi() const override { return false; }
        bool producesMidi() const override { return false; }
        juce::AudioProcessorEditor* createEditor() override { return nullptr; }
        bool hasEditor() const override { return false; }
        int getNumPrograms() override { return 1; }
        int getCurrentProgram() override { return 0; }
        void setCurrentProgram(int) override {}
        const juce::String getProgramName(int) override { return {}; }
        void changeProgramName(int, const juce::String&) override {}
        void getStateInformation(juce::MemoryBlock&) override {}
        void setStateInformation(const void*, int) override {}
    } picky;
    try {
        brmhost::negotiateLayout(picky, 6);
        FAIL() << "no error";
    } catch (const brmhost::Error& e) {
        EXPECT_NE(std::string(e.what()).find("accepts none of the input layouts for 6 channels"), std::string::npos)
            << e.what();
    }
}

// --- the binaural image through the whole plug-in ----------------------------------------------

class Image : public Host, public ::testing::WithParamInterface<int>
{
};

// Noise on the left input channel only is louder in the left ear, and the right channel mirrors
// it: the two renders are each other's mirror image within a fraction of a decibel. Host blocks
// that are not a power of two go through the processor's fixed-block buffer.
TEST_P(Image, OneSidedNoiseIsLouderOnItsSideAndTheSidesMirror)
{
    const int frames = static_cast<int>(2.0 * kRate);
    const auto block = juce::String(GetParam());
    const auto left = render(noise(2, frames, {0}), {"--block", block});
    const auto right = render(noise(2, frames, {1}), {"--block", block});
    ASSERT_EQ(left.buffer.getNumChannels(), 2);
    ASSERT_EQ(right.buffer.getNumChannels(), 2);
    ASSERT_EQ(left.buffer.getNumSamples(), frames);
    EXPECT_EQ(left.rate, kRate);

    // The second half: past the start-up fades and the room's build-up.
    const int start = frames / 2;
    const double ll = rmsDb(left.buffer, 0, start), lr = rmsDb(left.buffer, 1, start);
    const double rl = rmsDb(right.buffer, 0, start), rr = rmsDb(right.buffer, 1, start);
    EXPECT_GT(ll, -60.0);
    EXPECT_GT(ll - lr, 3.0) << "left input: left ear " << ll << " dB, right ear " << lr << " dB";
    EXPECT_GT(rr - rl, 3.0) << "right input: left ear " << rl << " dB, right ear " << rr << " dB";
    EXPECT_NEAR(ll, rr, 0.5);
    EXPECT_NEAR(lr, rl, 0.5);
}

INSTANTIATE_TEST_SUITE_P(HostBlocks, Image, ::testing::Values(512, 480, 64, 2048));

// The reported latency is taken out: a click comes out at its own time whatever the host block.
TEST_F(Host, OutputLinesUpWithTheInput)
{
    const int frames = static_cast<int>(1.5 * kRate);
    const int click = static_cast<int>(1.0 * kRate);
    juce::AudioBuffer<float> input(2, frames);
    input.clear();
    input.setSample(0, click, 0.5f);
    input.setSample(1, click, 0.5f);
    for (int block : {512, 480, 100}) {
        SCOPED_TRACE(block);
        const auto wav = render(input, {"--block", juce::String(block)});
        ASSERT_EQ(wav.buffer.getNumSamples(), frames);
        const auto& b = wav.buffer;
        const float peak = std::max(b.getMagnitude(0, 0, frames), b.getMagnitude(1, 0, frames));
        ASSERT_GT(peak, 0.0f);
        int onset = -1;
        for (int i = 0; i < frames && onset < 0; ++i)
            if (std::abs(b.getSample(0, i)) > 0.05f * peak || std::abs(b.getSample(1, i)) > 0.05f * peak)
                onset = i;
        // The head-related responses start a few samples after their time zero.
        EXPECT_GE(onset, click - 8);
        EXPECT_LE(onset, click + 64);
    }
}

// A full-scale 7.1.4 file (square waves and noise at 1.0 on all twelve inputs) comes out
// limited: no sample of either ear exceeds the limiter's ceiling, its output gain of -0.1 dB
// times its 0 dB threshold. The processor's warm-up has run the patch's start-up, so the file
// sounds from its first sample.
TEST_F(Host, AFullScaleFileNeverExceedsTheLimitersCeiling)
{
    const int frames = static_cast<int>(2.0 * kRate);
    juce::AudioBuffer<float> input(12, frames);
    juce::Random random(7);
    for (int c = 0; c < 12; ++c)
        for (int i = 0; i < frames; ++i)
            input.setSample(c, i, c % 2 == 0 ? ((i / (20 + c)) % 2 == 0 ? 1.0f : -1.0f)
                                              : (random.nextBool() ? 1.0f : -1.0f));
    const auto wav = render(input);
    ASSERT_EQ(wav.buffer.getNumSamples(), frames);
    const float ceiling = static_cast<float>(std::pow(10.0, 0.05 * -0.1));
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_LE(wav.buffer.getMagnitude(ch, 0, frames), ceiling * (1 + 1e-6f)) << "ear " << ch;
        // Limited hard, not silent: the output sits close to the ceiling from the start.
        EXPECT_GT(wav.buffer.getMagnitude(ch, 0, 480), 0.5f * ceiling) << "ear " << ch;
        EXPECT_GT(wav.buffer.getMagnitude(ch, frames / 2, frames / 2), 0.5f * ceiling) << "ear " << ch;
    }
}

// --- parameters and saved states ---------------------------------------------------------------

// Parameters by name, from numbers in their own units or from value texts, reach the processor;
// a state saved through the host brings every value back in a new instance.
TEST_F(Host, ParametersByNameAndTheirSavedState)
{
    struct Case
    {
        const char* name;
        const char* value;
        float normalised;
    };
    const Case cases[] = {
        {"Volume", "-6", 12.0f / 36.0f},  {"Mode", "Movie", 1.0f},       {"Contour", "3", 1.0f},
        {"Limiter", "off", 0.0f},         {"head tracker", "on", 1.0f},  {"Orientation", "90", 0.75f},
    };
    auto processor = brmhost::instantiatePlugin();
    ASSERT_NE(processor, nullptr);
    brmhost::negotiateLayout(*processor, 2);
    const auto value = [](juce::AudioProcessor& p, const char* name) {
        for (auto* parameter : p.getParameters())
            if (parameter->getName(64).equalsIgnoreCase(name))
                return parameter->getValue();
        return -1.0f;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_THROW(brmhost::setParameter(*processor, c.name, c.value));
        EXPECT_NEAR(value(*processor, c.name), c.normalised, 1e-6);
    }

    // The saved state is the patch's own: the values reach it with the next block, as they do
    // while a host's audio runs.
    brmhost::prepare(*processor, kRate, 512);
    juce::AudioBuffer<float> block(2, 512);
    block.clear();
    juce::MidiBuffer midi;
    processor->processBlock(block, midi);
    brmhost::writeStateFile(*processor, file("all.state"));
    const auto bytes = brmhost::readStateFile(file("all.state"));

    // A host restores the state of a new instance before preparing it; the parameters show the
    // restored values once it runs and its messages have been handled.
    auto restored = brmhost::instantiatePlugin();
    ASSERT_NE(restored, nullptr);
    brmhost::negotiateLayout(*restored, 2);
    restored->setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
    brmhost::prepare(*restored, kRate, 512);
    restored->processBlock(block, midi);
    brmhost::dispatchPendingMessages();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(value(*restored, c.name), c.normalised, 1e-6);
    }
}

// The same through rendered files: "Mode" changes the sound, a state saved with it renders like
// it, and a parameter given after the state wins.
TEST_F(Host, SavedStateRendersLikeItsParameters)
{
    const int frames = static_cast<int>(1.5 * kRate);
    const auto input = noise(2, frames, {0, 1}, 0.02f);
    const int start = frames / 2;
    const auto level = [&](const Wav& wav) { return rmsDb(wav.buffer, 0, start); };
    const auto state = file("s.state").getFullPathName();

    const double music = level(render(input));
    const double movie = level(render(input, {"--param", "mode=movie", "--save-state", state}));
    EXPECT_GT(std::abs(movie - music), 1.0);
    EXPECT_TRUE(file("s.state").existsAsFile());
    EXPECT_NE(out.str().find("saved the state to"), std::string::npos);
    EXPECT_NEAR(level(render(input, {"--state", state})), movie, 0.1);
    EXPECT_NEAR(level(render(input, {"--state", state, "--param", "Mode=Music"})), music, 0.1);
}

// Without arguments the host renders its built-in 7.1.4 test signal and says where it went.
TEST_F(Host, RendersTheBuiltInSignalWithoutArguments)
{
    const auto previous = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(folder.setAsCurrentWorkingDirectory());
    const int code = run({});
    previous.setAsCurrentWorkingDirectory();
    ASSERT_EQ(code, 0) << err.str();

    const auto demo = folder.getChildFile(brmhost::kDefaultOutputName);
    EXPECT_NE(out.str().find("wrote " + demo.getFullPathName().toStdString()), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("12 channels"), std::string::npos) << out.str();
    const auto wav = readWav(demo);
    ASSERT_EQ(wav.buffer.getNumChannels(), 2);
    EXPECT_EQ(wav.rate, brmhost::kTestSignalRate);
    const auto signal = brmhost::makeTestSignal(brmhost::kTestSignalRate, brmhost::kTestSignalChannels);
    EXPECT_EQ(wav.buffer.getNumSamples(), signal.getNumSamples());
    // Every one of the twelve speakers sounds in its own slot, from its own side: 7.1.4 is L, R,
    // C, LFE, the side and rear pairs, then the four height speakers, left before right. The LFE
    // (F) sits in the centre below the horizon; its 120 Hz low-pass leaves little of the noise,
    // but far more than the silence at the end of the file (no sample at all).
    const int slot = static_cast<int>(0.6 * brmhost::kTestSignalRate);
    const int burst = static_cast<int>(0.3 * brmhost::kTestSignalRate);
    const char sides[brmhost::kTestSignalChannels + 1] = "LRCFLRLRLRLR";
    for (int c = 0; c < brmhost::kTestSignalChannels; ++c) {
        const double left = rmsDb(wav.buffer, 0, c * slot, burst), right = rmsDb(wav.buffer, 1, c * slot, burst);
        SCOPED_TRACE(::testing::Message() << "speaker " << c << ": left ear " << left << " dB, right ear " << right);
        EXPECT_GT(std::max(left, right), sides[c] == 'F' ? -70.0 : -40.0);
        if (sides[c] == 'L')
            EXPECT_GT(left, right + 3.0);
        else if (sides[c] == 'R')
            EXPECT_GT(right, left + 3.0);
        else
            EXPECT_NEAR(left, right, 2.0);
    }
}
} // namespace
