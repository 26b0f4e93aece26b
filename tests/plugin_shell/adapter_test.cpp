// The adapter's runtime events, block processing with MIDI and transport, programs and state.

#include "OV_HostKind.h"
#include "OV_PluginFactory.h"
#include "PRT_PatchDescription.h"
#include "PRT_PresetJson.h"
#include "ShellTestSupport.h"

#include <thread>

using nlohmann::json;
using shelltest::Recorder;
using shelltest::TestParameter;

namespace
{
// Puts the adapter round a test patch whose recorder lists what the patch was sent; a test calls
// prepare, then process, and compares those lists. Member order matters: recorder and data come
// before processor because its constructor uses both, and they are destroyed after it.
struct Fixture
{
    // The adapter takes the description first and the presets second, the reverse of the order
    // here. Both are json, so swapping them would compile unnoticed.
    explicit Fixture(std::vector<TestParameter> parameters = {{"A"}, {"B"}}, json presets = json::object(),
                     json description = json::object())
        : recorder(std::make_shared<Recorder>()),
          processor(description, presets, data, nullptr, shelltest::makeTestPatcher(parameters, recorder))
    {
    }
    void prepare(double rate, int block)
    {
        processor.prepareToPlay(rate, block);
        // The buffer has no channels until this call, so prepare has to come before the first
        // process.
        buffer.setSize(2, block);
    }
    void process()
    {
        // Only the audio is wiped between blocks. The MIDI buffer is left as it is, so events a
        // test adds before process go in with the block, and whatever the adapter leaves there can
        // be checked afterwards.
        buffer.clear();
        processor.processBlock(buffer, midi);
    }

    std::shared_ptr<Recorder> recorder;
    PRT::BinaryDataImpl data;
    PRT::JuceAudioProcessor processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

class FakePlayHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override { return position; }
    // Empty until a test assigns it, which stands for a host that reports no position at all.
    juce::Optional<PositionInfo> position;
};

// Counts gestures and notified values of one host parameter.
struct ParameterWatch : juce::AudioProcessorParameter::Listener
{
    // The listener stays registered until the destructor, which uses the parameter again. A watch
    // must therefore be declared after the processor that owns the parameter, so that it goes
    // first.
    explicit ParameterWatch(juce::AudioProcessorParameter& p) : parameter(p) { parameter.addListener(this); }
    ~ParameterWatch() override { parameter.removeListener(this); }
    // Values arrive normalised to 0 to 1, not in the parameter's own range.
    void parameterValueChanged(int, float value) override { values.push_back(value); }
    // Only the start of a gesture counts, so a begin and end pair adds one.
    void parameterGestureChanged(int, bool starting) override { gestures += starting ? 1 : 0; }
    juce::AudioProcessorParameter& parameter;
    std::vector<float> values;
    int gestures = 0;
};

// The value is in the parameter's own range: 2 on a parameter from 0 to 10 reaches the host as
// 0.2.
PRT::ParameterEvent parameterEvent(PRT::ParameterIndex index, double value)
{
    PRT::ParameterEvent e;
    e.index = index;
    e.value = value;
    return e;
}
} // namespace

