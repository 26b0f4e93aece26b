/*
 * Reports the destruction of the output-pair child to the teardown observer.
 */
#include "PRTSubpatcher_12562.h"

namespace PRT::patch {

PRTSubpatcher_12562::~PRTSubpatcher_12562() { reportPatcherDestroyed(kName); }

} // namespace PRT::patch
