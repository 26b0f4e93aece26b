#pragma once

// A client's channel into and out of the engine, and the receiver of what the engine reports.

#include "PRT_Events.h"
#include "PRT_PatcherInterface.h"

#include <functional>
#include <memory>

namespace PRT {

using ScheduleCallback = std::function<void(MillisecondTime)>;

class ParameterEventInterface : public ParameterInterface {
public:
    enum Type {
        QueuedSingleProducer = 0,
        QueuedMultiProducer = 1,
        Immediate = 2,
        ImmediateTrigger = 3,
    };

    virtual void scheduleEvent(EventVariant event) = 0;
    virtual void setScheduleCallback(ScheduleCallback callback) = 0;
    // Delivers what the engine reported to the handler, on the calling thread.
    virtual void drainEvents() = 0;
};

using ParameterEventInterfaceUniquePtr = std::unique_ptr<ParameterEventInterface>;

// The engine's side of a client. Everything here except refreshParameterCountAndValues runs on
// the audio thread.
class ParameterEventInterfaceImpl : public ParameterEventInterface {
public:
    virtual void refreshParameterCountAndValues() = 0;
    // Records a change for the throttled report; `origin` is the parameter event that caused it,
    // or an empty one.
    virtual void notifyParameterValueChanged(const ParameterEvent& origin, ParameterIndex index,
                                             ParameterValue value) = 0;
    virtual void drainIncomingQueueToEventList(EventList<EventVariant>& events, MillisecondTime now) = 0;
    virtual void pushDirtyParameters(MillisecondTime now) = 0;
    virtual void pushOutgoingEvent(EventVariant event) = 0;
    virtual void notifyOutgoingEvents() = 0;
    virtual bool isActive() const = 0;
    virtual void deactivate() = 0;
    virtual void notifyParameterInterfaceDeleted() = 0;
};

class EventHandler {
public:
    virtual ~EventHandler() = default;

    // Runs on the audio thread at the end of a block: only hand work to another thread here.
    virtual void eventsAvailable() = 0;
    virtual void handleParameterEvent(const ParameterEvent&) {}
    virtual void handleMidiEvent(const MidiEvent&) {}
    virtual void handleMessageEvent(const MessageEvent&) {}
    virtual void handlePresetEvent(const PresetEvent&) {}
    virtual void handleTempoEvent(const TempoEvent&) {}
    virtual void handleTransportEvent(const TransportEvent&) {}
    virtual void handleBeatTimeEvent(const BeatTimeEvent&) {}
    virtual void handleTimeSignatureEvent(const TimeSignatureEvent&) {}
    virtual void handleStartupEvent(const StartupEvent&) {}
    virtual void handleBBUEvent(const BBUEvent&) {}

    void linkParameterInterface(ParameterEventInterface* parameterInterface) { _parameterInterface = parameterInterface; }
    ParameterEventInterface* getParameterInterface() const { return _parameterInterface; }

protected:
    ParameterEventInterface* _parameterInterface = nullptr; // not owned
};

} // namespace PRT
