#pragma once

// JSON documents and the framework's values, both directions: saved states, page messages and
// replies from the network are parsed with nlohmann's strict parser and handed on as juce::var.

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace OV
{
// Nested deeper than depthLeft (only a cyclic or absurdly deep value) writes null; values JSON
// cannot hold (void, methods, binary data, non-finite numbers) write null too.
nlohmann::ordered_json varToJson(const juce::var& value, int depthLeft);
// Null, binary and discarded values give void; object members with empty names are dropped
// (the framework's names cannot be empty).
juce::var jsonToVar(const nlohmann::ordered_json& value);
// JSON text as the framework's values, with the strict parser: every text that is not exactly
// one JSON value, or that nests arrays and objects deeper than maxDepth, gives nothing and
// `error` (when given) says why. Integers beyond 64 bits become doubles (the framework's own
// parser overflows on them).
std::optional<juce::var> parseJson(std::string_view text, int maxDepth, std::string* error = nullptr);
} // namespace OV
