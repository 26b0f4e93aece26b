#include "PRTSubpatcher_12553.h"

namespace PRT::patch {

PRTSubpatcher_12553::~PRTSubpatcher_12553() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12553::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PRTSubpatcher_12553::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
