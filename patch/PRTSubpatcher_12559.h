#pragma once

// Child "matrixrot" of the top-level patcher. Rotation of the speaker layout by the head orientation and "Orientation".
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12559 : public ControlPatcher {
public:
    static constexpr const char* kName = "matrixrot";
    PRTSubpatcher_12559() = default;
    ~PRTSubpatcher_12559() override;

};

} // namespace PRT::patch
