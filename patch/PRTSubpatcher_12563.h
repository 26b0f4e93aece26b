#pragma once

// Child "routing" of the top-level patcher. Builds the routing list for "remove".
// Control only: no signals, no parameters; its work happens in message and clock handlers.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12563 : public PatcherBase {
public:
    static constexpr const char* kName = "routing";
    PRTSubpatcher_12563() = default;
    ~PRTSubpatcher_12563() override;

    void initialize() override;
    using PatcherBase::initialize;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // Output-pair entries of the eight room channels ("routing/message_obj-240").
    list message_obj_240;

    ConstCharPointer resolveTag(MessageTag tag) const override;
};

} // namespace PRT::patch
