#pragma once

// The renderer child "ZEF": renders its 40 inputs (speakers first, room channels after them) to
// two ear pairs. Until the convolution engine is attached it renders silence, which is also what
// it renders when no HRIR set is available.

#include "PRTSubpatcher_12554.h"

namespace PRT::patch {

class PRTSubpatcher_ZEF : public PRTSubpatcher_12554 {
public:
    PRTSubpatcher_ZEF() = default;
    ~PRTSubpatcher_ZEF() override;

    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    // Always writes all four outputs: the caller hands it buffers that still hold other signals.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
};

} // namespace PRT::patch
