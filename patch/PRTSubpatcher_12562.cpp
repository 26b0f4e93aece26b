#include "PRTSubpatcher_12562.h"

namespace PRT::patch {

PRTSubpatcher_12562::~PRTSubpatcher_12562() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12562::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PRTSubpatcher_12562::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
