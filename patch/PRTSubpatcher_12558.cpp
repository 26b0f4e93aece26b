#include "PRTSubpatcher_12558.h"

#include "PRT_Logger.h"
#include "PRT_PatcherState.h"
#include "store/EqualiserSettings.h"
#include "store/OutputSettings.h"
#include "store/RoomSettings.h"

#include <atomic>
#include <cstdio>

namespace PRT::patch {

namespace {

constexpr MessageTag kTagListin = StringHasher::hash32("listin");
std::atomic<bool> g_saidLongList{false};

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

void SettingsSlot::configure(const char* slotName, Kind slotKind, PRTSubpatcher_12558* owner, Index place)
{
    name = slotName;
    kind = slotKind;
    store = owner;
    index = place;
    for (Index b = 0; b < kMaxBoxes; ++b)
        std::snprintf(paths[b].data(), paths[b].size(), "STORE/%s/%s", slotName, boxName(b));
}

void SettingsSlot::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    // "listin" messages are copied into the boxes on the audio thread.
    for (list& box : boxes)
        reserveList(box, kBoxCapacity);
}

std::int64_t SettingsSlot::boxOf(MessageTag objectId) const
{
    for (Index b = 0; b < numBoxes(); ++b)
        if (StringHasher::hash32(paths[b].data()) == objectId)
            return std::int64_t(b);
    return -1;
}

ConstCharPointer SettingsSlot::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"listin", "listout"};
    if (ConstCharPointer own = resolveFromTable(tag, names))
        return own;
    const std::int64_t b = boxOf(tag);
    return b >= 0 ? paths[Index(b)].data() : nullptr;
}

void SettingsSlot::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    const std::int64_t b = tag == kTagListin ? boxOf(objectId) : -1;
    if (b < 0)
        return;
    list& box = boxes[Index(b)];
    box.length = 1;
    box[0] = value;
}

void SettingsSlot::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    const std::int64_t b = tag == kTagListin ? boxOf(objectId) : -1;
    if (b < 0)
        return;
    list& box = boxes[Index(b)];
    if (values.size() > kBoxCapacity || values.size() > box.allocated()) {
        // Copying would allocate on the audio thread: the box keeps its list.
        if (!g_saidLongList.exchange(true, std::memory_order_relaxed))
            s_console.log(LogLevel::Error, "settings store: a \"listin\" list longer than 64 values was refused");
        return;
    }
    box.length = values.size();
    for (std::uint64_t i = 0; i < values.size(); ++i)
        box[i] = values[i];
}

void SettingsSlot::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    const std::int64_t b = tag == kTagListin ? boxOf(objectId) : -1;
    if (b >= 0 && store)
        store->sendBox(index, Index(b));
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
    if (const list* output = outputSettings(slot.name, box))
        return *output;
    if (const list* eq = equaliserSettings(slot.name, box))
        return *eq;
    return empty;
}

PRTSubpatcher_12558::PRTSubpatcher_12558() : StartupNode({29237386, 892732297})
{
    for (Index s = 0; s < kNumSlots; ++s)
        slots[s].configure(kSlots[s].name, kSlots[s].kind, this, s);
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
    reserveList(_keyed, SettingsSlot::kBoxCapacity + 1);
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
    if (ConstCharPointer own = resolveFromTable(tag, names))
        return own;
    for (const SettingsSlot& slot : slots)
        if (ConstCharPointer name = slot.resolveTag(tag))
            return name;
    return nullptr;
}

void PRTSubpatcher_12558::getPreset(PatcherStateInterface& preset)
{
    stampNow(*this);
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (SettingsSlot& slot : slots)
        slot.getPreset(children.getSubState(slot.name));
}

void PRTSubpatcher_12558::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (SettingsSlot& slot : slots)
        slot.setPreset(time, children.getSubState(slot.name));
}

void PRTSubpatcher_12558::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                            ParameterValue value)
{
    updateTime(time);
    for (SettingsSlot& slot : slots)
        slot.processNumMessage(tag, objectId, time, value);
}

void PRTSubpatcher_12558::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                             const list& values)
{
    updateTime(time);
    for (SettingsSlot& slot : slots)
        slot.processListMessage(tag, objectId, time, values);
}

void PRTSubpatcher_12558::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    for (SettingsSlot& slot : slots)
        slot.processBangMessage(tag, objectId, time);
}

void PRTSubpatcher_12558::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    for (SettingsSlot& slot : slots)
        slot.processDataViewUpdate(index, time);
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
    route(s, slot.boxes[Index(box)]);
}

void PRTSubpatcher_12558::sendBox(Index s, Index box)
{
    SettingsSlot& slot = slots[s];
    if (box >= slot.numBoxes() || slot.boxes[box].empty() || !outlets)
        return;
    route(s, slot.boxes[box]);
}

void PRTSubpatcher_12558::route(Index s, const list& chosen)
{
    updateTime(slots[s].patcherTime);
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
