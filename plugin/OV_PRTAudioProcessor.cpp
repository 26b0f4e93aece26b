/*
 * Connects the host's processor calls to the patch core, the records the page reads and the saved
 * state. Construction lets the base make the host parameters, copies the filled factory, then
 * applies the default preset and sends the usage report. A layout, whether from the page or from a
 * saved state, must pass checkStateChange before it is stored and handed to onStateChange. Host
 * program numbers sit one below the adapter's, and a lone visible program is served from
 * defaultPreset instead. Standard exceptions during saving, restoring, editor creation and
 * start-up extras are caught and reported, so those calls still return.
 */
#include "OV_PRTAudioProcessor.h"
#include "OV_PageState.h"

#include "PRT_PresetJson.h"

#include <cstdio>
#include <iostream>
#include <limits>
#include <type_traits>
#include <variant>

namespace OV
{
namespace
{
// The number a state entry holds, when it holds one.
std::optional<double> numberOf(const PRT::ValueHolder& holder)
{
    // The visitor is compiled once for each type the holder can store, and if constexpr drops the
    // conversion for types that have none to double. A stored true gives 1.0, an integer 3 gives
    // 3.0, and text or a sub-state gives no number.
    return std::visit(
        [](const auto& v) -> std::optional<double> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>)
                return v ? 1.0 : 0.0;
            else if constexpr (std::is_arithmetic_v<T>)
                return static_cast<double>(v);
            else
                return std::nullopt;
        },
        holder.storage());
}

std::string compactPresetText(const PRT::PatcherState& preset)
{
    // Patch texts are byte strings; anything that is not UTF-8 is replaced rather than failing
    // the save.
    return PRT::convertPresetToJSONObj(preset).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
} // namespace

juce::var PRTAudioProcessor::TrackData::toJSON() const
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once, so the object is released even
    // if a later step throws.
    juce::var result(object);
    object->setProperty("name", name);
    object->setProperty("numOutputChannels", numOutputChannels.load(std::memory_order_relaxed));
    object->setProperty("numInputChannels", numInputChannels.load(std::memory_order_relaxed));
    return result;
}

// Only the two page-facing values go out; the program record and updateCheckReply stay on this
// side.
juce::var PRTAudioProcessor::PluginData::toJSON() const
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    object->setProperty("state", state);
    object->setProperty("uiState", uiState);
    return result;
}

// The order of initialisation matters. The base runs first and fills the tables of factory, so the
// copy in parameterFactory is complete when applyDefaultProgram needs it. The log pointer is read
// from services before services is moved into backend, which holds because log is declared ahead
// of backend. Without a supplied log the result of GetLog() is used.
PRTAudioProcessor::PRTAudioProcessor(const json& description, const json& presets, const PRT::BinaryData& data,
                                     const GASettings& settings, PRTParameterFactory& factory,
                                     Backend::Services services, const PatcherFactory& makePatcher)
    : PRT::JuceAudioProcessor(description, presets, data, &factory, makePatcher), parameterFactory(factory),
      log(services.log != nullptr ? *services.log : GetLog()), backend(this, std::move(services))
{
    applyDefaultProgram(presets);
    sendUsageReport(settings);
}

PRTAudioProcessor::~PRTAudioProcessor() = default;

void PRTAudioProcessor::applyDefaultProgram(const json& presets)
{
    // front() on an empty array is undefined, so emptiness is tested before the first entry is
    // looked at.
    if (!presets.is_array() || presets.empty() || !presets.front().is_object())
        return;
    const auto preset = presets.front().find("preset");
    if (preset == presets.front().end())
        return;
    try {
        _coreObject.setPresetSync(PRT::convertJSONToPreset(preset->dump()));
        // The preset is read back from the core, so defaultPreset is what the core reports after
        // the change and not the parsed input.
        defaultPreset = _coreObject.getPresetSync();
        // Preserved parameters are left out of the program's values; a missing preset is recorded
        // as false.
        pluginData.program.values = defaultPreset != nullptr ? toJSON(*defaultPreset, false) : juce::var(false);
    } catch (const std::exception& e) {
        // The instance stays usable without a default program.
        defaultPreset.reset();
        log.write(std::string("Default program not applied: ") + e.what(), Msg::error);
        std::cerr << "default program not applied: " << e.what() << std::endl;
    }
}