TEST(AdapterTransport, ReportedValuesReachThePatchOnlyWhenTheyChange)
{
    Fixture f;
    f.prepare(48000, 64);
    FakePlayHead playHead;
    f.processor.setPlayHead(&playHead);

    juce::AudioPlayHead::PositionInfo info;
    info.setBpm(120.0);
    playHead.position = info;
    for (int i = 0; i < 5; ++i)
        f.process();
    // Five blocks reported 120, but a single entry may arrive; repeats have to be filtered out
    // before they reach the patch.
    EXPECT_EQ(f.recorder->tempos, std::vector<double>{120.0});
    EXPECT_TRUE(f.recorder->transport.empty()) << "not playing, as remembered";

    info.setBpm(121.0);
    info.setIsPlaying(true);
    info.setTimeSignature(juce::AudioPlayHead::TimeSignature{3, 4});
    info.setPpqPosition(8.0);
    // The play head holds a copy, so edits to info have no effect until it is assigned again.
    playHead.position = info;
    f.process();
    // The second block repeats the same position, so a value sent twice would show up as an extra
    // entry in the lists below.
    f.process();
    EXPECT_EQ(f.recorder->tempos, (std::vector<double>{120.0, 121.0}));
    EXPECT_EQ(f.recorder->transport, std::vector<int>{1});
    // One time signature adds two entries, the numerator and then the denominator.
    EXPECT_EQ(f.recorder->timeSignatures, (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(f.recorder->beatTimes, std::vector<double>{8.0});

    info.setIsPlaying(false);
    // NaN is unequal even to itself, so a comparison with the previous tempo can never find it
    // unchanged.
    info.setBpm(std::numeric_limits<double>::quiet_NaN());
    playHead.position = info;
    f.process();
    f.process();
    EXPECT_EQ(f.recorder->transport, (std::vector<int>{1, 0}));
    // The entries are 120, 121, NaN and NaN. Only the size is compared, because a vector holding
    // NaN would not equal an expected one either.
    EXPECT_EQ(f.recorder->tempos.size(), 4u) << "a NaN tempo always counts as a change";
}

TEST(AdapterTransport, NoPositionMeansNoTransportEventsButMidiStillArrives)
{
    Fixture f;
    f.prepare(48000, 64);
    FakePlayHead playHead; // reports no position
    f.processor.setPlayHead(&playHead);
    // A note-on for note 60 with velocity 100; it is placed at sample 10 of the 64-sample block.
    const juce::uint8 noteOn[] = {0x90, 60, 100};
    f.midi.addEvent(noteOn, 3, 10);
    f.process();
    EXPECT_TRUE(f.recorder->tempos.empty());
    EXPECT_TRUE(f.recorder->transport.empty());
    ASSERT_EQ(f.recorder->midi.size(), 1u);
    EXPECT_EQ(f.recorder->midi[0].data[1], 60);
    // The same buffer carries MIDI in and out. The incoming note has to be gone after the block,
    // or the host would take it for output of the plug-in.
    EXPECT_TRUE(f.midi.isEmpty()) << "the patch produced no MIDI";
}

TEST(AdapterMidi, HostPositionsBecomeTimesAndBack)
{
    juce::MidiBuffer host;
    const juce::uint8 noteOn[] = {0x90, 64, 1};
    host.addEvent(noteOn, 3, 64);
    PRT::EventList<PRT::MidiEvent> events;
    // The block starts at 1000 ms and one sample lasts 1000 / 48000 ms, so sample 64 falls 1.3333
    // ms later, at 1001.3333.
    PRT::JuceAudioProcessor::appendHostMidi(host, events, 1000.0, 1000.0 / 48000.0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0].time, 1001.3333, 1e-4);
    EXPECT_EQ(events[0].port, 0);

    juce::MidiBuffer out;
    // The way back takes the sample rate instead of milliseconds per sample: 1.3333 ms at 48
    // samples per ms is sample 64 again. The position must match exactly, so an error in the last
    // digits of the time may not turn it into 63.
    PRT::JuceAudioProcessor::appendRuntimeMidi(events, out, 1000.0, 48000.0);
    ASSERT_EQ(out.getNumEvents(), 1);
    EXPECT_EQ((*out.begin()).samplePosition, 64);
}

TEST(AdapterMidi, LongMessagesAreCutIntoPiecesOfThree)
{
    PRT::EventList<PRT::MidiEvent> events;
    // An event already in the list must survive as the first entry, which shows that appending
    // does not clear the list.
    PRT::MidiEvent earlier;
    earlier.time = 10.0;
    earlier.length = 1;
    earlier.data[0] = 0xF8;
    events.addEvent(earlier);

    juce::MidiBuffer host;
    const juce::uint8 five[] = {0xF0, 1, 2, 3, 0xF7};
    host.addEvent(five, 5, 0);
    const juce::uint8 seven[] = {0xF0, 1, 2, 3, 4, 5, 0xF7};
    host.addEvent(seven, 7, 1);
    // With a start of 10 and 1 ms per sample, sample 0 becomes time 10 and sample 1 becomes time
    // 11.
    PRT::JuceAudioProcessor::appendHostMidi(host, events, 10.0, 1.0);

    std::vector<std::pair<double, PRT::Index>> pieces;
    for (const auto& e : events)
        pieces.emplace_back(e.time, e.length);
    // After the earlier event, five bytes give pieces of 3 and 2, and seven give 3, 3 and 1.
    // Pieces of one message share its time, so only their order in the list lets a reader join
    // them again.
    EXPECT_EQ(pieces, (std::vector<std::pair<double, PRT::Index>>{{10, 1}, {10, 3}, {10, 2}, {11, 3}, {11, 3}, {11, 1}}));
    // Entry 2 is the second piece of the five-byte message and holds its last two bytes, 3 and
    // 0xF7.
    EXPECT_EQ(events[2].data[0], 3);
    EXPECT_EQ(events[2].data[1], 0xF7);
    EXPECT_EQ(events[5].data[0], 0xF7);
}

TEST(AdapterMidi, MidiPortsOfThePatch)
{
    Fixture f;
    // False here does not block delivery: with the same fixture, a note handed to processBlock
    // still reaches the patch.
    EXPECT_FALSE(f.processor.acceptsMidi());
    EXPECT_FALSE(f.processor.producesMidi());
    EXPECT_FALSE(f.processor.isMidiEffect());
}

TEST(AdapterEvents, TheLatencyMessageSetsTheReportedLatency)
{
    Fixture f;
    f.prepare(48000, 64);
    // The patch sends its message while the block is processed, so it is set up before process.
    f.recorder->sendLatency = true;
    f.recorder->latency = 127.9;
    f.process();
    // Delivery is called by hand, so the result does not depend on when a timer fires.
    f.processor.deliverPendingEvents();
    // The fraction is dropped, not rounded: 127.9 becomes 127.
    EXPECT_EQ(f.processor.getLatencySamples(), 127);

    // Only a number message with that tag counts.
    PRT::MessageEvent list;
    list.tag = PRT::JuceAudioProcessor::kLatencyTag;
    // Right tag, wrong type. The 300 would show up as the latency if the type were ignored.
    list.type = PRT::MessageEvent::List;
    list.numValue = 300;
    f.processor.handleMessageEvent(list);
    PRT::MessageEvent other;
    other.tag = 1;
    other.numValue = 300;
    f.processor.handleMessageEvent(other);
    EXPECT_EQ(f.processor.getLatencySamples(), 127);
}

TEST(AdapterEvents, WhichParameterChangesTheHostIsToldAbout)
{
    // Parameter 0 has no meta and still belongs to the notify set; only an explicit notify of
    // false takes parameter 1 out of it.
    const json description = json::parse(R"({"parameters": [{"index": 0}, {"index": 1, "meta": {"notify": false}}]})");
    Fixture f({{"A", 0, 10}, {"B", 0, 10}}, json::object(), description);
    ParameterWatch a(*f.processor.getParameters()[0]);
    ParameterWatch b(*f.processor.getParameters()[1]);

    // In start-up: set silently, even outside the notify set.
    f.processor.handleStartupEvent({0, PRT::StartupEvent::Begin});
    f.processor.handleParameterEvent(parameterEvent(1, 5));
    f.processor.handleStartupEvent({0, PRT::StartupEvent::End});
    EXPECT_EQ(b.gestures, 0);

    // Outside presets only the notify set.
    f.processor.handleParameterEvent(parameterEvent(0, 2));
    f.processor.handleParameterEvent(parameterEvent(1, 3));
    EXPECT_EQ(a.gestures, 1);
    ASSERT_EQ(a.values.size(), 1u);
    // 2 on the range 0 to 10 is 0.2 for the host.
    EXPECT_FLOAT_EQ(a.values[0], 0.2f);
    EXPECT_EQ(b.gestures, 0);
    EXPECT_TRUE(b.values.empty());

    // While a preset is applied, every mapped parameter.
    f.processor.handlePresetEvent(PRT::PresetEvent(0, PRT::PresetEvent::SettingBegin));
    // The same index and value as the call that stayed silent above; only the surrounding preset
    // events differ, so they alone decide whether the host hears of it.
    f.processor.handleParameterEvent(parameterEvent(1, 3));
    f.processor.handlePresetEvent(PRT::PresetEvent(0, PRT::PresetEvent::SettingEnd));
    EXPECT_EQ(b.gestures, 1);
    ASSERT_EQ(b.values.size(), 1u);
    EXPECT_FLOAT_EQ(b.values[0], 0.3f);

    // Unknown indices change nothing.
    f.processor.handleParameterEvent(parameterEvent(7, 1));
    // One gesture each from the steps above. Index 7 is past the two parameters and must be
    // dropped without touching either.
    EXPECT_EQ(a.gestures + b.gestures, 2);
}

TEST(AdapterEvents, PatchChangesReachTheHostParameterThroughTheMessageThread)
{
    Fixture f({{"A", 0, 10}});
    f.prepare(48000, 64);
    ParameterWatch a(*f.processor.getParameters()[0]);
    // A change made by another client of the engine, e.g. the editor.
    auto editor = f.processor.getCoreObject().createParameterInterface(PRT::ParameterEventInterface::QueuedMultiProducer,
                                                                        nullptr);
    // The value is in the parameter's own range, so 4 of 10 is expected as 0.4 at the host.
    editor->setParameterValue(0, 4, 0);
    f.process();
    f.process();
    f.processor.deliverPendingEvents();
    ASSERT_FALSE(a.values.empty());
    // The last value is checked and not the number of notices, so the test allows more than one.
    EXPECT_FLOAT_EQ(a.values.back(), 0.4f);
    EXPECT_FLOAT_EQ(f.processor.getParameters()[0]->getValue(), 0.4f);
}

// An idle plug-in must not wake the message thread a hundred times a second, and the first event
// after a quiet time must still be delivered by the next poll.
TEST(AdapterEvents, TheEventPollSlowsDownWhenQuietAndSpeedsUpWithTheNextEvent)
{
    using Poll = PRT::EventPoll;
    int delivered = 0;
    Poll poll([&delivered] { ++delivered; });
    // An interval of 0 means that no timer is running.
    EXPECT_EQ(poll.getIntervalMs(), 0);
    poll.start();
    ASSERT_EQ(poll.getIntervalMs(), Poll::kFastMs);

    // The second round shows that a delivery starts the quiet time afresh; with an old count the
    // poll would slow down too early.
    for (int round = 0; round < 2; ++round) {
        // Polls that find nothing: fast for a quiet second, then slow.
        for (int i = 1; i < Poll::kQuietMs / Poll::kFastMs; ++i)
            EXPECT_FALSE(poll.poll());
        // The loop starts at 1, so it makes one poll fewer than the quiet time holds. The poll is
        // still fast here, and the next empty one completes the quiet time and slows it.
        EXPECT_EQ(poll.getIntervalMs(), Poll::kFastMs) << "round " << round;
        EXPECT_FALSE(poll.poll());
        EXPECT_EQ(poll.getIntervalMs(), Poll::kSlowMs) << "round " << round;
        EXPECT_FALSE(poll.poll());
        EXPECT_EQ(poll.getIntervalMs(), Poll::kSlowMs) << "round " << round;
        // Empty polls must not run the callback, so the count still equals the number of earlier
        // rounds.
        EXPECT_EQ(delivered, round);

        // Announced from another thread, as the audio thread does: the next poll delivers once
        // and polls fast again.
        std::thread([&poll] { poll.announce(); poll.announce(); }).join();
        // The thread was joined first, so both announcements are made by now. They merge into one
        // pending state, which is why the count rises by one and not two.
        EXPECT_TRUE(poll.isPending());
        EXPECT_TRUE(poll.poll());
        EXPECT_FALSE(poll.isPending());
        EXPECT_EQ(delivered, round + 1);
        EXPECT_EQ(poll.getIntervalMs(), Poll::kFastMs) << "round " << round;
    }

    // Driven by another regular callback, its timer stops; released, it runs again.
    poll.setDriven(true);
    EXPECT_EQ(poll.getIntervalMs(), 0);
    poll.announce();
    // A driven poll has no timer of its own but still delivers when its driver calls it.
    EXPECT_TRUE(poll.poll());
    EXPECT_EQ(poll.getIntervalMs(), 0) << "a delivery does not restart the timer of a driven poll";
    poll.setDriven(false);
    EXPECT_EQ(poll.getIntervalMs(), Poll::kFastMs);

    // Stopped, it still delivers when called (an offline host between blocks) but stays stopped,
    // released by a driver or not.
    poll.stop();
    poll.announce();
    EXPECT_TRUE(poll.poll());
    EXPECT_EQ(poll.getIntervalMs(), 0);
    // Being started and being driven are separate states, and the timer runs only when the poll is
    // started and not driven. Releasing a stopped poll therefore starts nothing.
    poll.setDriven(true);
    poll.setDriven(false);
    EXPECT_EQ(poll.getIntervalMs(), 0);
    // Started while driven, it waits for the driver to let go.
    poll.setDriven(true);
    poll.start();
    EXPECT_EQ(poll.getIntervalMs(), 0);
    poll.setDriven(false);
    // The start made while driven was remembered and takes effect on release, at the fast
    // interval.
    EXPECT_EQ(poll.getIntervalMs(), Poll::kFastMs);
}

TEST(AdapterPrograms, WithoutPresetsThereIsOneUnnamedProgram)
{
    Fixture f;
    EXPECT_EQ(f.processor.getPresetList(), nullptr);
    // One and not zero, because some hosts cope badly with a plug-in that reports no programs.
    EXPECT_EQ(f.processor.getNumPrograms(), 1);
    EXPECT_EQ(f.processor.getProgramName(0), "");
    f.processor.setCurrentProgram(2);
    EXPECT_EQ(f.processor.getCurrentProgram(), 0) << "without a preset list nothing happens at all";
}

TEST(AdapterPrograms, NamedPresetsBecomePrograms)
{
    const json presets = json::parse(R"([
        {"name": "First", "preset": {"A": {"value": 1}}},
        {"name": "Second", "preset": {"A": {"value": 0}}}])");
    Fixture f({{"A"}}, presets);
    ASSERT_NE(f.processor.getPresetList(), nullptr);
    // Program 0 stands in front of the two presets, so the first preset in the list is program 1.
    EXPECT_EQ(f.processor.getNumPrograms(), 3);
    EXPECT_EQ(f.processor.getProgramName(0), "inital");
    EXPECT_EQ(f.processor.getProgramName(1), "First");
    EXPECT_EQ(f.processor.getProgramName(2), "Second");
    // Valid programs are 0 to 2; an index just past either end gives an empty name instead of
    // failing.
    EXPECT_EQ(f.processor.getProgramName(3), "");
    EXPECT_EQ(f.processor.getProgramName(-1), "");

    f.processor.setCurrentProgram(3);
    EXPECT_EQ(f.processor.getCurrentProgram(), 3) << "out of range: current program only";
    f.processor.setCurrentProgram(1);
    EXPECT_EQ(f.processor.getCurrentProgram(), 1);
    f.processor.setCurrentProgram(0);
    EXPECT_EQ(f.processor.getCurrentProgram(), 0);
}

