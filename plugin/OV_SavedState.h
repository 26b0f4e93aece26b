#pragma once

// The plug-in's saved state: one JSON object written as UTF-8 text followed by one zero byte,
// holding the patch preset (a JSON text inside the JSON), the editor's width and skin, the
// page's two state objects and the current program record. Reading validates everything,
// including the patch preset, before anything is applied, so a broken state changes nothing.

#include "PRT_PatcherState.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace OV
{
// The current program: a factory program (type 0, its number in `index`) or a user program
// file (type 1, index -1), with the parameter values by display name.
struct ProgramRecord
{
    std::int32_t type = 0;
    std::int32_t index = 0;
    juce::String name = "Factory/Default";
    juce::var values;
};

struct SavedState
{
    // Far above any real state (a few kilobytes); bounds what a broken or hostile chunk can
    // make us allocate.
    static constexpr std::size_t kMaxBytes = 4u << 20;
    // Nesting limit of the JSON values (the real page states are a few levels deep).
    static constexpr int kMaxDepth = 64;

    // Always present after a successful read: "prt" converted.
    std::unique_ptr<PRT::PatcherState> preset;
    std::int32_t uiWidth = 0; // missing: 0
    std::int32_t uiSkin = 0;  // missing: 0
    std::optional<juce::var> stateUi;     // missing: keep
    std::optional<juce::var> statePlugin; // missing: keep, no state change
    std::optional<ProgramRecord> program; // missing: keep

    // Parses and validates the bytes a host hands back; nothing, with the reason in `error`, when
    // they are refused. Never throws.
    static std::optional<SavedState> read(const void* data, int sizeInBytes, std::string& error);

    // The bytes of a state: the JSON text (multi-line) and one zero byte. Throws only when the
    // text cannot be built (out of memory).
    static juce::MemoryBlock write(const std::string& presetText, std::int32_t uiWidth, std::int32_t uiSkin,
                                   const juce::var& stateUi, const juce::var& statePlugin,
                                   const ProgramRecord& program);

    // JSON values and the framework's values, both directions. Deeper than kMaxDepth (only a
    // cyclic or absurdly deep value) writes null.
    static nlohmann::ordered_json toJson(const juce::var& value, int depth = 0);
    static juce::var toVar(const nlohmann::ordered_json& value);
};
} // namespace OV
