/*
 * Runs a patch as an audio plugin: construction installs the patcher, derives buses and host
 * parameters from the description and the core, reads presets and embedded audio files, and only
 * then starts the file thread and the event poll. An audio block goes through preProcess(), the
 * core's process() and appendRuntimeMidi(), which share the block's start time in milliseconds.
 * Changes inside the patch come back as events, announced on the audio thread and drained later;
 * parameterMap links them to host parameters, and the startup and preset flags decide whether the
 * host is told. Programs and saved state are both presets handed to the core.
 */
#include "PRT_JuceAudioProcessor.h"

#include "PRT_PresetJson.h"

#include <cmath>
#include <iostream>
#include <map>

namespace PRT
{
namespace
{
// Returns the core so that the call fits into the constructor's initialiser list: the patcher has
// to be in place before the buses are worked out, since their fallback asks the core for its
// channel counts. An empty factory selects the top-level patcher.
CoreObject& installPatcher(CoreObject& core, const JuceAudioProcessor::PatcherFactory& makePatcher)
{
    core.getEngine().setPatcher(makePatcher ? makePatcher() : createTopLevelPatcher());
    return core;
}

} // namespace

// Makes one bus per distinct name, with as many channels as signal entries carry that name. Three
// signal entries with the buses "Main", "Side" and "Main" give Main with two channels, then Side
// with one. Returns false only when ios is not an array; an empty array succeeds and adds nothing.
// A value of the wrong type, such as a "type" that is no string, throws and is caught by the
// caller.
bool JuceAudioProcessor::addBusesFromIOs(bool isInput, const std::string& defaultName, const json& ios,
                                         BusesProperties& result)
{
    if (!ios.is_array())
        return false;
    std::map<std::string, int> channels;
    // The map sorts by name, so the order of first appearance, which becomes the bus order, is
    // kept separately.
    std::vector<std::string> order;
    const nlohmann::json copy = ios;
    for (const auto& io : copy) {
        if (!io.is_object() || !io.contains("index") || !io.contains("tag") || !io.contains("type"))
            continue;
        if (io.at("type").get<std::string>() != "signal")
            continue;
        std::string name = defaultName;
        const auto meta = io.find("meta");
        if (meta != io.end() && meta->is_object()) {
            const auto bus = meta->find("bus");
            if (bus != meta->end() && bus->is_string())
                name = bus->get<std::string>();
        }
        const auto found = channels.find(name);
        if (found != channels.end()) {
            ++found->second;
        } else {
            channels.emplace(name, 1);
            order.push_back(name);
        }
    }
    for (const auto& name : order)
        result.addBus(isInput, juce::String::fromUTF8(name.c_str()),
                      juce::AudioChannelSet::canonicalChannelSet(channels[name]), true);
    return true;
}

// Prefers the buses named in the description and takes them only when both inlets and outlets are
// arrays. Otherwise the core's channel counts give at most one input and one output bus.
juce::AudioProcessor::BusesProperties JuceAudioProcessor::makeBusesPropertiesForPRTObject(CoreObject& core,
                                                                                         const json& description)
{
    BusesProperties result;
    try {
        if (description.is_object() && description.contains("inlets")
            && addBusesFromIOs(true, "Input", description.at("inlets"), result) && description.contains("outlets")
            && addBusesFromIOs(false, "Output", description.at("outlets"), result))
            return result;
    } catch (const std::exception&) {
        std::cerr << "exception processing inlet json" << std::endl;
    }
    // Starts afresh, because the input buses may already have been added when the outlets turned
    // out to be missing or malformed.
    result = BusesProperties();
    const auto inputs = static_cast<int>(core.getNumInputChannels());
    const auto outputs = static_cast<int>(core.getNumOutputChannels());
    if (inputs > 0)
        result.addBus(true, "Input", juce::AudioChannelSet::canonicalChannelSet(inputs), true);
    if (outputs > 0)
        result.addBus(false, "Output", juce::AudioChannelSet::canonicalChannelSet(outputs), true);
    return result;
}

JuceAudioProcessor::JuceAudioProcessor(const json& description, const json& presets, const BinaryData& data,
                                       JuceAudioParameterFactory* factory)
    : JuceAudioProcessor(description, presets, data, factory, PatcherFactory())
{
}

// The core must exist before the AudioProcessor base is built, because the bus layout passed to
// that base is computed from it. The file loader reaches the engine only through the two
// callbacks, which capture this processor.
JuceAudioProcessor::JuceAudioProcessor(const json& description, const json& presets, const BinaryData& data,
                                       JuceAudioParameterFactory* factory, const PatcherFactory& makePatcher)
    : CoreObjectHolder(this),
      juce::AudioProcessor(makeBusesPropertiesForPRTObject(installPatcher(_coreObject, makePatcher), description)),
      midiInput(256), midiOutput(256),
      fileLoader(FileLoader::Target{
          [this](const std::string& name) { return _coreObject.getEngine().getExternalDataRef(name); },
          [this](ExternalDataEvent request) { _coreObject.getEngine().queueExternalDataEvent(std::move(request)); }})
{
    // A factory passed in is only borrowed for the duration of the constructor; without one, a
    // temporary factory is made from the description and freed at the end.
    std::unique_ptr<JuceAudioParameterFactory> ownFactory;
    if (factory == nullptr) {
        ownFactory = std::make_unique<JuceAudioParameterFactory>(description);
        factory = ownFactory.get();
    }
    createHostParameters(description, *factory);
    // Taken before any program or host state can be applied, so that program 0 can bring back the
    // patch's starting values.
    initialPreset = _coreObject.getPresetSync();
    readPresets(presets);
    // Runs on the constructing thread while the file thread is not yet started, so the two do not
    // use the loader at the same time here.
    loadExternalDataRefs(description, data);
    fileThread.startThread(juce::Thread::Priority::normal);
    eventPoll.start();
}

// Event delivery stops first, so that no handler runs while the members it uses are being
// destroyed. The file thread is stopped in the body because it works on the loader, a member. A
// false result is only logged, since stopWorkerThread() is declared to wait for a busy worker in
// any case.
JuceAudioProcessor::~JuceAudioProcessor()
{
    stopEventDelivery();
    if (!stopWorkerThread(fileThread, kFileThreadStopTimeoutMs))
        std::cerr << "file loading thread was busy at shut-down" << std::endl;
}

// Goes through the engine's parameters in order and creates a host parameter for each visible one
// the factory accepts. Host indices have no gaps: if parameter 1 of 0, 1 and 2 is hidden,
// parameterMap holds 0 to 0 and 2 to 1.
void JuceAudioProcessor::createHostParameters(const json& description, JuceAudioParameterFactory& factory)
{
    json parameters;
    if (description.is_object()) {
        const auto found = description.find("parameters");
        if (found != description.end() && found->is_array())
            parameters = *found;
    }

    std::int32_t hostIndex = 0;
    const ParameterIndex count = _coreObject.getEngine().getNumParameters();
    for (ParameterIndex i = 0; i < count; ++i) {
        ParameterInfo info;
        _coreObject.getParameterInfo(i, &info);
        if (!info.visible)
            continue;

        const json meta = factory.getMeta(i);
        int versionHint = 1;
        if (meta.is_object()) {
            const auto hint = meta.find("versionhint");
            std::int32_t value = 0;
            if (hint != meta.end() && readInt32(*hint, value))
                versionHint = value;
        }

        auto parameter = factory.create(_coreObject, i, info, versionHint, meta);
        if (parameter == nullptr)
            continue;
        // The framework numbers parameters in the order they are added, so hostIndex may advance
        // only together with addParameter(), which takes ownership. Otherwise
        // handleParameterEvent() would reach the wrong parameter.
        parameterMap.emplace(i, hostIndex);
        addParameter(parameter.release());
        ++hostIndex;

        // Only an explicit "notify": false keeps a parameter out of notifySet. The flag is read
        // from the entry at array position i, whereas getMeta() goes by the entry's "index" value;
        // the two agree when the description lists its parameters in index order.
        bool notify = true;
        if (parameters.is_array() && parameters.size() > i) {
            const auto& entry = parameters[i];
            if (entry.is_object()) {
                const auto meta2 = entry.find("meta");
                if (meta2 != entry.end() && meta2->is_object()) {
                    const auto flag = meta2->find("notify");
                    if (flag != meta2->end() && flag->is_boolean() && !flag->get<bool>())
                        notify = false;
                }
            }
        }
        if (notify)
            notifySet.insert(i);
    }
}

// All or nothing: the list is built aside and stored only when every entry has been converted, so
// one entry without a name or with a preset that is no object leaves presetList as it was.
// Elements that are not objects are skipped. With empty input no list is made, and
// setCurrentProgram() then does nothing.
void JuceAudioProcessor::readPresets(const json& presets)
{
    if (presets.is_null() || (presets.is_object() && presets.empty()) || (presets.is_array() && presets.empty()))
        return;
    try {
        json copy = json::parse(presets.dump());
        auto list = std::make_unique<PresetList>();
        auto addEntry = [&list](json& element) {
            if (!element.is_object())
                return;
            auto entry = std::make_shared<NamedPresetEntry>();
            entry->name = element.at("name").get<std::string>();
            json& preset = element.at("preset");
            if (!preset.is_object())
                throw std::invalid_argument("preset of \"" + entry->name + "\" is not an object");
            entry->preset = std::make_shared<PatcherState>();
            convertJSONObjToPreset(preset, *entry->preset);
            list->push_back(std::move(entry));
        };
        // Iterating a JSON object visits its values, so entries may be stored in an array or under
        // keys.
        if (copy.is_structured())
            for (auto& element : copy)
                addEntry(element);
        else
            addEntry(copy);
        presetList = std::move(list);
    } catch (const std::exception& e) {
        std::cerr << "exception reading presets json " << e.what() << std::endl;
    }
}

// Loads the audio files embedded in the binary data. References whose file is absent or empty are
// skipped; an exception ends the loop but keeps what was loaded before it.
void JuceAudioProcessor::loadExternalDataRefs(const json& description, const BinaryData& data)
{
    try {
        if (!description.is_object())
            return;
        const auto refs = description.find("externalDataRefs");
        if (refs == description.end() || !refs->is_array())
            return;
        for (const auto& ref : *refs) {
            if (!ref.is_object() || !ref.contains("file") || !ref.contains("id"))
                continue;
            const auto file = ref.at("file").get<std::string>();
            const auto id = ref.at("id").get<std::string>();
            BinaryDataEntry entry;
            if (!data.get(file.c_str(), entry) || entry.size == 0)
                continue;

            // The stream reads the embedded bytes in place without copying them, so they must stay
            // valid as long as the reader is used.
            auto stream = std::make_unique<juce::MemoryInputStream>(entry.data, static_cast<size_t>(entry.size), false);
            std::unique_ptr<juce::AudioFormatReader> reader;
            auto& formats = fileLoader.getFormatManager();
            for (int f = 0; f < formats.getNumKnownFormats() && reader == nullptr; ++f) {
                // With false the format leaves the stream to us when it cannot open it, so the
                // next format can try the same one. A failed attempt may have consumed bytes,
                // hence the rewind below. On success the reader deletes the stream, and keeping
                // our pointer as well would free it twice.
                reader.reset(formats.getKnownFormat(f)->createReaderFor(stream.get(), false));
                if (reader != nullptr)
                    stream.release(); // the reader owns it now
                else
                    stream->setPosition(0);
            }
            loadDataRef(juce::String::fromUTF8(id.c_str()), juce::String::fromUTF8(file.c_str()), std::move(reader));
        }
    } catch (const std::exception& e) {
        std::cerr << "exception reading/loading externalDataRefs" << e.what() << std::endl;
    }
}

void JuceAudioProcessor::loadDataRef(juce::String id, juce::String fileName,
                                     std::unique_ptr<juce::AudioFormatReader> reader)
{
    fileLoader.loadDataRef(std::move(id), std::move(fileName), std::move(reader));
}

// The exit flag is tested only between passes, so a pass that has begun is completed. A request
// made during the pause waits up to 500 ms unless the thread is notified.
void JuceAudioProcessor::FileThread::run()
{
    while (!threadShouldExit()) {
        loader.runPass();
        wait(500);
    }
}

// ---------------------------------------------------------------------------------------------
// Runtime events

void JuceAudioProcessor::eventsAvailable()
{
    // Audio thread: no lock, no message post; the poll picks it up.
    eventPoll.announce();
}

void JuceAudioProcessor::handlePendingEvents()
{
    if (auto* parameterInterface = getParameterInterface())
        parameterInterface->drainEvents();
}

// Carries a value change of the patch to its host parameter, converted from the real to the
// normalised value. Parameters without a host counterpart are ignored.
void JuceAudioProcessor::handleParameterEvent(const ParameterEvent& event)
{
    const auto mapped = parameterMap.find(event.index);
    if (mapped == parameterMap.end())
        return;
    const auto normalised = static_cast<float>(getParameterInterface()->convertToNormalizedParameterValue(event.index, event.value));
    auto* parameter = getParameters()[mapped->second];
    if (parameter == nullptr)
        return;
    // During startup the value is set without telling the host, so initial values do not look like
    // user edits.
    if (inStartup) {
        parameter->setValue(normalised);
        return;
    }
    // While a preset is applied, even parameters outside notifySet are reported, because the host
    // would otherwise go on showing the values from before the preset.
    if (!applyingPreset && notifySet.count(event.index) == 0)
        return;
    // The gesture calls must stay paired around the change, so that the host sees one finished
    // edit. setValueNotifyingHost() also calls setValue(), which sends nothing to the core when
    // the core already holds this value.
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost(normalised);
    parameter->endChangeGesture();
}

// A number message with the latency tag sets the delay reported to the host, in whole samples;
// 64.9 is cut to 64. Other messages are ignored.
void JuceAudioProcessor::handleMessageEvent(const MessageEvent& event)
{
    if (event.type == MessageEvent::Number && event.tag == kLatencyTag)
        setLatencySamples(static_cast<int>(event.numValue));
}

// Keeps applyingPreset true between the begin and end events; other preset events leave it alone.
// handleParameterEvent() depends on these events arriving in order with the parameter changes.
void JuceAudioProcessor::handlePresetEvent(const PresetEvent& event)
{
    if (event.type == PresetEvent::SettingBegin)
        applyingPreset = true;
    else if (event.type == PresetEvent::SettingEnd)
        applyingPreset = false;
}

void JuceAudioProcessor::handleStartupEvent(const StartupEvent& event)
{
    inStartup = event.type == StartupEvent::Begin;
}

int JuceAudioProcessor::getHostParameterIndex(ParameterIndex index) const
{
    const auto found = parameterMap.find(index);
    return found == parameterMap.end() ? -1 : found->second;
}

// ---------------------------------------------------------------------------------------------
// Processing

void JuceAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // A negative block size is taken as zero before the conversion to Index.
    _coreObject.prepareToProcess(sampleRate, static_cast<Index>(std::max(samplesPerBlock, 0)), false);
}

