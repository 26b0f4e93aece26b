#include "PRTSubpatcher_12560.h"

namespace PRT::patch {

PRTSubpatcher_12560::~PRTSubpatcher_12560() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12560::initialize()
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

void PRTSubpatcher_12560::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

void PRTSubpatcher_12560::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kStartupMessage);
}

ConstCharPointer PRTSubpatcher_12560::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"add/message_obj-5"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
