/*
 * Reports the rotation child's destruction, under its name, to an installed teardown observer.
 */
#include "PRTSubpatcher_12559.h"

namespace PRT::patch {

PRTSubpatcher_12559::~PRTSubpatcher_12559() { reportPatcherDestroyed(kName); }

} // namespace PRT::patch
