#pragma once

// The patch description embedded in the plug-in, and the values parsed from it when the plug-in's
// code is loaded.

#include <nlohmann/json.hpp>

#include <cstddef>

namespace PRT
{
// The description text as built into the binary (generated from patch_description.json).
extern const char patcherDescriptionText[];
extern const std::size_t patcherDescriptionTextSize;

// Parsed once at load, before any host call; read-only afterwards.
extern const nlohmann::json patcher_description;
// The patch ships no named presets: "{}".
extern const nlohmann::json patcher_presets;
} // namespace PRT
