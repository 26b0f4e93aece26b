/*
 * Reports the destruction of the "Contour" switch child to the teardown observer.
 */
#include "PRTSubpatcher_12564.h"

namespace PRT::patch {

PRTSubpatcher_12564::~PRTSubpatcher_12564() { reportPatcherDestroyed(kName); }

} // namespace PRT::patch
