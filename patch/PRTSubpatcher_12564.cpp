#include "PRTSubpatcher_12564.h"

namespace PRT::patch {

PRTSubpatcher_12564::~PRTSubpatcher_12564() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12564::initialize()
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

void PRTSubpatcher_12564::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