// Turns sample offsets into absolute times: at 44100 Hz, offset 441 lies 10 ms after now. An event
// holds at most three bytes, so a longer message is split into pieces with the same time; seven
// bytes become events of 3, 3 and 1.
void JuceAudioProcessor::appendHostMidi(const juce::MidiBuffer& host, EventList<MidiEvent>& events,
                                        MillisecondTime now, double msPerSample)
{
    for (const auto metadata : host) {
        const MillisecondTime time = now + metadata.samplePosition * msPerSample;
        const auto* bytes = metadata.data;
        for (int offset = 0; offset < metadata.numBytes; offset += 3) {
            MidiEvent event;
            event.time = time;
            event.port = 0;
            event.length = static_cast<Index>(std::min(3, metadata.numBytes - offset));
            for (Index b = 0; b < event.length; ++b)
                event.data[b] = bytes[offset + static_cast<int>(b)];
            events.addEvent(event);
        }
    }
}

void JuceAudioProcessor::appendRuntimeMidi(const EventList<MidiEvent>& events, juce::MidiBuffer& host,
                                           MillisecondTime blockStart, double sampleRate)
{
    for (const auto& event : events) {
        // The way back from milliseconds to a sample offset, where adding 0.5 before the cut
        // rounds to the nearest sample: 10 ms at 44100 Hz gives 441.5 and so 441. With a rate of 0
        // the result is offset 0.
        const auto position = static_cast<int>((event.time - blockStart) * sampleRate / 1000.0 + 0.5);
        const auto length = static_cast<int>(std::min<Index>(event.length, 3));
        if (length > 0)
            host.addEvent(event.data, length, position);
    }
}

