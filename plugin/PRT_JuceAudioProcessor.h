#pragma once

#include <atomic>

// The adapter between JUCE's audio processor and the patch runtime: it owns the runtime's core
// object with the installed patch, derives the host buses and host parameters from the patch
// description, turns the runtime's outgoing events into host notifications, processes blocks with
// their MIDI and transport, offers the patch's presets as programs and saves the patch state.

#include "PRT_CoreObject.h"
#include "PRT_EventPoll.h"
#include "PRT_FileLoader.h"
#include "PRT_JuceAudioParameterFactory.h"
#include "PRT_PatcherState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace PRT
{
struct NamedPresetEntry
{
    std::string name;
    PresetPtr preset;
};
using PresetList = std::vector<std::shared_ptr<NamedPresetEntry>>;

// Holds the adapter's core object; a base so that the core exists before the framework processor
// is built from the patch's buses.
class CoreObjectHolder
{
public:
    explicit CoreObjectHolder(EventHandler* handler) : _coreObject(handler) {}
    CoreObject& getCoreObject() noexcept { return _coreObject; }
    const CoreObject& getCoreObject() const noexcept { return _coreObject; }

protected:
    CoreObject _coreObject;
};

// The generated top-level patch of this plug-in.
UniquePtr<PatcherInterface> createTopLevelPatcher();

class JuceAudioProcessor : public EventHandler,
                           public CoreObjectHolder,
                           public juce::AudioProcessor
{
public:
    using json = nlohmann::json;
    using PatcherFactory = std::function<UniquePtr<PatcherInterface>()>;

    // Number message tag through which the patch reports its latency.
    static constexpr MessageTag kLatencyTag = 4042024092u; // 0xF0EC649C
    static constexpr int kFileThreadStopTimeoutMs = 200;

    // `factory` may be null: the adapter then uses a plain factory of its own.
    JuceAudioProcessor(const json& patcherDescription, const json& presets, const BinaryData& data,
                       JuceAudioParameterFactory* factory);
    // The same with another patch than the generated one (tests).
    JuceAudioProcessor(const json& patcherDescription, const json& presets, const BinaryData& data,
                       JuceAudioParameterFactory* factory, const PatcherFactory& makePatcher);
    ~JuceAudioProcessor() override;

    static juce::AudioProcessor::BusesProperties makeBusesPropertiesForPRTObject(CoreObject& core,
                                                                                 const json& patcherDescription);

    // --- runtime events (EventHandler) ---
    void eventsAvailable() override;
    void handleParameterEvent(const ParameterEvent& event) override;
    void handleMessageEvent(const MessageEvent& event) override;
    void handlePresetEvent(const PresetEvent& event) override;
    void handleStartupEvent(const StartupEvent& event) override;

    // --- framework processor ---
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    bool isBusesLayoutSupported(const BusesLayout&) const override { return true; }
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi) override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    const juce::String getName() const override { return "Brellum ZODOROD"; }
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override { return false; }
    bool silenceInProducesSilenceOut() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram(int program) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // Message thread: delivers the runtime's events if the audio thread announced some. The event
    // poll's timer calls it; an offline host may also call it between blocks.
    void deliverPendingEvents() { eventPoll.poll(); }
    bool hasPendingEvents() const noexcept { return eventPoll.isPending(); }
    const EventPoll& getEventPoll() const noexcept { return eventPoll; }
    // An open editor may drive the delivery from its display refresh (see EventPoll::setDriven).
    void setEventDeliveryDriven(bool driven) { eventPoll.setDriven(driven); }

    // --- data references ---
    void loadDataRef(juce::String id, juce::String fileName, std::unique_ptr<juce::AudioFormatReader> reader);
    void requestDataRefLoad(const juce::String& id, const juce::String& path) { fileLoader.requestLoad(id, path); }
    void setDataRefListener(juce::MessageListener* listener) { fileLoader.setDataRefListener(listener); }
    FileLoader& getFileLoader() noexcept { return fileLoader; }

    // --- what the host sees of the patch ---
    // Host parameter index of a patch parameter, -1 when it has none.
    int getHostParameterIndex(ParameterIndex index) const;
    bool isNotified(ParameterIndex index) const { return notifySet.count(index) != 0; }
    const PresetList* getPresetList() const noexcept { return presetList.get(); }
    PresetPtr getInitialPreset() const { return initialPreset; }

    // MIDI between the host's buffer and the runtime's lists. Host bytes are cut into events of
    // at most 3 bytes at now + position × ms per sample; runtime events go back to the nearest
    // sample.
    static void appendHostMidi(const juce::MidiBuffer& host, EventList<MidiEvent>& events, MillisecondTime now,
                               double msPerSample);
    static void appendRuntimeMidi(const EventList<MidiEvent>& events, juce::MidiBuffer& host, MillisecondTime blockStart,
                                  double sampleRate);

protected:
    // Message thread: the announced events are delivered here (drains the parameter interface).
    virtual void handlePendingEvents();
    // Stops the timer; a derived processor calls it first in its destructor, so no delivery
    // reaches a half-destroyed object.
    void stopEventDelivery() { eventPoll.stop(); }

    // Schedules the transport changes the host reports and converts the block's MIDI; returns the
    // block start time. Sets `sampleRate` to the patch's rate.
    MillisecondTime preProcess(juce::MidiBuffer& midi, double& sampleRate);

    EventList<MidiEvent> midiInput;
    EventList<MidiEvent> midiOutput;
    std::unique_ptr<PresetList> presetList;
    PresetPtr initialPreset;
    std::int32_t currentProgram = 0;
    bool inStartup = false;
    bool applyingPreset = false;
    std::unordered_map<std::uint64_t, std::int32_t> parameterMap;
    std::set<std::uint64_t> notifySet;
    double lastTempo = -1.0;
    std::int32_t lastTimeSignatureNumerator = 0;
    std::int32_t lastTimeSignatureDenominator = 0;
    double lastBeatTime = -1.0;
    bool lastPlaying = false;
    FileLoader fileLoader;

private:
    // The worker "fileLoadAndDealloc": performs load requests and frees returned sample memory.
    // An object of its own rather than a base of the processor: it starts inside this
    // constructor, and a thread entering a virtual of the processor would race with the
    // constructors of derived processors rewriting the object's dispatch table.
    class FileThread final : public juce::Thread
    {
    public:
        explicit FileThread(FileLoader& l) : juce::Thread("fileLoadAndDealloc"), loader(l) {}
        void run() override;

    private:
        FileLoader& loader;
    };
    FileThread fileThread{fileLoader};

    // The audio thread announces events by raising its flag; its timer delivers them here.
    EventPoll eventPoll{[this] { handlePendingEvents(); }};

    // One array of "inlets" or "outlets": a bus per distinct "meta"."bus" name (the default name
    // when there is none), in order of first appearance, one channel per "signal" entry.
    static bool addBusesFromIOs(bool isInput, const std::string& defaultName, const json& ios,
                                BusesProperties& result);
    void createHostParameters(const json& patcherDescription, JuceAudioParameterFactory& factory);
    void readPresets(const json& presets);
    void loadExternalDataRefs(const json& patcherDescription, const BinaryData& data);

    template <typename Sample>
    void processBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi);
};
} // namespace PRT
