#pragma once

// Child "xfade[1]" of the top-level patcher. Switch sequence of "Mode".
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12561 : public ControlPatcher {
public:
    static constexpr const char* kName = "xfade[1]";
    PRTSubpatcher_12561() = default;
    ~PRTSubpatcher_12561() override;

};

} // namespace PRT::patch
