#pragma once

// Child "xfade" of the top-level patcher. Switch sequence of "Contour".
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12564 : public ControlPatcher {
public:
    static constexpr const char* kName = "xfade";
    PRTSubpatcher_12564() = default;
    ~PRTSubpatcher_12564() override;

};

} // namespace PRT::patch
