/*
 * Packs tap pairs into four reciprocals and sends them on, keeping earlier values so a short list
 * updates only the pairs it reaches.
 */
#include "room/late/TapSettingRelays.h"

#include <cmath>

namespace PRT::patch {

void TapSettingRelays::initialize()
{
    slots.fill(0);
    kept.fill(0);
    reserveList(sync, 8);
    ControlPatcher::initialize();
}

double TapSettingRelays::pairReciprocal(double x, double y)
{
    x = std::round(x);
    y = std::round(y);
    // Order matters: (3, 5) gives 3 + 25 = 28, (5, 3) gives 25 + 5 + 3 = 33.
    const double s = x < y ? x + y * y : x * x + x + y;
    return s == 0 ? 0.0 : 1 / s;
}

void TapSettingRelays::receive(const list& taps)
{
    const std::uint64_t n = taps.size();
    for (std::uint64_t pair = 4; pair-- > 0;) {
        // Stored before the slot below reads it; a three-item list pairs its third value with the
        // y kept earlier.
        if (n > 2 * pair + 1)
            kept[pair] = taps[2 * pair + 1];
        if (n > 2 * pair)
            slots[pair] = pairReciprocal(taps[2 * pair], kept[pair]);
    }
    if (n == 0 || !_receiver)
        return;
    sync.length = 0;
    for (double s : slots)
        sync.push(s);
    _receiver->receiveSync(sync, patcherTime);
}

} // namespace PRT::patch
