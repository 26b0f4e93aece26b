// The editor's program library and preset export: the bridge functions that read and write
// files for the page. Every name from the page goes through the program folder's checks first.

#include "OV_PRTAudioEditor.h"

#include "OV_UsageReport.h"
#include "PRT_JuceAudioParameterFactory.h"

#include <nlohmann/json.hpp>

namespace OV
{
namespace
{
// Far above any program file (a few hundred bytes): a larger file is not a program.
constexpr std::size_t kMaxProgramBytes = 1u << 20;

// A missing argument reads as a void var, so a short call becomes 0, an empty string or a
// non-array in the handlers below instead of an out-of-range access.
juce::var argument(const juce::Array<juce::var>& args, int i)
{
    return i < args.size() ? args.getReference(i) : juce::var();
}
} // namespace

// Each handler answers through `done` exactly once, before it returns. Handlers that change the
// folder reply with a fresh getPrograms() result, or `false` when they refuse or fail.
void PRTAudioEditor::registerProgramFunctions()
{
    using Args = const juce::Array<juce::var>&;
    using Done = std::function<void(juce::var)>;
    auto add = [this](const char* name, NativeFunction f) { functions.emplace_back(name, std::move(f)); };

    add("loadPluginProgram", [this](Args args, Done done) {
        done(loadProgram(static_cast<int>(argument(args, 0)), static_cast<int>(argument(args, 1)),
                         argument(args, 2).toString()));
    });
    add("revealPluginProgram", [this](Args args, Done done) {
        const auto file = programs.fileForUserProgram(argument(args, 0).toString());
        if (file && isRegularFile(*file))
            services.revealFile(*file);
        done(true);
    });
    add("deletePluginProgram", [this](Args args, Done done) {
        const auto file = programs.fileForUserProgram(argument(args, 0).toString());
        // A deletion that fails is reported as the failure it is.
        if (!file || !isRegularFile(*file) || !file->deleteFile()) {
            done(false);
            return;
        }
        done(getPrograms());
    });
    add("exportPluginProgram", [this](Args args, Done done) { done(saveProgram(argument(args, 0).toString())); });
    add("duplicatePluginProgram", [this](Args args, Done done) {
        done(duplicateProgram(argument(args, 0).toString(), argument(args, 1).toString()));
    });
    add("importPluginPrograms", [this](Args args, Done done) { done(importPrograms(argument(args, 0))); });
    add("getPluginPrograms", [this](Args, Done done) { done(getPrograms()); });
}

// Walks the defaults, not the file: the result has a substate for every non-null substate of
// `defaults`, and names that occur only in the file are ignored. A parameter the file lacks keeps
// its default.
std::unique_ptr<PRT::PatcherState> PRTAudioEditor::makeProgramState(const PRT::PatcherState& defaults,
                                                                   const nlohmann::json& file)
{
    auto state = std::make_unique<PRT::PatcherState>();
    for (const auto& [key, holder] : defaults) {
        if (holder.getType() != PRT::ValueHolder::SUBSTATE)
            continue;
        const auto& sub = holder.get<std::shared_ptr<PRT::PatcherState>>();
        if (sub == nullptr)
            continue;
        const auto entry = PRT::fromPatchText(key.c_str());
        if (PRTParameterFactory::isParameterCompatible(entry) && file.is_object()) {
            const auto member = file.find(PRTParameterFactory::getParameterName(entry).toStdString());
            // Only floating-point numbers count: 0.5 or 1.0 is taken, while an integer 1, a string
            // or null falls through to the default copy below.
            if (member != file.end() && member->is_number_float()) {
                state->getSubState(key.c_str()).add("value", member->get<double>());
                continue;
            }
        }
        PRT::copyPreset(*sub, state->getSubState(key.c_str()));
    }
    return state;
}

// Type 0 selects one of the processor's own programs by index, type 1 loads a user program by
// name, and other types are refused. The reply is the resulting preset as JSON, or `false`.
juce::var PRTAudioEditor::loadProgram(int type, int index, const juce::String& name)
{
    auto& record = processor.pluginData.program;
    if (type == 0) {
        processor.setCurrentProgram(index);
        record.type = 0;
        record.index = index;
        record.name = processor.getProgramName(index);
    } else if (type == 1) {
        const auto file = programs.fileForUserProgram(name);
        if (!file || !isRegularFile(*file))
            return false;
        const auto text = readSmallFile(*file, kMaxProgramBytes);
        // With exceptions off, malformed text gives a discarded value rather than a throw. That is
        // no object, so makeProgramState then fills the whole state from the defaults.
        const auto parsed = nlohmann::json::parse(text.value_or(std::string()), nullptr, false);
        const auto defaults = processor.getDefaultPreset();
        if (defaults == nullptr)
            return false;
        auto state = makeProgramState(*defaults, parsed);
        try {
            // The record is written only after this succeeds, so a rejected state leaves it
            // describing the program loaded before.
            coreObject.setPresetSync(std::move(state));
        } catch (const std::exception&) {
            return false;
        }
        record.type = 1;
        record.index = -1;
        record.name = name;
    } else {
        return false;
    }
    const auto current = coreObject.getPresetSync();
    record.values = current != nullptr ? processor.toJSON(*current, type == 1) : juce::var(false);
    return record.values;
}

// Writes one name-to-value member per parameter and replies with the program list. Of the record
// only `values` is refreshed; type, index and name stay as they were.
juce::var PRTAudioEditor::saveProgram(const juce::String& name)
{
    const auto file = programs.fileForSaving(name);
    if (!file)
        return false;
    // Host order; values at single precision, always written as floating-point numbers (the
    // loader takes nothing else).
    nlohmann::ordered_json values = nlohmann::ordered_json::object();
    const auto& byName = processor.getParameterFactory().getIndexByName();
    for (auto* parameter : processor.getParameters()) {
        const auto parameterName = parameter->getName(1024).toStdString();
        const auto found = byName.find(parameterName);
        // Parameters the factory does not know by name have no core index to read from, so they
        // are left out of the file.
        if (found == byName.end())
            continue;
        // Narrowed, then widened for JSON: 0.1 is written as 0.10000000149011612, and a whole 1 as
        // 1.0, which the loader's float check accepts.
        const float value = static_cast<float>(coreObject.getParameterValue(static_cast<PRT::ParameterIndex>(found->second)));
        values[parameterName] = static_cast<double>(value);
    }
    const auto text = values.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    if (!programs.createFoldersFor(*file) || !replaceFileAtomically(*file, text))
        return false;
    const auto current = coreObject.getPresetSync();
    processor.pluginData.program.values = current != nullptr ? processor.toJSON(*current, true) : juce::var(false);
    return getPrograms();
}

juce::var PRTAudioEditor::duplicateProgram(const juce::String& source, const juce::String& destination)
{
    const auto from = programs.fileForSaving(source);
    const auto to = programs.fileForSaving(destination);
    if (!from || !to)
        return false;
    // Paths that differ only in case count as one file: "Warm" to "warm" copies nothing and still
    // replies with the list, before the source is looked at.
    if (from->getFullPathName().equalsIgnoreCase(to->getFullPathName()))
        return getPrograms();
    // Copied through a temporary file that replaces the destination in one step: a failed copy
    // leaves both files as they were.
    const auto bytes = isRegularFile(*from) ? readSmallFile(*from, kMaxProgramBytes) : std::nullopt;
    if (!bytes || !replaceFileAtomically(*to, *bytes))
        return false;
    return getPrograms();
}

// Works in two passes: collect and check, then write. Entries that are not objects are skipped,
// and when two entries resolve to the same file the later one is written last.
juce::var PRTAudioEditor::importPrograms(const juce::var& list)
{
    const auto* items = list.getArray();
    if (items == nullptr)
        return false;
    // Every name is checked before anything is written: one refused name refuses the import.
    std::vector<std::pair<juce::File, juce::String>> writes;
    for (const auto& item : *items) {
        if (!item.isObject())
            continue;
        const auto file = programs.fileForImport(item["name"].toString());
        if (!file)
            return false;
        if (item["json"].isString())
            writes.emplace_back(*file, item["json"].toString());
    }
    int written = 0;
    for (const auto& [file, text] : writes)
        written += replaceFileAtomically(file, text.toStdString()) ? 1 : 0;
    // Partial success counts: with three files and one failed write the reply is the list; with
    // none written, an empty list included, it is `false`.
    return written > 0 ? getPrograms() : juce::var(false);
}

// ---------------------------------------------------------------------------------------------
// Preset export

void PRTAudioEditor::exportPreset(std::function<void(juce::var)> done)
{
    FileDialogs::Save settings;
    settings.title = "Please select where to export the current preset (.json file)";
    settings.initialFile = services.desktopFolder.getChildFile(juce::String(ProductInfo{}.name) + ".json");
    settings.pattern = "*.json";
    fileChooser->chooseFileToSave(settings, [this, alive = std::weak_ptr<bool>(alive),
                                             done = std::move(done)](std::optional<juce::File> file) {
        // The dialog outlives the call that opened it, and the editor may be gone when it answers.
        // `this` is touched only after the check; when it has expired, `done` is not called.
        if (alive.expired())
            return;
        if (!file) {
            done(false);
            return;
        }
        done(writePreset(*file));
    });
}

// Covers every core parameter in index order, each as an object with a `value` member, unlike the
// flat numbers saveProgram writes.
bool PRTAudioEditor::writePreset(const juce::File& file)
{
    // The values as they are when the dialog closes.
    nlohmann::ordered_json preset = nlohmann::ordered_json::object();
    const auto count = coreObject.getNumParameters();
    for (PRT::ParameterIndex i = 0; i < count; ++i) {
        const char* name = coreObject.getParameterName(i);
        // Parameters without a name share the empty key, so the last of them is the one kept.
        preset[name != nullptr ? name : ""] = {{"value", static_cast<double>(coreObject.getParameterValue(i))}};
    }
    // Replaced whole, in one step; a file that cannot be written is reported as not written.
    return replaceFileAtomically(file, preset.dump(4, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}
} // namespace OV
