/*
 * Gives the renderer child its default behaviour, which is silence for every block, plus tag
 * lookup; the derived class replaces the silence with rendering.
 */
#include "renderer/RendererChildBase.h"

namespace PRT::patch {

PRTSubpatcher_12554::~PRTSubpatcher_12554() = default;

void PRTSubpatcher_12554::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PRTSubpatcher_12554::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                                  Index frames)
{
    beginProcess(frames);
    // The outputs are overwritten and not skipped, because the caller's buffers may still hold
    // other signals.
    writeSilence(outputs, numOutputs, kNumOutputs, frames, dummyBuffer);
    endProcess();
}

ConstCharPointer PRTSubpatcher_12554::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"listin",             "listout",            "ZEF/message_obj-23",
                                        "ZEF/message_obj-24", "ZEF/message_obj-25", "ZEF/message_obj-26"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
