#pragma once

// Child "xfade[2]" of the top-level patcher: the output fader. Scales both channels by
// (1 - r) + 0.7 r, r being a ramp between 0 and 1 that the switch sequences drive.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class PRTSubpatcher_12556 : public PatcherBase {
public:
    static constexpr const char* kName = "xfade[2]";
    static constexpr double kDipLevel = 0.7;

    PRTSubpatcher_12556() = default;
    ~PRTSubpatcher_12556() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    NumberBox number_obj_164;
    // Current position of the fade ramp, 0 (full level) to 1 (dipped).
    double fadePosition = 0;
};

} // namespace PRT::patch
