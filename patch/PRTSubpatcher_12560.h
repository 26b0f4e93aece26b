#pragma once

// Child "add" of the top-level patcher. Joins the speaker position list and the room direction list.
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12560 : public ControlPatcher {
public:
    static constexpr const char* kName = "add";
    static constexpr ClockIndex kStartupMessage = 892732297;
    PRTSubpatcher_12560() = default;
    ~PRTSubpatcher_12560() override;

    // The joined room-direction template ("add/message_obj-5").
    list message_obj_5;

    // Stamps the time and schedules the start-up message.
    void startup();

    ConstCharPointer resolveTag(MessageTag tag) const override;
};

} // namespace PRT::patch
