#pragma once

// What a patcher may ask of its engine (reached through its engine link).

#include "PRT_EngineTypes.h"
#include "PRT_List.h"
#include "PRT_PatcherInterface.h"

#include <cstdint>

namespace PRT {

class EngineInterface {
public:
    virtual ~EngineInterface() = default;

    // Clock events: delivered to `target` as processClockEvent(time, index, hasValue, value).
    virtual void scheduleClockEvent(EventTarget* target, ClockIndex index, MillisecondTime time) = 0;
    virtual void scheduleClockEventWithValue(EventTarget* target, ClockIndex index, MillisecondTime time,
                                             ParameterValue value) = 0;
    // Cancels the target's pending clock events of that index, delivering each first if `execute`.
    virtual void flushClockEvents(EventTarget* target, ClockIndex index, bool execute) = 0;
    virtual void flushClockEventsWithValue(EventTarget* target, ClockIndex index, ParameterValue value,
                                           bool execute) = 0;

    virtual void sendMidiEvent(std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2,
                               MillisecondTime time) = 0;
    virtual void sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time) = 0;
    // A value for the sender's parent patcher.
    virtual void sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value,
                            std::int64_t sampleOffset) = 0;
    virtual void sendDataRefUpdated(DataRefIndex index) = 0;

    // Outgoing reports to the clients.
    virtual void sendTempoEvent(double tempo) = 0;
    virtual void sendTransportEvent(TransportState state) = 0;
    virtual void sendBeatTimeEvent(double beatTime) = 0;
    virtual void sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) = 0;
    virtual void sendNumMessage(MessageTag tag, MessageTag objectId, ParameterValue value, MillisecondTime time) = 0;
    virtual void sendListMessage(MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time) = 0;
    virtual void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;

    virtual void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) = 0;
    virtual void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) = 0;
    virtual void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) = 0;

    virtual void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) = 0;
    virtual void rescheduleEventTarget(const EventTarget* target) = 0;

    // The start time of the block while a block is being dispatched or processed. Every child
    // reads it at every block: a plain member the engine keeps, not a virtual call.
    MillisecondTime getCurrentTime() const { return _currentTime; }
    // Marks the patch's stored values as changed by something other than a preset.
    virtual void presetTouched() = 0;

protected:
    MillisecondTime _currentTime = 0;
};

} // namespace PRT
