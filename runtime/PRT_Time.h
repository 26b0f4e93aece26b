#pragma once

// Where inside the current block an event lands.

#include "PRT_EngineTypes.h"

#include <cmath>

namespace PRT {

// Sample offset of an event at `time` in the block that starts at `now`:
// round((time - now) * sampleRate * 0.001), halves away from zero, then limited to
// 0 .. blockSize - 1 (0 for an empty block). Events that are late land on the first sample,
// events past the block on its last one.
inline SampleIndex toSampleOffset(MillisecondTime time, MillisecondTime now, double sampleRate,
                                  SampleIndex blockSize)
{
    const double offset = std::round((time - now) * sampleRate * 0.001);
    if (blockSize == 0)
        return 0;
    if (offset >= double(blockSize))
        return blockSize - 1;
    if (!(offset >= 0.0)) // negative, or NaN from a broken time
        return 0;
    return SampleIndex(offset);
}

} // namespace PRT