// Prepares a block before the core processes it: sends the host's transport changes as events
// stamped with the block start, and moves the host's MIDI into midiInput. Returns that start time
// and fills in the sample rate, both of which appendRuntimeMidi() needs afterwards.
MillisecondTime JuceAudioProcessor::preProcess(juce::MidiBuffer& midi, double& sampleRate)
{
    const MillisecondTime now = _coreObject.getCurrentTime();

    // Only differences from the last value sent become events, and the remembered values carry
    // over from block to block. Written as a negated equality, so a NaN on either side counts as a
    // change.
    auto differs = [](double remembered, double reported) { return !(remembered == reported); };
    if (auto* playHead = getPlayHead()) {
        if (const auto position = playHead->getPosition()) {
            if (const auto bpm = position->getBpm(); bpm && differs(lastTempo, *bpm)) {
                lastTempo = *bpm;
                _coreObject.scheduleEvent(TempoEvent{now, *bpm});
            }
            if (const auto signature = position->getTimeSignature();
                signature && (signature->numerator != lastTimeSignatureNumerator
                              || signature->denominator != lastTimeSignatureDenominator)) {
                lastTimeSignatureNumerator = signature->numerator;
                lastTimeSignatureDenominator = signature->denominator;
                _coreObject.scheduleEvent(TimeSignatureEvent{now, signature->numerator, signature->denominator});
            }
            if (const auto ppq = position->getPpqPosition(); ppq && differs(lastBeatTime, *ppq)) {
                lastBeatTime = *ppq;
                _coreObject.scheduleEvent(BeatTimeEvent{now, *ppq});
            }
            if (const bool playing = position->getIsPlaying(); playing != lastPlaying) {
                lastPlaying = playing;
                _coreObject.scheduleEvent(TransportEvent{now, playing ? RUNNING : STOPPED});
            }
        }
    }

    sampleRate = _coreObject.getEngine().getPatcher()->getSampleRate();
    // Before the first preparation the patch has no rate; its MIDI then lands at the block start.
    const double msPerSample = sampleRate > 0 ? 1000.0 / sampleRate : 0.0;
    midiInput.clear();
    appendHostMidi(midi, midiInput, now, msPerSample);
    // The same buffer carries the patch's MIDI back to the host, so the host's input must not
    // remain in it.
    midi.clear();
    return now;
}

