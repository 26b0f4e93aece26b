#pragma once

// The JSON form of a patcher state, both directions.

#include "PRT_PatcherState.h"

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>

namespace PRT {

// Raised for preset JSON that the format cannot represent safely (nesting deeper than
// kMaxPresetDepth, a channel count that is not a non-negative integer).
class PresetFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Nesting limit of objects and arrays read into a state; the real patch tree is far shallower.
inline constexpr int kMaxPresetDepth = 256;

// The JSON value of a state: an object with one member per name, null for an empty state.
nlohmann::json convertPresetToJSONObj(const PatcherState& state);

// Adds the members of json to state (names state already holds keep their values). Errors are
// raised to the caller; whatever was added before the error stays in state.
void convertJSONObjToPreset(nlohmann::json& json, PatcherState& state);

// Parses text (strict JSON) into a new state.
std::unique_ptr<PatcherState> convertJSONToPreset(std::string text);

} // namespace PRT
