/*
 * Reports the destruction of the "Mode" switch child to the teardown observer.
 */
#include "PRTSubpatcher_12561.h"

namespace PRT::patch {

PRTSubpatcher_12561::~PRTSubpatcher_12561() { reportPatcherDestroyed(kName); }

} // namespace PRT::patch
