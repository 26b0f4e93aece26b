#pragma once

// The layout list editors between the speaker position list and the renderer:
// - "add" appends the eight room directions behind the speakers while the room model is on
//   ("Contour" not 0) and hands the result, or the speakers alone, to the layout rotation;
// - "routing" builds one 0 per speaker followed by eight 1s (the room channels' output pair);
// - "remove" drops the last eight items while "Contour" is 0 and writes the renderer's
//   output-pair list.
// So with the room model on the renderer gets n speakers plus 8 room directions and
// [0 x n, 1 x 8]; with it off, the n speakers and [0 x n].

#include "PRT_PatchSupport.h"
#include "control/LayoutRotation.h"

namespace PRT::patch {

// "remove": the renderer's output-pair list from "routing"'s list, without its last drop-count items.
class OutputPairDrop : public ControlPatcher {
public:
    static constexpr const char* kName = "remove";

    OutputPairDrop() = default;
    ~OutputPairDrop() override;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;

    // A joined list from "routing": stored, then all but the last drop-count items written out.
    void listecils_01(const list& joined);
    // An applied "Contour" value: drop count 8 for 0, else 0; the stored list is written again.
    void applyContour(double value);

    // Where the result goes: the renderer's output-pair list.
    list* outputPairList = nullptr;

    double dropCount = 0;      // items dropped from the end
    list dropTable;            // drop count by index: [0, 8]
    list storedJoined;         // the last list from "routing"

private:
    void writeOut();
};

// "routing": n zeros (n = half the speaker list's length) followed by the ones box, to "remove".
class OutputPairList : public ControlPatcher {
public:
    static constexpr const char* kName = "routing";

    OutputPairList() = default;
    ~OutputPairList() override;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;

    // The speaker position list (from the layout path, and again after each room elevation pair).
    void p_167_in1_list_set(const list& speakers);

    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;

    OutputPairDrop* remove = nullptr;

    list message_obj_240;    // the ones box: output pair of each room channel
    list joinRight;          // copy of the ones box taken on each speaker list
    double lengthDivisor = 2;

private:
    list _joined;
};

// "add": the speaker list, followed by the room direction list while its gate is 2, to the rotation.
class LayoutJoin : public ControlPatcher {
public:
    static constexpr const char* kName = "add";
    static constexpr ClockIndex kStartupMessage = 892732297;

    LayoutJoin() = default;
    ~LayoutJoin() override;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;

    // Stamps the time and schedules the start-up message (its gate becomes 2).
    void startup();

    // The speaker position list: stored, then joined and emitted as the gate says.
    void p_164_in1_list_set(const list& speakers);
    // A room elevation pair [upper, lower] from the settings store: the template's rings take it,
    // and the stored speaker list is joined and emitted again. A one-item pair sets the upper ring.
    void setRoomElevations(const list& pair);
    // An applied "Contour" value: gate 2 while the room model is on, 1 while it is off.
    void applyContour(double value);

    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;

    LayoutRotation* rotation = nullptr;

    // 2: speakers then room directions; 1: speakers alone; anything else: nothing.
    double gate = 0;
    list storedSpeakers;
    list joinRight;       // the room direction list the join appends
    list message_obj_5;   // the room direction box
    list roomTemplate;    // azimuths of both rings; elevations from the last pair
    double upperElevation = 0; // degrees
    double lowerElevation = 0; // degrees
    list loadmess_obj_19; // start-up message [2]

private:
    // Steps 2 to 4 of a speaker list: take the box into the join, then emit as the gate says.
    void joinAndEmit();
    void emit(const list& layout);
    list _joined;
};

} // namespace PRT::patch
