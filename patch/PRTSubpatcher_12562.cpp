#include "PRTSubpatcher_12562.h"

namespace PRT::patch {

PRTSubpatcher_12562::~PRTSubpatcher_12562() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12562::initialize()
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

void PRTSubpatcher_12562::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
