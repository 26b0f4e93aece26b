/*
 * Prepares the renderer and answers each block with silence without reading its inputs; an absent
 * output channel is written to dummyBuffer instead, between beginProcess() and endProcess().
 */
#include "PRTSubpatcher_ZEF.h"

namespace PRT::patch {

PRTSubpatcher_ZEF::~PRTSubpatcher_ZEF() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_ZEF::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
}

void PRTSubpatcher_ZEF::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                                Index frames)
{
    beginProcess(frames);
    writeSilence(outputs, numOutputs, kNumOutputs, frames, dummyBuffer);
    endProcess();
}

} // namespace PRT::patch
