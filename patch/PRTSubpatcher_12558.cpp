#include "PRTSubpatcher_12558.h"

#include "store/RoomSettings.h"

namespace PRT::patch {

namespace {

struct SlotRow {
    const char* name;
    SettingsSlot::Kind kind;
};

constexpr SlotRow kSlots[PRTSubpatcher_12558::kNumSlots] = {
    {"t[3]", SettingsSlot::Contour}, {"t[2]", SettingsSlot::Contour}, {"t[5]", SettingsSlot::Contour},
    {"t[6]", SettingsSlot::Contour}, {"t[4]", SettingsSlot::Contour}, {"t", SettingsSlot::Contour},
    {"t[1]", SettingsSlot::Contour}, {"m[5]", SettingsSlot::Mode},    {"m[4]", SettingsSlot::Mode},
    {"g[6]", SettingsSlot::Global},  {"g[9]", SettingsSlot::Global},  {"g[11]", SettingsSlot::Global},
    {"m[3]", SettingsSlot::Mode},    {"g[7]", SettingsSlot::Global},  {"g[10]", SettingsSlot::Global},
    {"g[8]", SettingsSlot::Global},  {"m[2]", SettingsSlot::Mode},    {"g", SettingsSlot::Global},
    {"g[3]", SettingsSlot::Global},  {"g[5]", SettingsSlot::Global},  {"m[1]", SettingsSlot::Mode},
    {"m", SettingsSlot::Mode},       {"g[1]", SettingsSlot::Global},  {"g[4]", SettingsSlot::Global},
    {"g[2]", SettingsSlot::Global}};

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

} // namespace PRT::patch