void PRTAudioProcessor::sendUsageReport(const GASettings& settings)
{
    try {
        // The constructor has already moved the services into backend, so they must be read from
        // there.
        const auto& services = backend.getServices();
        backend.sendStat(settings.measurementId, settings.apiSecret,
                         makeUsageEventParams(services.product, services.host, services.platform));
    } catch (const std::exception& e) {
        // A report that cannot be sent is dropped; the instance never depends on it.
        std::cerr << "usage report not sent: " << e.what() << std::endl;
    }
}

// ---------------------------------------------------------------------------------------------
// Events, preparation, editor

void PRTAudioProcessor::handlePresetEvent(const PRT::PresetEvent& event)
{
    PRT::JuceAudioProcessor::handlePresetEvent(event);
}

// The minimum starts at the largest int and the maximum at 0, so the first measured block sets
// both: after one block of 512 samples each reads 512. The stores are relaxed and independent, so
// a concurrent reader can see some figures reset and others not yet.
void PRTAudioProcessor::resetStatistics() noexcept
{
    minBlockSamples.store(kStatisticsMinReset, std::memory_order_relaxed);
    maxBlockSamples.store(0, std::memory_order_relaxed);
    minBlockChannels.store(kStatisticsMinReset, std::memory_order_relaxed);
    maxBlockChannels.store(0, std::memory_order_relaxed);
    statisticsPeaks[0].store(kStatisticsPeakReset, std::memory_order_relaxed);
    statisticsPeaks[1].store(kStatisticsPeakReset, std::memory_order_relaxed);
}

void PRTAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    // With the log off this returns before the reset as well, so the statistics keep their earlier
    // figures.
    if (!log.isOn())
        return;
    char rate[64];
    // The rate is printed in kHz with six decimals, so 44100 becomes 44.100000.
    std::snprintf(rate, sizeof rate, "%f", sampleRate / 1000.0);
    log.write(std::string("Prepared for Fs = ") + rate + " kHz, N = " + std::to_string(samplesPerBlock), Msg::setup,
              trackData.name.toStdString());
    resetStatistics();
}

juce::AudioProcessorEditor* PRTAudioProcessor::createEditor()
{
    // The count goes up before the editor is built, so code running during its construction
    // already sees it counted.
    editorCount.fetch_add(1, std::memory_order_relaxed);
    log.write("Registered editor", Msg::info, trackData.name.toStdString());
    juce::AudioProcessorEditor* editor = nullptr;
    try {
        editor = createNewEditor();
    } catch (const std::exception& e) {
        log.write(std::string("Editor not created: ") + e.what(), Msg::error);
    }
    // Without an editor nothing will lower the count again.
    if (editor == nullptr)
        editorCount.fetch_sub(1, std::memory_order_relaxed);
    return editor;
}

void PRTAudioProcessor::editorClosed()
{
    // A plain decrement could take 0 to -1 when calls outnumber editors. The loop lowers the count
    // only while it is above 0; a failed exchange reloads count, and the test is made again on the
    // fresh value. At 0 nothing changes and nothing is logged.
    auto count = editorCount.load(std::memory_order_relaxed);
    while (count > 0) {
        if (editorCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
            log.write("Deregistered editor", Msg::info, trackData.name.toStdString());
            return;
        }
    }
}

void PRTAudioProcessor::updateTrackProperties(const juce::AudioProcessor::TrackProperties& properties)
{
    const juce::String& newName = properties.name;
    // Case is ignored: a rename from "Bass" to "bass" keeps the old spelling and sends nothing to
    // the page.
    if (!newName.equalsIgnoreCase(trackData.name)) {
        trackData.name = newName;
        trackData.changed.store(true);
    }
    // An unchanged name leaves the flag alone: preparation may have raised it for the channel
    // counts, and the page must still get them.
}

