#pragma once

// Child "p_obj-109" of the top-level patcher. Delayed muting of the room model while "Contour" is 0.
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12553 : public ControlPatcher {
public:
    static constexpr const char* kName = "p_obj-109";
    PRTSubpatcher_12553() = default;
    ~PRTSubpatcher_12553() override;

};

} // namespace PRT::patch
