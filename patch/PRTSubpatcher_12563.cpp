/*
 * Resolves the routing child's message tag by hashing its table name, and reports the child's
 * destruction.
 */
#include "PRTSubpatcher_12563.h"

namespace PRT::patch {

PRTSubpatcher_12563::~PRTSubpatcher_12563() { reportPatcherDestroyed(kName); }

ConstCharPointer PRTSubpatcher_12563::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"routing/message_obj-240"};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