void PRTAudioProcessor::onStateChange(const juce::var&) {}

juce::Result PRTAudioProcessor::checkStateChange(const juce::var&) const
{
    return juce::Result::ok();
}

juce::Result setPageState(PRTAudioProcessor& processor, const juce::var& state)
{
    // Checked whole first: a refused state is not stored either, or the next save would carry a
    // layout that every later restore refuses.
    const juce::Result check = processor.checkStateChange(state);
    if (check.failed()) {
        processor.getLog().write("Page layout state refused: " + check.getErrorMessage().toStdString(), Msg::error,
                                 processor.trackData.name.toStdString());
        return check;
    }
    // The state is stored before onStateChange runs, so the product sees the new value in
    // pluginData too. Unlike a restore, this does not raise pluginData.changed, so it does not
    // itself ask for the layout to be sent to the page.
    processor.pluginData.state = state;
    processor.onStateChange(processor.pluginData.state);
    return check;
}

void PRTAudioProcessor::onUpdateCheck(const juce::String& reply)
{
    pluginData.updateCheckReply = reply;
}

// ---------------------------------------------------------------------------------------------
// Programs: the adapter's program 0 (the initial state) is hidden; with no named presets the
// host sees one "Default" program.

namespace
{
int visibleProgramCount(int adapterCount)
{
    // Hides program 0 only when another one exists: adapter counts 0, 1, 2 and 5 give 0, 1, 1 and
    // 4.
    return adapterCount >= 2 ? adapterCount - 1 : adapterCount;
}
} // namespace

int PRTAudioProcessor::getNumPrograms()
{
    return 0;
}

int PRTAudioProcessor::getCurrentProgram()
{
    // With three adapter programs two are visible, and the adapter's program 2 is reported as 1.
    // With fewer than two visible the answer is 0.
    if (visibleProgramCount(PRT::JuceAudioProcessor::getNumPrograms()) >= 2)
        return PRT::JuceAudioProcessor::getCurrentProgram() - 1;
    return 0;
}

const juce::String PRTAudioProcessor::getProgramName(int index)
{
    if (index == 0 && visibleProgramCount(PRT::JuceAudioProcessor::getNumPrograms()) == 1)
        return "Default";
    // The largest int is refused because the index + 1 below would overflow, which is undefined
    // for a signed int.
    if (index < 0 || index == std::numeric_limits<int>::max())
        return {};
    return PRT::JuceAudioProcessor::getProgramName(index + 1);
}

void PRTAudioProcessor::setCurrentProgram(int index)
{
    if (index == 0 && visibleProgramCount(PRT::JuceAudioProcessor::getNumPrograms()) == 1
        && defaultPreset != nullptr) {
        // The event receives a state of its own, filled from defaultPreset, so the stored pointer
        // stays here for the next selection. Without a default preset the call falls through to
        // the adapter's program index + 1.
        auto copy = std::make_shared<PRT::PatcherState>();
        PRT::copyPreset(*defaultPreset, *copy);
        // Applied by the audio thread at its next block.
        _coreObject.getParameterInterface().scheduleEvent(PRT::PresetEvent(0, PRT::PresetEvent::Set, std::move(copy)));
        return;
    }
    if (index < 0 || index == std::numeric_limits<int>::max())
        return;
    PRT::JuceAudioProcessor::setCurrentProgram(index + 1);
}

