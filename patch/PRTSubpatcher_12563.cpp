#include "PRTSubpatcher_12563.h"

namespace PRT::patch {

PRTSubpatcher_12563::~PRTSubpatcher_12563() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12563::initialize()
{
    patcherTime = 0;
    sampleOffset = 0;
    blockSize = 0;
    maxBlockSize = 0;
    sampleRate = 44100;
    invSampleRate = 1.0 / 44100;
    samplesProcessed = 0;
    PatcherBase::initialize();
}

void PRTSubpatcher_12563::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

ConstCharPointer PRTSubpatcher_12563::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"routing/message_obj-240"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
