#include "PRTSubpatcher_12561.h"

namespace PRT::patch {

PRTSubpatcher_12561::~PRTSubpatcher_12561() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12561::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PRTSubpatcher_12561::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
