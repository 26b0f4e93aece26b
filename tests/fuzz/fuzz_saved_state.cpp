// The saved state exactly as a host hands it back to setStateInformation: any bytes. A state that
// is refused changes nothing (the instance saves the same bytes as before); one that is applied
// is the instance's state from then on: saved again and restored, it is accepted and saves the
// same bytes, and the instance plays.

#include "FuzzProcessor.h"

#include <climits>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(INT_MAX))
        return 0;
    auto& p = prt_fuzz::processor();
    const std::string before = prt_fuzz::savedState(p);
    p.setStateInformation(data, static_cast<int>(size));
    const std::string after = prt_fuzz::savedState(p);
    if (p.getLastRestoreError().isNotEmpty()) {
        if (after != before)
            prt_fuzz::fail("a refused state changed the instance (" + p.getLastRestoreError().toStdString() + ")");
        return 0;
    }
    p.setStateInformation(after.data(), static_cast<int>(after.size()));
    if (p.getLastRestoreError().isNotEmpty())
        prt_fuzz::fail("the instance's own saved state is refused: " + p.getLastRestoreError().toStdString());
    if (prt_fuzz::savedState(p) != after)
        prt_fuzz::fail("restoring the instance's own saved state changed it");
    prt_fuzz::runBlock(p);
    return 0;
}
