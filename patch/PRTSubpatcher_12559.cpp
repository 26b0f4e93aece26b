#include "PRTSubpatcher_12559.h"

namespace PRT::patch {

PRTSubpatcher_12559::~PRTSubpatcher_12559() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12559::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PRTSubpatcher_12559::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
