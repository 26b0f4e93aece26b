#pragma once

// The layout states applied when the plug-in is prepared before any layout was set: one JSON
// text per input channel count from 2 to 25, in the form the page sends.

#include <string>

namespace BRM
{
constexpr int kMinDefaultLayoutChannels = 2;
constexpr int kMaxDefaultLayoutChannels = 25;
constexpr int kNumDefaultLayouts = kMaxDefaultLayoutChannels - kMinDefaultLayoutChannels + 1;

extern const char* const defaultLayouts[kNumDefaultLayouts];

// The text for that many input channels, or null outside 2 .. 25.
const char* defaultLayoutFor(int numInputChannels) noexcept;

// The most inputs a bus can have; the LV2 build always has this many.
constexpr int kMaxInputChannels = 32;

// What preparation applies for that many input channels: the table's entry from 2 to 25, and
// from 26 to 32 (no standard layout; the LV2 build's fixed 32 inputs) the ring rule, so every
// input of the default buses is heard. Empty outside 2 .. 32.
std::string defaultLayoutText(int numInputChannels);
} // namespace BRM
