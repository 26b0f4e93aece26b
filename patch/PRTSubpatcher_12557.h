#pragma once

// Child "POST" of the top-level patcher: the output stage (patch/output).

#include "output/OutputStage.h"

namespace PRT::patch {

using PRTSubpatcher_12557 = OutputStage;

} // namespace PRT::patch
