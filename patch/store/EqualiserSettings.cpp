#include "store/EqualiserSettings.h"

#include <cstring>

namespace PRT::patch {

namespace {

struct EqSlot {
    const char* name;
    Index boxes; // 1 for a "g" slot, 2 for an "m" slot (the same list for both "Mode" values)
    list values;
};

const EqSlot* eqSlots()
{
    // Two-filter bands filter left and right alike (channel mode 1, filter 2 = filter 1); the
    // one-filter bands filter the mid signal (channel mode 2) and carry an unused 20 Hz filter 2.
    static const EqSlot slots[] = {
        {"g[11]", 1, list{2, 2, 5, 500, -4.3, 0.5, 5, 20, 0, 1}},
        {"g[10]", 1, list{2, 2, 4, 1800, 3, 1.5, 4, 20, 0, 1}},
        {"g[9]", 1, list{2, 2, 4, 11000, 0.7, 1.5, 4, 20, 0, 1}},
        {"g[8]", 1, list{2, 1, 4, 5500, 0.9, 0.75, 4, 5500, 0.9, 0.75}},
        {"g[6]", 1, list{2, 1, 6, 2200, 1.1, 0.55, 6, 2200, 1.1, 0.55}},
        {"g[7]", 1, list{2, 1, 6, 8000, 0.8, 1, 6, 8000, 0.8, 1}},
        {"g[5]", 1, list{2, 2, 5, 530, -3, 0.6, 5, 20, 0, 1}},
        {"g[4]", 1, list{2, 2, 4, 1900, 4, 1.5, 4, 20, 0, 1}},
        {"g[3]", 1, list{2, 2, 4, 1700, 1, 1, 4, 20, 0, 1}},
        {"g[2]", 1, list{2, 2, 4, 12000, 2.4, 2, 4, 20, 0, 1}},
        {"g", 1, list{2, 1, 6, 2200, 0.5, 1, 6, 2200, 0.5, 1}},
        {"g[1]", 1, list{2, 1, 6, 12000, 2.8, 1.8, 6, 12000, 2.8, 1.8}},
        {"m[2]", 2, list{2, 1, 5, 300, -1, 0.7, 5, 300, -1, 0.7}},
        {"m[1]", 2, list{2, 1, 4, 420, -4, 8, 4, 420, -4, 8}},
        {"m", 2, list{2, 1, 4, 840, -8, 8, 4, 840, -8, 8}},
    };
    return slots;
}

} // namespace

const list* equaliserSettings(const char* slot, Index box)
{
    if (!slot)
        return nullptr;
    const EqSlot* slots = eqSlots();
    for (int s = 0; s < 15; ++s)
        if (std::strcmp(slots[s].name, slot) == 0)
            return box < slots[s].boxes ? &slots[s].values : nullptr;
    return nullptr;
}

} // namespace PRT::patch
