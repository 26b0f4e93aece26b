#include "PRTSubpatcher_12563.h"

namespace PRT::patch {

PRTSubpatcher_12563::~PRTSubpatcher_12563() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12563::initialize()
{
    resetTimes();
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