TEST(AdapterPrograms, ShapesOfThePresetsValue)
{
    struct Case
    {
        const char* presets;
        // A list with no entries (0) is kept apart from no list at all (-1), because the adapter
        // treats the two differently.
        int programs; // -1: no preset list
        bool error;
    };
    // Empty containers and null give no list, while [5] gives an empty one because its only entry
    // is not an object and is skipped. An object is read through its member values, so the keys a
    // and b do not matter. An object entry without a name, or with a preset that is no object,
    // gives up the whole list.
    const Case cases[] = {{"{}", -1, false},
                          {"[]", -1, false},
                          {"null", -1, false},
                          {"[5]", 0, false},
                          {R"({"a": {"name": "x", "preset": {}}, "b": 3})", 1, false},
                          {R"({"name": "single", "preset": {}})", -1, true}, // member values: "single", then {} without a name
                          {R"([{"preset": {}}])", -1, true},
                          {R"([{"name": "x", "preset": 4}])", -1, true}};
    for (const auto& c : cases) {
        // The presets are read in the adapter's constructor, so capturing has to begin before the
        // fixture is built.
        testing::internal::CaptureStderr();
        Fixture f({{"A"}}, json::parse(c.presets));
        const auto err = testing::internal::GetCapturedStderr();
        if (c.programs < 0)
            EXPECT_EQ(f.processor.getPresetList(), nullptr) << c.presets;
        else
            EXPECT_TRUE(f.processor.getPresetList() != nullptr
                        && f.processor.getPresetList()->size() == std::size_t(c.programs))
                << c.presets;
        // Searching backwards from position 0 can only match at the start, so this tests for the
        // prefix. Comparing it with the flag also fails a case that prints the message without
        // expecting it.
        EXPECT_EQ(err.rfind("exception reading presets json ", 0) == 0, c.error) << c.presets << ": " << err;
    }
}

