#pragma once

// The layout states applied when the plug-in is prepared before any layout was set: one JSON
// text per input channel count from 2 to 25, in the form the page sends.

namespace BRM
{
constexpr int kMinDefaultLayoutChannels = 2;
constexpr int kMaxDefaultLayoutChannels = 25;
constexpr int kNumDefaultLayouts = kMaxDefaultLayoutChannels - kMinDefaultLayoutChannels + 1;

extern const char* const defaultLayouts[kNumDefaultLayouts];

// The text for that many input channels, or null outside 2 .. 25.
const char* defaultLayoutFor(int numInputChannels) noexcept;
} // namespace BRM
