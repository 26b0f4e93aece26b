#include "PRTSubpatcher_12558.h"

#include "store/RoomSettings.h"

namespace PRT::patch {

namespace {

using Outlet = void (SettingsOutlets::*)(const list&);

struct SlotRow {
    const char* name;
    SettingsSlot::Kind kind;
    // Either a receiver of its own, or a band key for the receive "EQ".
    Outlet outlet;
    double bandKey;
};

const SlotRow kSlots[PRTSubpatcher_12558::kNumSlots] = {
    {"t[3]", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_75_in1_list_set, 0},
    {"t[2]", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_76_in1_list_set, 0},
    {"t[5]", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_77_in1_list_set, 0},
    {"t[6]", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_78_in1_list_set, 0},
    {"t[4]", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_79_in1_list_set, 0},
    {"t", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_80_in1_list_set, 0},
    {"t[1]", SettingsSlot::Contour, &SettingsOutlets::eventoutlet_81_in1_list_set, 0},
    {"m[5]", SettingsSlot::Mode, &SettingsOutlets::eventoutlet_82_in1_list_set, 0},
    {"m[4]", SettingsSlot::Mode, &SettingsOutlets::eventoutlet_83_in1_list_set, 0},
    {"g[6]", SettingsSlot::Global, nullptr, 115},
    {"g[9]", SettingsSlot::Global, nullptr, 113},
    {"g[11]", SettingsSlot::Global, nullptr, 111},
    {"m[3]", SettingsSlot::Mode, &SettingsOutlets::eventoutlet_87_in1_list_set, 0},
    {"g[7]", SettingsSlot::Global, nullptr, 116},
    {"g[10]", SettingsSlot::Global, nullptr, 112},
    {"g[8]", SettingsSlot::Global, nullptr, 114},
    {"m[2]", SettingsSlot::Mode, nullptr, 21},
    {"g", SettingsSlot::Global, nullptr, 215},
    {"g[3]", SettingsSlot::Global, nullptr, 213},
    {"g[5]", SettingsSlot::Global, nullptr, 211},
    {"m[1]", SettingsSlot::Mode, nullptr, 22},
    {"m", SettingsSlot::Mode, nullptr, 23},
    {"g[1]", SettingsSlot::Global, nullptr, 216},
    {"g[4]", SettingsSlot::Global, nullptr, 212},
    {"g[2]", SettingsSlot::Global, nullptr, 214}};

// The box a value picks in a slot of that kind, or -1: exact 0 or 1 for "Mode", 0 to 3 for
// "Contour"; a "g" slot always has its one box.
std::int64_t boxFor(SettingsSlot::Kind kind, double value)
{
    if (kind == SettingsSlot::Global)
        return 0;
    const double boxes = kind == SettingsSlot::Mode ? 2 : 4;
    for (double b = 0; b < boxes; ++b)
        if (value == b)
            return std::int64_t(b);
    return -1;
}

} // namespace

void SettingsSlot::initialize()
{
    resetTimes();
    storedValue = storedCopy = 0;
    PatcherBase::initialize();
}

const char* SettingsSlot::boxName(Index box)
{
    static const char* const names[kMaxBoxes] = {"message_obj-38", "message_obj-5", "message_obj-9",
                                                 "message_obj-6"};
    return box < kMaxBoxes ? names[box] : "";
}

const list& builtInSettings(const SettingsSlot& slot, Index box)
{
    static const list empty;
    if (const list* room = roomSettings(slot.name, box))
        return *room;
    return empty;
}

PRTSubpatcher_12558::PRTSubpatcher_12558() : StartupNode({29237386, 892732297})
{
    for (Index s = 0; s < kNumSlots; ++s) {
        slots[s].name = kSlots[s].name;
        slots[s].kind = kSlots[s].kind;
    }
}

PRTSubpatcher_12558::~PRTSubpatcher_12558() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12558::initialize()
{
    for (SettingsSlot& slot : slots)
        initializeChild(slot, 0);
    StartupNode::initialize();
}

void PRTSubpatcher_12558::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    reserveList(_keyed, 32);
    for (SettingsSlot& slot : slots)
        slot.prepareToProcess(rate, maxFrames, force);
}

void PRTSubpatcher_12558::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    for (SettingsSlot& slot : slots)
        slot.process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

ConstCharPointer PRTSubpatcher_12558::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"STORE/message_obj-27", "STORE/message_obj-88"};
    return resolveFromTable(tag, names);
}

void PRTSubpatcher_12558::receiveStore(const list& values)
{
    const double v = values.size() > 0 ? values[0] : 0.0;
    for (SettingsSlot& slot : slots)
        slot.storedValue = slot.storedCopy = v;
}

void PRTSubpatcher_12558::applyModeValue(double value)
{
    for (Index s = 0; s < kNumSlots; ++s)
        if (slots[s].kind != SettingsSlot::Contour)
            send(s, value);
}

void PRTSubpatcher_12558::applyContourValue(double value)
{
    for (Index s = 0; s < kNumSlots; ++s)
        if (slots[s].kind == SettingsSlot::Contour)
            send(s, value);
}

void PRTSubpatcher_12558::send(Index s, double value)
{
    SettingsSlot& slot = slots[s];
    slot.updateTime(patcherTime);
    const std::int64_t box = boxFor(slot.kind, value);
    if (box < 0 || slot.boxes[Index(box)].empty() || !outlets)
        return;
    const list& chosen = slot.boxes[Index(box)];
    updateTime(slot.patcherTime);
    const SlotRow& row = kSlots[s];
    if (row.outlet) {
        (outlets->*row.outlet)(chosen);
        return;
    }
    _keyed.length = 0;
    _keyed.push(row.bandKey);
    for (std::uint64_t i = 0; i < chosen.size(); ++i)
        _keyed.push(chosen[i]);
    outlets->p_161_target_EQ_list_set(_keyed);
}

} // namespace PRT::patch