// Shared by both sample types. The start time is fetched before process() runs, because the output
// events are placed relative to it.
template <typename Sample>
void JuceAudioProcessor::processBlockOf(juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi)
{
    double sampleRate = 0;
    const MillisecondTime blockStart = preProcess(midi, sampleRate);
    const auto channels = static_cast<Index>(buffer.getNumChannels());
    const auto frames = static_cast<Index>(buffer.getNumSamples());
    // Works in place: input and output are the same channels of the host's buffer, so the patch
    // must cope with reading and writing the same memory.
    _coreObject.process(buffer.getArrayOfReadPointers(), channels, buffer.getArrayOfWritePointers(), channels, frames,
                        &midiInput, &midiOutput);
    appendRuntimeMidi(midiOutput, midi, blockStart, sampleRate);
    // Emptied after the copy, so that the next block does not send these events again.
    midiOutput.clear();
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    processBlockOf(buffer, midi);
}

void JuceAudioProcessor::processBlock(juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processBlockOf(buffer, midi);
}

juce::AudioProcessorEditor* JuceAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor.
    return new juce::GenericAudioProcessorEditor(*this);
}

bool JuceAudioProcessor::acceptsMidi() const
{
    return _coreObject.getNumMidiInputPorts() != 0;
}

bool JuceAudioProcessor::producesMidi() const
{
    return _coreObject.getNumMidiOutputPorts() != 0;
}

