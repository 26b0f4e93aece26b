#pragma once

// The engine hosts the installed patcher: it keeps the millisecond clock, the time-ordered event
// lists and the active clients, dispatches the due events before each block and reports what the
// patch changed.

#include "PRT_Buffers.h"
#include "PRT_EngineInterface.h"
#include "PRT_EventQueue.h"
#include "PRT_Events.h"
#include "PRT_ParameterEventInterface.h"
#include "PRT_PatcherInterface.h"
#include "PRT_ServiceQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace PRT {

class EngineCore : public EngineInterface, public ParameterEventInterface, public ProbingInterface {
public:
    EngineCore();
    ~EngineCore() override;
    EngineCore(const EngineCore&) = delete;
    EngineCore& operator=(const EngineCore&) = delete;

    // --- what patch objects call ---
    void scheduleClockEvent(EventTarget* target, ClockIndex index, MillisecondTime time) override;
    void scheduleClockEventWithValue(EventTarget* target, ClockIndex index, MillisecondTime time,
                                     ParameterValue value) override;
    void flushClockEvents(EventTarget* target, ClockIndex index, bool execute) override;
    void flushClockEventsWithValue(EventTarget* target, ClockIndex index, ParameterValue value, bool execute) override;
    void sendMidiEvent(std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2,
                       MillisecondTime time) override;
    void sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time) override;
    void sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, std::int64_t sampleOffset) override;
    void sendDataRefUpdated(DataRefIndex index) override;
    void sendTempoEvent(double tempo) override;
    void sendTransportEvent(TransportState state) override;
    void sendBeatTimeEvent(double beatTime) override;
    void sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator) override;
    void sendNumMessage(MessageTag tag, MessageTag objectId, ParameterValue value, MillisecondTime time) override;
    void sendListMessage(MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time) override;
    void sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue) override;
    void scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset) override;
    void scheduleParameterBang(ParameterIndex index, MillisecondTime offset) override;
    void updatePatcherEventTarget(const EventTarget*, PatcherEventTarget*) override {}
    void rescheduleEventTarget(const EventTarget*) override {}
    void presetTouched() override;

    // --- host side ---
    PatcherInterface* getPatcher() const { return _patcher.get(); }
    virtual bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force);

    ParameterIndex getNumParameters() const override { return _patcher->getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return _patcher->getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return _patcher->getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override
    {
        _patcher->getParameterInfo(index, info);
    }
    ParameterValue getParameterValue(ParameterIndex index) override { return _patcher->getParameterValue(index); }
    // Parameter changes reach the patch only as events.
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _patcher->convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _patcher->convertFromNormalizedParameterValue(index, value);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _patcher->constrainParameterValue(index, value);
    }

    // Installs a patcher (the null patcher for an empty pointer). This form neither waits for the
    // audio thread nor carries state over.
    virtual bool setPatcher(UniquePtr<PatcherInterface> patcher);
    // Index of the first parameter with this id, INVALID_INDEX when there is none.
    ParameterIndex getParameterIndexForId(ConstCharPointer id) const;

    virtual Index InitialActiveParameterInterfaces() const { return 4; }

    // A client of the engine. The core makes synchronous clients only (type 3 a trigger client);
    // they must be used on the thread that processes.
    virtual ParameterEventInterfaceUniquePtr createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* handler);

    void scheduleEvent(EventVariant event) override;
    void setScheduleCallback(ScheduleCallback callback) override { _scheduleCallback = std::move(callback); }
    void drainEvents() override {}

    Index getProbingChannels(std::int32_t outputIndex) const override
    {
        return _patcher->getProbingChannels(outputIndex);
    }

    // One block of `frames` samples: due events first, then the patcher's process, then the
    // clients' reports; the clock then advances by the block.
    virtual void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput);

    virtual void setPresetSync(UniquePresetPtr preset);
    virtual PresetPtr getPresetSync();

    virtual void beginProcessDataRefs() {}
    virtual void endProcessDataRefs() {}

protected:
    // The active-client array belongs to the thread that processes.
    void activateInterface(ParameterEventInterfaceImpl* client);
    void removeActiveInterface(ParameterEventInterfaceImpl* client);
    const std::vector<ParameterEventInterfaceImpl*>& activeInterfaces() const { return _activeInterfaces; }
    void reserveActiveInterfaces(Index n) { _activeInterfaces.reserve(n); }
    // Puts `patcher` in place of the current one (which is destroyed), initialises it from
    // `state` between the start-up events and maps its parameter ids.
    void installPatcher(UniquePtr<PatcherInterface> patcher, PatcherStateInterface& state);
    // Every client reads the parameter count and values again.
    void refreshClients();

    // True while a patcher replacement holds processing off.
    virtual bool isReplacingPatcher() const { return false; }

    void processEventsUntil(MillisecondTime time);
    void rebuildParameterIdMap();
    void setCurrentTime(MillisecondTime time) { _currentTime = time; }
    double getMillisecondsPerSample() const { return _msPerSample; }
    void setMillisecondsPerSample(double ms) { _msPerSample = ms; }
    bool isDispatching() const { return _dispatch != nullptr; }

    EventList<EventVariant>& scheduledEvents() { return _scheduledEvents; }
    EventList<EventVariant>& dueEvents() { return _dueEvents; }

    void sendOutgoingEvent(const EventVariant& event);
    void applyPreset(MillisecondTime time, PatcherState& preset);

    UniquePtr<PatcherInterface> _patcher;

