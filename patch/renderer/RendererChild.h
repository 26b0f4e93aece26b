#pragma once

// The renderer child "ZEF": renders its 40 inputs (speakers first, room channels after them) to
// two ear pairs with the binaural convolution engine. Every block it reads its lists afresh: the
// position list (azimuth and elevation pairs in degrees, patch convention), the output-pair list
// and the set selector list.
//
// Threads: prepareToProcess loads the HRIR sets and sizes everything on the preparing thread.
// process and the message handlers run on the audio thread and neither allocate nor lock (up to
// ZEF::Processor::kReservedSources sources).

#include "renderer/RendererChildBase.h"

#include "zef/processor.hpp"
#include "zef/resources.hpp"

namespace PRT::patch {

class PRTSubpatcher_ZEF : public PRTSubpatcher_12554 {
public:
    // The HRIR sets come from the embedded resource table unless a lookup is handed in.
    explicit PRTSubpatcher_ZEF(ZEF::ResourceLookup resources = ZEF::embeddedResources());
    ~PRTSubpatcher_ZEF() override;

    // Prepares only the renderer: block length, window, and both HRIR sets of the rate.
    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    // Renders one block of the prepared block length. Always writes all of its outputs: the
    // caller hands it buffers that still hold other signals.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // "listin" to one of the four message boxes replaces that box's list.
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload) override;

    const ZEF::Processor& renderer() const { return engine; }

private:
    // The box a "listin" message addresses, or null.
    list* messageBox(MessageTag tag, MessageTag objectId);
    // Moves the lists into the engine's source arrays and picks the set for this block.
    void loadSources();

    ZEF::Processor engine;
};

} // namespace PRT::patch
