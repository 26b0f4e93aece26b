#pragma once

// The built-in output settings per "Mode" value: the "EXT" chain's list ("m[3]"), the limiter's
// ("m[4]") and the output trim ("m[5]").

#include "PRT_PatchSupport.h"

namespace PRT::patch {

// The limiter's built-in lookahead (ms): the one stage of the output path with a delay.
inline constexpr double kLimiterLookaheadMs = 1;

// The list of output slot `slot` ("m[3]", "m[4]", "m[5]") for "Mode" value `box` (0 or 1); null
// for any other slot or value.
const list* outputSettings(const char* slot, Index box);

} // namespace PRT::patch
