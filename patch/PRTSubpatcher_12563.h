#pragma once

// Child "routing" of the top-level patcher. Builds the routing list for "remove".
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12563 : public ControlPatcher {
public:
    static constexpr const char* kName = "routing";
    PRTSubpatcher_12563() = default;
    ~PRTSubpatcher_12563() override;

    // Output-pair entries of the eight room channels ("routing/message_obj-240").
    list message_obj_240;

    ConstCharPointer resolveTag(MessageTag tag) const override;
};

} // namespace PRT::patch