// ---------------------------------------------------------------------------------------------
// Programs and state

int JuceAudioProcessor::getNumPrograms()
{
    // Program 0 is the patch's initial state, so three presets make four programs. Without a list
    // there is still one.
    return presetList == nullptr ? 1 : static_cast<int>(presetList->size()) + 1;
}

// Program 0 restores the initial preset and program n the list entry n - 1. An index outside the
// list changes no patch value.
void JuceAudioProcessor::setCurrentProgram(int program)
{
    if (presetList == nullptr)
        return;
    currentProgram = program;
    auto state = std::make_unique<PatcherState>();
    if (program == 0) {
        if (initialPreset == nullptr)
            return;
        // The core takes ownership of the state it is given, so it gets a copy and the stored
        // preset can be selected again.
        copyPreset(*initialPreset, *state);
    } else {
        if (program < 0 || static_cast<std::size_t>(program - 1) >= presetList->size())
            return;
        const auto& entry = (*presetList)[static_cast<std::size_t>(program - 1)];
        if (entry->preset == nullptr)
            return;
        copyPreset(*entry->preset, *state);
    }
    _coreObject.setPresetSync(std::move(state));
}

// Uses the same numbering as setCurrentProgram(). Preset names come from JSON and are read as
// UTF-8, unlike the Latin-1 texts of the patch. An index out of range gives an empty name.
const juce::String JuceAudioProcessor::getProgramName(int index)
{
    if (presetList == nullptr || index < 0)
        return {};
    if (index == 0)
        return "inital";
    if (static_cast<std::size_t>(index - 1) < presetList->size())
        return juce::String::fromUTF8((*presetList)[static_cast<std::size_t>(index - 1)]->name.c_str());
    return {};
}

// The state is the current preset as JSON text, or "null" when the core has none; "null" then
// takes five bytes with its zero.
void JuceAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    const auto preset = _coreObject.getPresetSync();
    const std::string text = preset != nullptr ? convertPresetToJSONObj(*preset).dump() : std::string("null");
    destination.replaceAll(text.c_str(), text.size() + 1); // with the terminating zero
}

// Reads back the text written by getStateInformation(). The core is touched only after parsing and
// conversion have both succeeded.
void JuceAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    try {
        const auto text = juce::String::createStringFromData(data, sizeInBytes).toStdString();
        auto document = json::parse(text);
        auto state = std::make_unique<PatcherState>();
        convertJSONObjToPreset(document, *state);
        _coreObject.setPresetSync(std::move(state));
    } catch (const std::exception& e) {
        // The host's call must return; the patch keeps its state.
        std::cerr << "cannot restore the patch state: " << e.what() << std::endl;
        return;
    }
    // Handles the events already waiting before the call returns, instead of leaving them to the
    // next poll.
    if (auto* parameterInterface = getParameterInterface())
        parameterInterface->drainEvents();
}
} // namespace PRT
