/*
 * Schedules the joining child's start-up event and resolves its tag; the time is stamped first
 * because the event is scheduled at it.
 */
#include "PRTSubpatcher_12560.h"

namespace PRT::patch {

PRTSubpatcher_12560::~PRTSubpatcher_12560() { reportPatcherDestroyed(kName); }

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