juce::var PRTAudioProcessor::toJSON(const PRT::PatcherState& state, bool includePreserved) const
{
    auto* object = new juce::DynamicObject();
    juce::var result(object);
    for (const auto& [key, holder] : state) {
        if (holder.getType() != PRT::ValueHolder::SUBSTATE)
            continue;
        const auto& sub = holder.get<std::shared_ptr<PRT::PatcherState>>();
        if (sub == nullptr)
            continue;
        const auto value = sub->values().find(PRT::String("value"));
        if (value == sub->values().end())
            continue;
        // Sub-states whose "value" is not a number are skipped, not written as null.
        const auto number = numberOf(value->second);
        if (!number)
            continue;
        const auto name = PRT::fromPatchText(key.c_str());
        if (!PRTParameterFactory::isParameterCompatible(name))
            continue;
        // The key still carries its type here: "gain_float" is written as "gain", while
        // "gain_debug" was dropped by the test above. Preserved names are stored without the type,
        // so the lookup needs the stripped name. Two keys that strip to the same name share one
        // property, and the later one wins.
        const auto displayName = PRTParameterFactory::getParameterName(name);
        if (displayName.isEmpty() || (!includePreserved && parameterFactory.isPreserved(displayName)))
            continue;
        object->setProperty(displayName, *number);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Saved state

void PRTAudioProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    try {
        const auto preset = _coreObject.getPresetSync();
        if (preset != nullptr && preset->isDummy())
            log.write("Saved state without the patch preset: the patch was being replaced", Msg::error);
        // With no preset the text is the JSON literal null. A dummy preset is logged above but
        // still written, so the interface values and layout are saved with it.
        const std::string presetText = preset != nullptr ? compactPresetText(*preset) : std::string("null");
        destination = SavedState::write(presetText, uiWidth, uiSkin, pluginData.uiState, pluginData.state,
                                        pluginData.program);
    } catch (const std::exception& e) {
        // The host's call must return; an empty state restores nothing.
        destination.reset();
        log.write(std::string("State not saved: ") + e.what(), Msg::error);
        std::cerr << "state not saved: " << e.what() << std::endl;
    }
}

namespace {
// A refusal can quote bytes of the state it refuses, and JUCE's UTF-8 reader runs past the end of
// malformed text: bytes that do not form valid UTF-8 are shown as '?'.
juce::String messageText(const std::string& text)
{
    // The length is passed so the check stops at the end of the text.
    if (juce::CharPointer_UTF8::isValidString(text.c_str(), static_cast<int>(text.size())))
        return juce::String::fromUTF8(text.c_str(), static_cast<int>(text.size()));
    std::string ascii(text);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return juce::String(ascii.c_str());
}
} // namespace

void PRTAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    std::string error;
    auto state = SavedState::read(data, sizeInBytes, error);
    // The layout is part of the whole: a state whose layout would be refused changes nothing.
    if (state && state->statePlugin) {
        // The check runs before applySavedState because that method stores values as it goes and
        // has no way to undo them.
        const juce::Result layout = checkStateChange(*state->statePlugin);
        if (layout.failed()) {
            error = "\"state_plugin\" refused: " + layout.getErrorMessage().toStdString();
            state.reset();
        }
    }
    if (!state) {
        // Only the JUCE string needs messageText; the log and the error stream take the bytes as
        // they are.
        lastRestoreError = messageText(error);
        log.write("Saved state not restored: " + error, Msg::error);
        std::cerr << "saved state not restored: " << error << std::endl;
        return;
    }
    try {
        applySavedState(*state);
        // Cleared only after every step has run. If one throws, the parts applied before it stay
        // in place and the reason is kept instead.
        lastRestoreError = {};
    } catch (const std::exception& e) {
        lastRestoreError = messageText(e.what());
        log.write(std::string("Saved state not fully restored: ") + e.what(), Msg::error);
        std::cerr << "saved state not fully restored: " << e.what() << std::endl;
    }
}

void PRTAudioProcessor::applySavedState(SavedState& state)
{
    uiWidth = state.uiWidth;
    uiSkin = state.uiSkin;
    // Optional parts missing from the saved state leave the current values alone, while width and
    // skin are always overwritten.
    if (state.stateUi)
        pluginData.uiState = *state.stateUi;
    if (state.statePlugin) {
        pluginData.state = *state.statePlugin;
        onStateChange(pluginData.state);
        // Raised after onStateChange returns, so the page is not asked to take a layout whose
        // application threw.
        pluginData.changed.store(true);
    }
    if (state.program)
        pluginData.program = *state.program;
    // The layout went first, so the patch's parameter values come from its preset.
    _coreObject.setPresetSync(std::move(state.preset));
    if (auto* parameterInterface = getParameterInterface())
        parameterInterface->drainEvents();
}
} // namespace OV
