#include "PRTSubpatcher_12564.h"

namespace PRT::patch {

PRTSubpatcher_12564::~PRTSubpatcher_12564() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12564::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PRTSubpatcher_12564::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