private:
    struct DispatchState {
        MillisecondTime endTime;
        Index position; // of the event being delivered in the due list
    };
    // A position into an event list that must keep denoting the same event while handlers insert
    // into or remove from that list (the dispatch position, the scan position of a flush).
    struct ListCursor {
        EventList<EventVariant>* list;
        Index* position;
        ListCursor* next;
    };
    class CursorScope;

    Index insertTracked(EventList<EventVariant>& list, EventVariant&& event);
    void eraseTracked(EventList<EventVariant>& list, Index at);
    void flushClocks(EventTarget* target, ClockIndex index, const ParameterValue* value, bool execute);
    void handlePresetEvent(PresetEvent& event);
    void doSendMidiEvent(const MidiEvent& event);
    PatcherEventTarget* patcherTarget() const { return _patcher.get(); }

    EventList<EventVariant> _dueEvents;
    EventList<EventVariant> _scheduledEvents;
    bool _patcherRunning = false;
    std::vector<ParameterEventInterfaceImpl*> _activeInterfaces;
    std::map<std::string, ParameterIndex> _parameterIdMap;
    ScheduleCallback _scheduleCallback;
    double _msPerSample = 0.02267573696; // 1000 / 44100 until the first preparation
    DispatchState* _dispatch = nullptr;
    ListCursor* _cursors = nullptr;
    // Set during a new patcher's start-up and while a preset is applied: touched notices are
    // ignored and parameter changes go to the clients at once.
    bool _noticeBracket = false;
    EventList<MidiEvent>* _midiOutput = nullptr;
    bool _presetTouched = false;
};

// The engine of the plug-in: the core plus the exclusion between processing, the synchronous
// preset operations and a patcher replacement; queued clients with their registry and service
// queue; external data references.
//
// Exclusion: the inside-process flag is taken with a compare-exchange by process() and by the
// synchronous preset operations, so at most one of them runs patch code at a time. The audio
// thread never waits for it: when a preset operation holds it, that block outputs silence, runs
// no patch code and leaves the clock where it is. The preset operations (message thread) spin
// until they get it. A patcher replacement sets the swap flag and then waits for the inside-process
// flag to clear; whoever takes the flag re-checks the swap flag afterwards and backs out, so with
// sequentially consistent operations at most one side proceeds.
class Engine : public EngineCore {
public:
    // How long setPatcher waits for the audio thread to leave a block before giving up.
    static constexpr std::int64_t kReplacementTimeoutMicroseconds = 10000000;
    // Monotonic microseconds; read only by the thread that replaces the patcher.
    using MicrosecondClock = std::function<std::int64_t()>;

    Engine();
    // Deactivates every client and hands outside memory back to its owners before the patch goes.
    ~Engine() override;

    void updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget) override;
    void rescheduleEventTarget(const EventTarget* target) override;

    bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    Index InitialActiveParameterInterfaces() const override { return 32; }

    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput) override;

    // Dropped while a patcher replacement runs; never overlaps a block.
    void setPresetSync(UniquePresetPtr preset) override;
    // A DummyPreset while a patcher replacement runs; never overlaps a block.
    PresetPtr getPresetSync() override;

    // Installs a patcher while audio may be running: holds the audio thread off, carries the old
    // patcher's state into the new one, drops events aimed into the old one and prepares the new
    // one as the old one was. False for an empty pointer (the null patcher is installed) and when
    // the audio thread did not leave its block in time (nothing changes; the given patcher is
    // destroyed).
    bool setPatcher(UniquePtr<PatcherInterface> patcher) override;
    void setMicrosecondClock(MicrosecondClock clock) { _clock = std::move(clock); }

    // Types 0 and 1 are queued clients usable from other threads; 2 and 3 synchronous ones.
    ParameterEventInterfaceUniquePtr createParameterInterface(ParameterEventInterface::Type type,
                                                              EventHandler* handler) override;
    // Any thread: queues a client's creation or deletion for the thread that processes.
    void postServiceNotification(const ServiceNotification& notification);

    // --- external data references ---
    // Applies the queued requests at the start of a block (audio thread).
    void beginProcessDataRefs() override;
    // One producer thread at a time: installs or takes out the memory of a named data reference
    // at the start of the next block.
    void queueExternalDataEvent(ExternalDataEvent request);
    // The record of the data reference of that name, or null. Rebuilt by setPatcher only.
    std::shared_ptr<ExternalDataRef> getExternalDataRef(std::string_view name) const;
    Index getNumExternalDataRefs() const { return _externalDataRefsByIndex.size(); }

protected:
    bool isReplacingPatcher() const override { return _swapping.load(); }

    // Replacement handshake: sets the swap flag and busy-waits until no block or preset operation
    // runs. Gives up (clearing the swap flag) after `timeoutMicroseconds` and returns false. While
    // it is held, the calling thread owns everything the audio thread normally owns.
    bool holdProcessing(std::int64_t timeoutMicroseconds);
    void releaseProcessing();

    // Applies the client creations and deletions queued for the processing thread.
    virtual void handleServiceQueue();

private:
    using ExternalDataRefPtr = std::shared_ptr<ExternalDataRef>;

    bool acquireForPresetOperation();
    void rebuildExternalDataRefs();

    std::mutex _registryMutex;
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> _registry;
    std::map<std::string, ExternalDataRefPtr, std::less<>> _externalDataRefs; // by name
    std::vector<ExternalDataRefPtr> _externalDataRefsByIndex;
    EventQueue<ExternalDataEvent, SingleProducerQueue<ExternalDataEvent>> _dataRequests;
    std::mutex _serviceMutex; // serialises the producers of the service queue
    ServiceQueue _serviceQueue;
    MicrosecondClock _clock;
    std::atomic<bool> _swapping{false};
    std::atomic<bool> _insideProcess{false};
};

} // namespace PRT