TEST(AdapterState, SavedStateIsPresetJsonWithATerminatingZero)
{
    Fixture f({{"A", 0, 10, 3}});
    juce::MemoryBlock block;
    f.processor.getStateInformation(block);
    // There must be more than the terminating zero; this also keeps the size - 1 below from
    // wrapping round on an empty block.
    ASSERT_GT(block.getSize(), 1u);
    const auto* bytes = static_cast<const char*>(block.getData());
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    const std::string text(bytes, block.getSize() - 1);
    // A zero inside the text would cut it short for a reader that stops at the first one.
    EXPECT_EQ(text.find('\0'), std::string::npos);
    EXPECT_TRUE(json::accept(text));
}

TEST(AdapterState, ABrokenStateLeavesThePatchAsItWas)
{
    auto plugin = [] {
        // The override lasts only for the lambda, long enough for the plug-in to be built as for
        // an unknown host.
        const OV::ScopedHostOverride host({OV::HostKind::unknown, "Unknown"});
        return OV::instantiateAsAudioUnit();
    }();
    auto* volume = plugin->getParameters()[5];
    volume->setValueNotifyingHost(0.75f);
    juce::MemoryBlock before;
    plugin->getStateInformation(before);

    // The length is given for the bytes with a zero in them, since a plain literal would end
    // there.
    const std::vector<std::string> broken = {"", "{", "not json", std::string("\xff\xfe\x00", 3), "[1,2", "{\"a\":"};
    for (const auto& bytes : broken) {
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(plugin->setStateInformation(bytes.data(), static_cast<int>(bytes.size())));
        // The text is thrown away: a broken state may print a complaint, and its wording is not
        // tested here.
        testing::internal::GetCapturedStderr();
        juce::MemoryBlock after;
        plugin->getStateInformation(after);
        // The whole saved state is compared byte for byte, so a change to any saved value would
        // fail, not just one to the volume.
        EXPECT_EQ(after, before);
    }
}

