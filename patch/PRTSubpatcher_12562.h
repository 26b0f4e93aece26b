#pragma once

// Child "remove" of the top-level patcher. Writes the renderer's output-pair list.
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12562 : public ControlPatcher {
public:
    static constexpr const char* kName = "remove";
    PRTSubpatcher_12562() = default;
    ~PRTSubpatcher_12562() override;

};

} // namespace PRT::patch
