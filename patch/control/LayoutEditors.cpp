/*
 * Derives two lists from the speaker positions. On one path OutputPairList replaces the speakers
 * with one zero each, appends its right-hand list and hands the join to OutputPairDrop, which cuts
 * items off the end and writes the rest to the list it points at. On the other path LayoutJoin
 * sends the rotation either the speakers alone or the speakers followed by the room directions.
 * Each stage keeps its last input, so a "Contour" change can redo the result without a new
 * position list. A receiver is given the sender's time before it is called.
 */
#include "control/LayoutEditors.h"

#include <cmath>

namespace PRT::patch {

namespace {

constexpr MessageTag kTagListin = StringHasher::hash32("listin");
constexpr MessageTag kTagStartupBang = StringHasher::hash32("startupbang");
constexpr MessageTag kTagAddBox = StringHasher::hash32("add/message_obj-5");
constexpr MessageTag kTagAddStartup = StringHasher::hash32("add/loadmess_obj-19");
constexpr MessageTag kTagOnesBox = StringHasher::hash32("routing/message_obj-240");

// Layout lists, joins and their copies: up to 32 speakers and 8 room directions, with room to spare.
constexpr std::uint64_t kListRoom = 2 * 64;

void setSingle(list& box, double value)
{
    box.length = 1;
    box[0] = value;
}

} // namespace

// --- "remove" -----------------------------------------------------------------------------------

OutputPairDrop::~OutputPairDrop() { reportPatcherDestroyed(kName); }

void OutputPairDrop::initialize()
{
    dropCount = 0;
    // Indexed by applyContour: entry 0 keeps the whole join, entry 1 drops its last eight items.
    dropTable = list{0, 8};
    storedJoined.length = 0;
    ControlPatcher::initialize();
}

void OutputPairDrop::prepareToProcess(double rate, Index maxFrames, bool force)
{
    ControlPatcher::prepareToProcess(rate, maxFrames, force);
    reserveList(storedJoined, kListRoom);
}

void OutputPairDrop::listecils_01(const list& joined)
{
    // Kept uncut, so a later nonzero "Contour" can bring the dropped items back.
    storedJoined = joined;
    writeOut();
}

void OutputPairDrop::applyContour(double value)
{
    // A value of 0 picks entry 1: a join of 20 items then leaves 12. Any other value picks entry 0
    // and leaves all 20.
    const std::uint64_t index = value == 0 ? 1 : 0;
    dropCount = std::trunc(dropTable[index]);
    writeOut();
}

void OutputPairDrop::writeOut()
{
    // A negative drop count acts as 0, and a count above the length gives an empty list: 5 stored
    // items less 8 is -3, so nothing is written.
    const double kept = double(storedJoined.size()) - std::max(0.0, dropCount);
    const std::uint64_t count = kept > 0 ? std::uint64_t(kept) : 0;
    if (!outputPairList)
        return;
    // Emptied first because the target is refilled by pushing; otherwise each run would append to
    // the last result.
    outputPairList->length = 0;
    for (std::uint64_t i = 0; i < count; ++i)
        outputPairList->push(storedJoined[i]);
}

// --- "routing" ----------------------------------------------------------------------------------

OutputPairList::~OutputPairList() { reportPatcherDestroyed(kName); }

void OutputPairList::initialize()
{
    joinRight.length = 0;
    lengthDivisor = 2;
    ControlPatcher::initialize();
}

void OutputPairList::prepareToProcess(double rate, Index maxFrames, bool force)
{
    ControlPatcher::prepareToProcess(rate, maxFrames, force);
    reserveList(_joined, kListRoom);
    reserveList(joinRight, 16);
    reserveList(message_obj_240, 16);
}

void OutputPairList::p_167_in1_list_set(const list& speakers)
{
    // Positions come as two numbers per speaker, so 24 items give 12 zeros; a leftover odd item is
    // cut off by the truncation.
    const double n = std::trunc(double(speakers.size()) / lengthDivisor);
    // The box is taken over before the length test, so even a list too short to produce output
    // updates joinRight. An empty box leaves the earlier joinRight in place.
    if (!message_obj_240.empty())
        joinRight = message_obj_240;
    // Written as a negation so that a NaN count, as from 0 / 0, also stops here.
    if (!(n >= 1))
        return;
    _joined.length = 0;
    for (double k = 0; k < n; ++k)
        _joined.push(0.0);
    for (std::uint64_t i = 0; i < joinRight.size(); ++i)
        _joined.push(joinRight[i]);
    if (remove) {
        remove->updateTime(patcherTime);
        remove->listecils_01(_joined);
    }
}

ConstCharPointer OutputPairList::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"listin", "listout", "routing/message_obj-240"};
    return resolveFromTable(tag, names);
}

void OutputPairList::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                       ParameterValue value)
{
    updateTime(time);
    if (tag == kTagListin && objectId == kTagOnesBox)
        setSingle(message_obj_240, value);
}

