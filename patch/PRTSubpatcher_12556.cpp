#include "PRTSubpatcher_12556.h"

namespace PRT::patch {

PRTSubpatcher_12556::~PRTSubpatcher_12556() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12556::initialize()
{
    resetTimes();
    number_obj_164 = NumberBox{};
    fadePosition = 0;
    PatcherBase::initialize();
}

void PRTSubpatcher_12556::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                                  Index numOutputs, Index frames)
{
    beginProcess(frames);
    const double r = fadePosition;
    for (Index c = 0; c < 2; ++c) {
        const SampleValue* in = inputOrZero(inputs, numInputs, c);
        SampleValue* out = outputOrScratch(outputs, numOutputs, c);
        for (Index i = 0; i < frames; ++i)
            out[i] = (1.0 - r) * in[i] + r * kDipLevel * in[i];
    }
    endProcess();
}

} // namespace PRT::patch
