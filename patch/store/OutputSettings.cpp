#include "store/OutputSettings.h"

#include <cstring>

namespace PRT::patch {

namespace {

struct OutputSlot {
    const char* name;
    list values[2]; // "Mode" 0 ("Music"), 1 ("Movie")
};

const OutputSlot* outputSlots()
{
    // "EXT": [-, dry factor, diffuser cutoff Hz, chain gain, delay base ms, delay mix, delay
    // cutoff Hz]. Limiter: [-, gain dB, lookahead and hold ms, threshold dB, smoothing ms,
    // release ms, link, -]. Trim: [linear gain], about +6.6 dB.
    static const OutputSlot slots[] = {
        {"m[3]", {list{0, 1, 1900, 0.163117, 9, 0.3, 3000}, list{0, 1, 7000, 0.205353, 9, 0.3, 3000}}},
        {"m[4]",
         {list{0, -0.1, kLimiterLookaheadMs, 0, 1, 15, 0, 2}, list{0, -0.1, kLimiterLookaheadMs, 0, 1, 15, 0, 2}}},
        {"m[5]", {list{2.137962}, list{2.137962}}},
    };
    return slots;
}

} // namespace

const list* outputSettings(const char* slot, Index box)
{
    if (!slot || box > 1)
        return nullptr;
    const OutputSlot* slots = outputSlots();
    for (int s = 0; s < 3; ++s)
        if (std::strcmp(slots[s].name, slot) == 0)
            return &slots[s].values[box];
    return nullptr;
}

} // namespace PRT::patch