void OutputPairList::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                        const list& payload)
{
    updateTime(time);
    if (tag == kTagListin && objectId == kTagOnesBox)
        message_obj_240 = payload;
}

void OutputPairList::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    // Only the right-hand side is refreshed; no join is sent until the next speaker list arrives.
    if (tag == kTagListin && objectId == kTagOnesBox && !message_obj_240.empty())
        joinRight = message_obj_240;
}

// --- "add" ----------------------------------------------------------------------------------------

LayoutJoin::~LayoutJoin() { reportPatcherDestroyed(kName); }

void LayoutJoin::initialize()
{
    // While the gate is 0, speaker lists are stored but nothing goes to the rotation; the start-up
    // event or applyContour opens it.
    gate = 0;
    storedSpeakers.length = 0;
    joinRight.length = 0;
    // Eight direction pairs with the elevation second: the first four pairs are the upper ones,
    // the last four the lower ones.
    roomTemplate = list{-45, 45, 45, 45, 135, 45, -135, 45, -45, -45, 45, -45, 135, -45, -135, -45};
    upperElevation = lowerElevation = 0;
    loadmess_obj_19 = list{2};
    ControlPatcher::initialize();
}

void LayoutJoin::prepareToProcess(double rate, Index maxFrames, bool force)
{
    ControlPatcher::prepareToProcess(rate, maxFrames, force);
    for (list* l : {&storedSpeakers, &_joined})
        reserveList(*l, kListRoom);
    for (list* l : {&joinRight, &message_obj_5})
        reserveList(*l, kListRoom);
}

void LayoutJoin::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kStartupMessage);
}

void LayoutJoin::p_164_in1_list_set(const list& speakers)
{
    // The stored list itself may be passed in to repeat the join, and then the copy is skipped.
    if (&speakers != &storedSpeakers)
        storedSpeakers = speakers;
    joinAndEmit();
}

void LayoutJoin::joinAndEmit()
{
    // Picks up whatever the box holds now, so a "listin" that only changed the box takes effect at
    // the next join.
    if (!message_obj_5.empty())
        joinRight = message_obj_5;
    // Gate 2 appends the room directions to the speakers: 12 speakers (24 items) and 8 directions
    // (16 items) make 40 items. Gate 1 sends the 24 speaker items alone.
    if (gate == 2) {
        _joined = storedSpeakers;
        for (std::uint64_t i = 0; i < joinRight.size(); ++i)
            _joined.push(joinRight[i]);
        emit(_joined);
    }
    if (gate == 1)
        emit(storedSpeakers);
}

void LayoutJoin::setRoomElevations(const list& pair)
{
    // A pair sets both elevations, a single item only the upper one, and an empty list neither.
    // For [30, -20] the odd positions 1 to 7 become 30 and 9 to 15 become -20, while the even
    // positions keep their angles.
    if (pair.size() >= 2) {
        lowerElevation = pair[1];
        for (std::uint64_t i : {9, 11, 13, 15})
            roomTemplate[i] = lowerElevation;
    }
    if (pair.size() >= 1) {
        upperElevation = pair[0];
        for (std::uint64_t i : {1, 3, 5, 7})
            roomTemplate[i] = upperElevation;
    }
    // Replaces any list a "listin" had put in the box, then sends the layout again so the new
    // elevations apply at once.
    message_obj_5 = roomTemplate;
    joinAndEmit();
}

void LayoutJoin::applyContour(double value)
{
    // Maps 0 to gate 1 and any nonzero value, negative ones included, to gate 2.
    gate = 1 + (value != 0 ? 1 : 0);
    joinAndEmit();
}

void LayoutJoin::emit(const list& layout)
{
    if (!rotation)
        return;
    // Stamped first so that the layout change takes effect at this patcher's time and not at the
    // rotation's older one.
    rotation->updateTime(patcherTime);
    rotation->setLayout(layout);
}

void LayoutJoin::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    // Only the gate is set, to 2 with the initial start-up list; the next speaker list, elevation
    // pair or "Contour" sends a layout through it.
    if (index == kStartupMessage)
        gate = loadmess_obj_19[0];
}

ConstCharPointer LayoutJoin::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"listin", "listout", "startupbang", "add/message_obj-5",
                                        "add/loadmess_obj-19"};
    return resolveFromTable(tag, names);
}

void LayoutJoin::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    if (tag == kTagListin && objectId == kTagAddBox)
        setSingle(message_obj_5, value);
}

void LayoutJoin::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload)
{
    updateTime(time);
    if (tag == kTagListin && objectId == kTagAddBox)
        message_obj_5 = payload;
}

void LayoutJoin::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    // Refreshes the right-hand list without sending; the start-up bang below likewise sets the
    // gate alone.
    if (tag == kTagListin && objectId == kTagAddBox && !message_obj_5.empty())
        joinRight = message_obj_5;
    else if (tag == kTagStartupBang && objectId == kTagAddStartup)
        gate = loadmess_obj_19[0];
}

} // namespace PRT::patch
