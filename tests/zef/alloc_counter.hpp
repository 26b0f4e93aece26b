#pragma once

#include "AllocationCounter.h"

namespace zeftest {
using AllocationCounter = prt_test::AllocationCounter;
}  // namespace zeftest
