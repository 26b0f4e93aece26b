#pragma once

// Generated part of the renderer child "ZEF": its four lists and the time bookkeeping. The
// renderer itself lives in the derived class.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12554 : public PatcherBase {
public:
    static constexpr const char* kName = "ZEF";
    static constexpr Index kNumInputs = 40;
    static constexpr Index kNumOutputs = 4;

    PRTSubpatcher_12554() = default;
    ~PRTSubpatcher_12554() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return kNumOutputs; }
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // Azimuth and elevation pairs in degrees, one per source: speakers first, room channels after.
    list message_obj_23;
    // Output pair per source: 0 the first pair, 1 the second.
    list message_obj_24;
    // Item 0 selects the HRIR set: 0 "music", anything else "movie".
    list message_obj_25;
    // Read by nothing.
    list message_obj_26;
};

} // namespace PRT::patch
