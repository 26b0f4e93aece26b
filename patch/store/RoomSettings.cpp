#include "store/RoomSettings.h"

#include <cstring>

namespace PRT::patch {

namespace {

struct RoomSlot {
    const char* name;
    list values[4]; // "Contour" 0..3
};

const RoomSlot* roomSlots()
{
    // [level, tilt] of the send filter; early spread; [level, tilt] of the early directional
    // filter; [level, tilt, decay, size] of the late reverberation; its damping cutoff (Hz); the
    // elevations (degrees) of the upper and lower room directions; [mute, cutoff Hz, gain] of the
    // crossfeed.
    static const RoomSlot slots[] = {
        {"t[3]", {list{}, list{0, 0}, list{0, 30}, list{0, 55}}},
        {"t[2]", {list{}, list{0.5}, list{0.5}, list{0.5}}},
        {"t[5]", {list{}, list{-63, 20}, list{-33, 55}, list{-15, 65}}},
        {"t[6]", {list{}, list{-63, 0, 10.6, 50}, list{-39, -10, 13, 50}, list{-15, -15, 21.7, 45.9}}},
        {"t[4]", {list{}, list{3000}, list{3000}, list{3000}}},
        {"t", {list{}, list{45, -35}, list{40, -20}, list{25, -15}}},
        {"t[1]", {list{}, list{0, 3000, 0.530884}, list{0, 3000, 0.668344}, list{0, 3000, 0.841395}}},
    };
    return slots;
}

} // namespace

const list* roomSettings(const char* slot, Index contour)
{
    if (!slot || contour > 3)
        return nullptr;
    const RoomSlot* slots = roomSlots();
    for (int s = 0; s < 7; ++s)
        if (std::strcmp(slots[s].name, slot) == 0)
            return &slots[s].values[contour];
    return nullptr;
}

} // namespace PRT::patch
