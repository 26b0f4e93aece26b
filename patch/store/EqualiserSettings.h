#pragma once

// The built-in equaliser settings: one list per equaliser slot of the settings store and "Mode"
// value (the store puts the slot's band key in front). Items: output mode, channel mode, then
// filter 1 and filter 2 as type, frequency (Hz), gain (dB), quality.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

// The list of equaliser slot `slot` ("g", "g[1]" .. "g[11]", "m", "m[1]", "m[2]") for box `box`
// (0: "Mode" 0 or the one box of a "g" slot; 1: "Mode" 1); null for any other slot or box.
const list* equaliserSettings(const char* slot, Index box);

} // namespace PRT::patch
