/*
 * Destroying this patcher reports its name, kName, through reportPatcherDestroyed().
 */
#include "PRTSubpatcher_12553.h"

namespace PRT::patch {

PRTSubpatcher_12553::~PRTSubpatcher_12553() { reportPatcherDestroyed(kName); }

} // namespace PRT::patch
