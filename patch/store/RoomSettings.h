#pragma once

// The built-in room settings: one list per room slot of the settings store and "Contour" value.
// The "Contour" 0 list of every slot is empty, so applying 0 sends nothing.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

// The list of room slot `slot` ("t[3]", "t[2]", "t[5]", "t[6]", "t[4]", "t", "t[1]") for the
// "Contour" value `contour` (0..3); null for any other slot name or value.
const list* roomSettings(const char* slot, Index contour);

} // namespace PRT::patch