TEST(AdapterState, RestoringReachesTheHostParametersBeforeReturning)
{
    // The adapter's own state format, on the real patch.
    auto makeAdapter = [] {
        PRT::BinaryDataImpl data;
        // A copy, because the adjustment works in place and the global description is shared by
        // every later instance.
        json description = PRT::patcher_description;
        OV::adjustDescription(description, OV::HostKind::unknown);
        return std::make_unique<PRT::JuceAudioProcessor>(description, json::object(), data, nullptr);
    };
    auto first = makeAdapter();
    first->prepareToPlay(48000, 512);
    first->getParameters()[5]->setValueNotifyingHost(0.75f); // Volume 9 dB
    juce::AudioBuffer<float> buffer(32, 512);
    juce::MidiBuffer midi;
    first->processBlock(buffer, midi);
    juce::MemoryBlock saved;
    first->getStateInformation(saved);

    auto second = makeAdapter();
    second->prepareToPlay(48000, 512);
    // Attached just before the restore, so every value it collects comes from setStateInformation.
    ParameterWatch watch(*second->getParameters()[5]);
    second->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    // No block is processed and no delivery is called after the restore, so the new value must
    // have arrived within that call.
    EXPECT_FLOAT_EQ(second->getParameters()[5]->getValue(), 0.75f);
    EXPECT_FALSE(watch.values.empty()) << "the host was told while the preset was applied";
}
