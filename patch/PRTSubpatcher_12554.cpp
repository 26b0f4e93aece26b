/*
 * Ignores its input and hands its outputs to writeSilence() between beginProcess() and
 * endProcess(). initialize() resets the clock and rate fields before the base class initialises.
 */
#include "PRTSubpatcher_12554.h"

namespace PRT::patch {

PRTSubpatcher_12554::~PRTSubpatcher_12554() = default;

void PRTSubpatcher_12554::initialize()
{
    patcherTime = 0;
    sampleOffset = 0;
    blockSize = 0;
    maxBlockSize = 0;
    // The two rate fields form a pair: invSampleRate has to stay the reciprocal of sampleRate.
    sampleRate = 44100;
    invSampleRate = 1.0 / 44100;
    samplesProcessed = 0;
    PatcherBase::initialize();
}

void PRTSubpatcher_12554::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                                  Index frames)
{
    beginProcess(frames);
    writeSilence(outputs, numOutputs, kNumOutputs, frames, dummyBuffer);
    endProcess();
}

ConstCharPointer PRTSubpatcher_12554::resolveTag(MessageTag tag) const
{
    // Static, so the table outlives the call.
    static const char* const names[] = {"ZEF/message_obj-23", "ZEF/message_obj-24", "ZEF/message_obj-25",
                                        "ZEF/message_obj-26"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
