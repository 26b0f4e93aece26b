/*
 * Runs a patch block by block: events from client queues, the host's MIDI input and the patch
 * itself are merged by time, the ones due by the block's end are delivered to the patcher, then it
 * renders audio and changes are reported to the clients. EngineCore keeps two event lists, one for
 * what is scheduled and one for what is due in the current pass, and expects one thread at a time.
 * Engine adds that exclusion with two atomic flags, _insideProcess and _swapping, which keep
 * blocks, preset operations and patcher replacement apart. Client registrations and external
 * memory arrive through queues that are emptied at the start of a block.
 */
#include "PRT_Engine.h"

#include "PRT_NullPatcher.h"
#include "PRT_ParameterInterfaces.h"
#include "PRT_PatcherState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace PRT {

namespace {

// Room reserved in each event list, so the audio thread never grows one: the clients' events
// take at most three quarters of it per block (768), the rest is for what the patch schedules.
constexpr Index kInitialEventCapacity = 1024;

// Low byte of a value truncated toward zero; values no integer can hold give 0.
std::uint8_t lowByte(double value)
{
    // Written as a negation so that NaN, for which the comparison is false, also gives 0. The
    // bound lies below 2^63, which keeps the cast to int64 defined.
    if (!(std::fabs(value) < 9.0e18))
        return 0;
    // Going through the signed type first gives negative values their two's complement byte: -1.5
    // becomes -1 and then 255, while 256.7 becomes 256 and then 0.
    return std::uint8_t(std::uint64_t(std::int64_t(value)) & 0xFF);
}

// Message length in bytes, the status byte included.
Index midiLengthForStatus(std::uint8_t status)
{
    // Program change (0xC0 to 0xCF) and channel pressure (0xD0 to 0xDF) carry one data byte, as do
    // the system messages 0xF1 and 0xF3.
    if ((status >= 0xC0 && status <= 0xDF) || status == 0xF1 || status == 0xF3)
        return 2;
    if (status == 0xF6 || status >= 0xF8)
        return 1;
    // Whatever is left counts as three bytes, also a first byte below 0x80 that is no status at
    // all.
    return 3;
}

} // namespace

// Registers a cursor for the lifetime of a scope; cursors form a stack.
class EngineCore::CursorScope {
public:
    // The position is kept by address: insertTracked() and eraseTracked() change the caller's own
    // variable, which must outlive the scope.
    CursorScope(EngineCore& engine, EventList<EventVariant>& list, Index* position)
        : _engine(engine), _node{&list, position, engine._cursors}
    {
        // The stack links to a node inside this object, so a copy or a move of the scope would
        // leave the engine pointing at the wrong place.
        _engine._cursors = &_node;
    }
    // Restores the cursor that was on top before; this holds because nested scopes end in the
    // reverse order of their start.
    ~CursorScope() { _engine._cursors = _node.next; }
    CursorScope(const CursorScope&) = delete;
    CursorScope& operator=(const CursorScope&) = delete;

private:
    EngineCore& _engine;
    ListCursor _node;
};

// Starts with a NullPatcher so that the methods below can use _patcher without a null check.
EngineCore::EngineCore()
    : _patcher(new NullPatcher()), _dueEvents(kInitialEventCapacity), _scheduledEvents(kInitialEventCapacity)
{
    _activeInterfaces.reserve(4);
    _patcher->setEngineAndPatcher(this, nullptr);
}

EngineCore::~EngineCore()
{
    // Pending events go without delivery; the patcher goes last.
    _scheduleCallback = nullptr;
    _parameterIdMap.clear();
    // Events can hold bare pointers to targets inside the patcher, so both lists are emptied while
    // it still exists.
    _dueEvents.clear();
    _scheduledEvents.clear();
    _patcher.reset();
}

// Adds an event and keeps each registered cursor of this list on the event it named before.
Index EngineCore::insertTracked(EventList<EventVariant>& list, EventVariant&& event)
{
    const Index at = list.addEvent(std::move(event));
    // An insertion at the cursor's own index pushes its event up too, hence <=: with the cursor at
    // 3, inserting at 3 moves it to 4, inserting at 4 leaves it alone.
    for (ListCursor* c = _cursors; c; c = c->next)
        if (c->list == &list && at <= *c->position)
            ++*c->position;
    return at;
}

// Counterpart of insertTracked(). Erasing the event a cursor stands on leaves the cursor's number
// unchanged, so it then names the following event; flushClocks() relies on this.
void EngineCore::eraseTracked(EventList<EventVariant>& list, Index at)
{
    list.erase(at);
    for (ListCursor* c = _cursors; c; c = c->next)
        if (c->list == &list && at < *c->position)
            --*c->position;
}

// Outside a pass an event simply waits in the scheduled list. Inside one, the event being handled
// decides whether the new one still runs in this pass, and at what time at the earliest.
void EngineCore::scheduleEvent(EventVariant event)
{
    if (!_dispatch) {
        _scheduledEvents.addEvent(std::move(event));
        return;
    }

    MillisecondTime time = getEventTime(event);
    const Index current = _dispatch->position;
    const MillisecondTime currentTime = getEventTime(_dueEvents[current]);

    // A clock that reschedules itself for the instant it is handling moves one sample on
    // instead of running again at the same instant.
    if (auto* clock = std::get_if<ClockEvent>(&event); clock && time - currentTime < _msPerSample) {
        // Looks back from the handled event for the latest run of the same clock. At 48 kHz a
        // sample lasts about 0.0208 ms, so a clock handled at 10 ms and asked for again at 10 ms
        // gets 10.0208 ms. Without this step such a clock would keep the pass from ever ending.
        for (Index i = current + 1; i-- > 0;) {
            const MillisecondTime seen = getEventTime(_dueEvents[i]);
            // Times only fall further back in the list, so once an entry is more than a sample
            // before the wanted time no earlier one can matter.
            if (!(time - seen <= _msPerSample))
                break;
            const auto* other = std::get_if<ClockEvent>(&_dueEvents[i]);
            if (other && other->target == clock->target && other->eventIndex == clock->eventIndex) {
                // An entry that gets here is at most one sample before the wanted time, so this
                // never moves the clock earlier than asked.
                time = seen + _msPerSample;
                clock->time = time;
                break;
            }
        }
    }

    // The end time is inclusive, as in the collection loop of processEventsUntil().
    if (time <= _dispatch->endTime) {
        // Handlers schedule relative to the event they handle; one that asks for an earlier time
        // gets the handled event's time, so it still runs in this pass, after what already ran.
        if (time < currentTime)
            setEventTime(event, currentTime);
        // The tracked insertion is needed here because the running pass, and perhaps a flush
        // inside it, holds an index into this list.
        insertTracked(_dueEvents, std::move(event));
    } else {
        _scheduledEvents.addEvent(std::move(event));
    }
}

// Schedules a clock without a value. The cast is unchecked, so the target has to be a
// PatcherEventTarget.
void EngineCore::scheduleClockEvent(EventTarget* target, ClockIndex index, MillisecondTime time)
{
    scheduleEvent(ClockEvent{index, time, 0.0, false, static_cast<PatcherEventTarget*>(target)});
    // The callback gets the time that was asked for, even where scheduleEvent() moved the event.
    // It stays quiet while the patcher is being replaced.
    if (_scheduleCallback && !isReplacingPatcher())
        _scheduleCallback(time);
}

// As scheduleClockEvent(), with a value that travels with the event and by which
// flushClockEventsWithValue() can pick it out.
void EngineCore::scheduleClockEventWithValue(EventTarget* target, ClockIndex index, MillisecondTime time,
                                             ParameterValue value)
{
    scheduleEvent(ClockEvent{index, time, value, true, static_cast<PatcherEventTarget*>(target)});
    if (_scheduleCallback && !isReplacingPatcher())
        _scheduleCallback(time);
}

void EngineCore::flushClockEvents(EventTarget* target, ClockIndex index, bool execute)
{
    // A null value pointer makes events with any value match.
    flushClocks(target, index, nullptr, execute);
}

void EngineCore::flushClockEventsWithValue(EventTarget* target, ClockIndex index, ParameterValue value, bool execute)
{
    flushClocks(target, index, &value, execute);
}

// Removes the matching clock events that have not run yet and, with execute set, delivers each one
// at once instead of at its own time.
void EngineCore::flushClocks(EventTarget* target, ClockIndex index, const ParameterValue* value, bool execute)
{
    const PatcherEventSender sender(patcherTarget(), patcherTarget(), getCurrentTime());
    PatcherEventTarget* const wanted = static_cast<PatcherEventTarget*>(target);
    const auto matches = [&](const EventVariant& e) {
        const auto* clock = std::get_if<ClockEvent>(&e);
        // Values are compared for exact equality, so the caller must pass the very value it
        // scheduled; NaN matches nothing.
        return clock && clock->target == wanted && clock->eventIndex == index && (!value || clock->value == *value);
    };
    // Delivering a flushed event may schedule or flush others; the cursor keeps the scan on track.
    const auto sweep = [&](EventList<EventVariant>& list, Index start) {
        Index cursor = start;
        CursorScope scope(*this, list, &cursor);
        // The size is read afresh on each turn, since a delivered event may lengthen or shorten
        // the list.
        while (cursor < list.size()) {
            if (!matches(list[cursor])) {
                ++cursor;
                continue;
            }
            // Copied out and erased before delivery: the reference would not survive the erasure,
            // and a handler that flushes the same clock must not find this event again.
            const EventVariant removed = list[cursor];
            // No step forward afterwards, as the cursor already stands on the event that followed.
            eraseTracked(list, cursor);
            if (execute)
                sender.sendEvent(removed);
        }
    };
    // Starts behind the handled event, whose slot is still in the list. Outside a pass the due
    // list is left alone, which is what keeps the events Engine::setPatcher() sets aside there out
    // of reach of a flush.
    if (_dispatch)
        sweep(_dueEvents, _dispatch->position + 1);
    sweep(_scheduledEvents, 0);
}

// Delivers what is scheduled up to and including the given time, together with what the handlers
// add within that span. _currentTime is not advanced here; process() does that after the block.
void EngineCore::processEventsUntil(MillisecondTime time)
{
    // The pass never ends before the current time, even when an earlier time is asked for.
    DispatchState state{std::max(_currentTime, time), 0};

    // Counting from the front suffices because the list is ordered by time. The events are moved
    // over first and the emptied entries then removed in one go.
    Index due = 0;
    while (due < _scheduledEvents.size() && getEventTime(_scheduledEvents[due]) <= state.endTime)
        ++due;
    for (Index i = 0; i < due; ++i)
        _dueEvents.addEvent(std::move(_scheduledEvents[i]));
    _scheduledEvents.eraseFront(due);

    const PatcherEventSender sender(patcherTarget(), patcherTarget(), getCurrentTime());

    // Also runs when a handler throws: the undelivered due events are dropped and no pointer to
    // the local state remains. Being declared before the cursor scope, it clears the list after
    // the cursor has been taken off the stack.
    struct PassGuard {
        EngineCore& engine;
        ~PassGuard()
        {
            engine._dispatch = nullptr;
            engine._dueEvents.clear();
        }
    } guard{*this};

    // By index: handlers may add events to the due list while it is walked.
    CursorScope scope(*this, _dueEvents, &state.position);
    // The position is itself a tracked cursor, so an event inserted at or before it moves it along
    // and no event is delivered twice.
    for (; state.position < _dueEvents.size(); ++state.position) {
        // While this is set, the scheduling and notification methods know that a handler is
        // running and look up the handled event through it.
        _dispatch = &state;
        EventVariant& slot = _dueEvents[state.position];
        // The cast needs the enumerators of EventKind in the same order as the alternatives of the
        // variant.
        switch (EventKind(slot.index())) {
        case EventKind::Preset: {
            // Moved out for the same reason as in the default case; the engine itself carries out
            // preset events, they do not go to the sender.
            PresetEvent event = std::move(std::get<PresetEvent>(slot));
            handlePresetEvent(event);
            break;
        }
        // Startup events go to the clients rather than to the patcher. Between Begin and End
        // parameter changes are reported as single events and preset touches are ignored.
        case EventKind::Startup: {
            const StartupEvent event = std::get<StartupEvent>(slot);
            sendOutgoingEvent(event);
            if (event.type == StartupEvent::Begin)
                _noticeBracket = true;
            else if (event.type == StartupEvent::End)
                _noticeBracket = false;
            break;
        }
        default: {
            // Moved out: the slot may move when handlers grow the list. What stays behind
            // keeps its time, kind, target and clock index, which is all later steps read.
            const EventVariant event = std::move(slot);
            sender.sendEvent(event);
            break;
        }
        }
        _dispatch = nullptr;
    }
}

// One block: take in memory changes, MIDI and client events, deliver what falls due, render,
// report to the clients, and move the time on last.
void EngineCore::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, const EventList<MidiEvent>* midiInput,
                         EventList<MidiEvent>* midiOutput)
{
    PatcherInterface& patcher = *_patcher;
    const double sampleRate = patcher.getSampleRate();
    // An unprepared patcher has no sample rate; its blocks take no time rather than forever.
    const MillisecondTime blockDuration =
        sampleRate > 0 && std::isfinite(sampleRate) ? double(frames) * 1000.0 / sampleRate : 0.0;
    // For example, 480 frames at 48000 Hz last 10 ms, so a block that starts at 100 ms ends at 110
    // ms.
    const MillisecondTime endTime = _currentTime + blockDuration;

    // A patcher with a fixed vector size cannot render another length, so the block is silent.
    // Time still advances, and events already queued wait for the next block that fits.
    if (frames != patcher.getMaxBlockSize() && patcher.hasFixedVectorSize()) {
        zeroOutputs(outputs, 0, numOutputs, frames);
        if (midiOutput)
            midiOutput->clear();
        _currentTime = endTime;
        return;
    }

    // Covers an exception from a handler or the patcher: without it the engine would keep a
    // pointer to the caller's MIDI list and go on deferring outlet values.
    struct BlockGuard {
        EngineCore& engine;
        ~BlockGuard()
        {
            engine._patcherRunning = false;
            engine._midiOutput = nullptr;
        }
    } guard{*this};

    // Comes before the event pass so that the update events it schedules for the block's start are
    // delivered before this block is rendered.
    beginProcessDataRefs();

    if (midiInput)
        for (const MidiEvent& event : *midiInput)
            _scheduledEvents.addEvent(EventVariant(event));

    _midiOutput = midiOutput;

    // After this the scheduled list holds everything that arrived from outside for this block, in
    // one order of time.
    for (ParameterEventInterfaceImpl* client : _activeInterfaces)
        client->drainIncomingQueueToEventList(_scheduledEvents, _currentTime);

    // The events of the whole block run before its audio is rendered; their times tell the patch
    // where in the block they belong.
    processEventsUntil(endTime);

    // Signal parameters count as extra channels after the audio channels. The smaller number wins,
    // so the patcher is never given more channels than the caller passed or than it declares.
    const Index patcherInputs =
        std::min(numInputs, patcher.getNumInputChannels() + patcher.getNumSignalInParameters());
    const Index patcherOutputs =
        std::min(numOutputs, patcher.getNumOutputChannels() + patcher.getNumSignalOutParameters());
    // Makes sendOutlet() queue values instead of calling the parent while audio is being rendered.
    _patcherRunning = true;
    patcher.process(inputs, patcherInputs, outputs, patcherOutputs, frames);
    // Output channels the patcher does not fill become silent: with 4 given and 2 used, channels 2
    // and 3 are zeroed.
    zeroOutputs(outputs, patcherOutputs, numOutputs, frames);
    _patcherRunning = false;

    // Notification comes last for each client, when everything this block has for it is already
    // queued.
    for (ParameterEventInterfaceImpl* client : _activeInterfaces) {
        client->pushDirtyParameters(_currentTime);
        if (_presetTouched)
            client->pushOutgoingEvent(PresetEvent(_currentTime, PresetEvent::Touched));
        client->notifyOutgoingEvents();
    }

    // Cleared only after the loop, so that each active client gets the notice.
    _presetTouched = false;
    endProcessDataRefs();
    _midiOutput = nullptr;
    // Set at the end because everything sent during the block is stamped relative to its start.
    _currentTime = endTime;
}

// Hands the same event to each client, so a shared payload would be one object for all of them;
// sendListMessage() therefore has a loop of its own.
void EngineCore::sendOutgoingEvent(const EventVariant& event)
{
    for (ParameterEventInterfaceImpl* client : _activeInterfaces)
        client->pushOutgoingEvent(event);
}

// Applies a state between two notices. While the bracket is open, changed parameters are sent one
// by one and presetTouched() does nothing, so loading a preset does not count as editing it.
void EngineCore::applyPreset(MillisecondTime time, PatcherState& preset)
{
    _noticeBracket = true;
    sendOutgoingEvent(PresetEvent(time, PresetEvent::SettingBegin));
    try {
        _patcher->setPreset(time, preset);
    } catch (...) {
        // Clients that saw the bracket open must see it close.
        _noticeBracket = false;
        sendOutgoingEvent(PresetEvent(time, PresetEvent::SettingEnd));
        throw;
    }
    sendOutgoingEvent(PresetEvent(time, PresetEvent::SettingEnd));
    _noticeBracket = false;
}

// Carries out Set and Get. The other types are notices meant for clients and have no effect here.
void EngineCore::handlePresetEvent(PresetEvent& event)
{
    switch (event.type) {
    case PresetEvent::Set:
        if (event.preset)
            applyPreset(event.time, *event.preset);
        break;
    case PresetEvent::Get:
        // Without a callback nobody could receive the state, so none is made.
        if (event.callback) {
            auto state = std::make_shared<PatcherState>();
            _patcher->getPreset(*state);
            // Runs during event delivery, on the thread that processes the block, and receives a
            // state made just for it.
            event.callback(std::move(state));
        }
        break;
    default:
        break;
    }
}

// Applies the state at once rather than through the event list, so the caller must make sure that
// no block runs meanwhile; Engine::setPresetSync() does so. A null preset is ignored.
void EngineCore::setPresetSync(UniquePresetPtr preset)
{
    if (preset)
        applyPreset(_currentTime, *preset);
}

PresetPtr EngineCore::getPresetSync()
{
    auto state = std::make_shared<PatcherState>();
    _patcher->getPreset(*state);
    return state;
}

// Sets a flag that process() turns into one notice after rendering, however many touches came
// before.
void EngineCore::presetTouched()
{
    if (!_noticeBracket)
        _presetTouched = true;
}

// Reports a changed value to the clients, together with the event that caused it where there is
// one.
void EngineCore::notifyParameterValueChanged(ParameterIndex index, ParameterValue value, bool ignoreValue)
{
    ParameterEvent origin;
    // A change made while a parameter event is delivered is traced back to that event, so its
    // source goes along. With ignoreValue set, or outside a pass, the origin stays a default one.
    if (_dispatch && !ignoreValue)
        if (const auto* delivering = std::get_if<ParameterEvent>(&_dueEvents[_dispatch->position]))
            origin = *delivering;

    // Within a bracket the change is pushed immediately, which keeps it between the opening and
    // the closing notice; otherwise each client decides what to do with it.
    if (_noticeBracket) {
        for (ParameterEventInterfaceImpl* client : _activeInterfaces)
            client->pushOutgoingEvent(ParameterEvent{index, _currentTime, value, origin.source, nullptr});
    } else {
        for (ParameterEventInterfaceImpl* client : _activeInterfaces)
            client->notifyParameterValueChanged(origin, index, value);
    }
}

// The offset counts from the block's start, not from the event being handled: at 100 ms an offset
// of 2.5 gives 102.5 ms. The event names no source.
void EngineCore::scheduleParameterChange(ParameterIndex index, ParameterValue value, MillisecondTime offset)
{
    scheduleEvent(ParameterEvent{index, _currentTime + offset, value, nullptr, nullptr});
}

void EngineCore::scheduleParameterBang(ParameterIndex index, MillisecondTime offset)
{
    scheduleEvent(ParameterBangEvent{index, _currentTime + offset, nullptr});
}

// Passes an outlet value to the parent, directly or, during rendering, as an event.
void EngineCore::sendOutlet(EngineLink* sender, OutletIndex index, ParameterValue value, std::int64_t sampleOffset)
{
    PatcherEventTarget* parent = sender ? sender->getParentTarget() : nullptr;
    if (!parent)
        return; // only patchers with a parent send outlet values
    if (_patcherRunning) {
        // Delivered one block later, at that sample offset.
        const double samples = double(_patcher->getMaxBlockSize()) + double(sampleOffset);
        // With a maximum block size of 64, an offset of 10 samples and 48 kHz this is 74 samples,
        // about 1.54 ms, after the block's start.
        const MillisecondTime time = _currentTime + samples * 1000.0 / _patcher->getSampleRate();
        scheduleEvent(OutletEvent{time, sender, index, value, parent});
    } else {
        parent->processOutletAtCurrentTime(sender, index, value);
    }
}

// During a pass the patcher is told at once, with the time of the handled event; otherwise an
// event is queued for the next pass.
void EngineCore::sendDataRefUpdated(DataRefIndex index)
{
    if (_dispatch)
        _patcher->processDataViewUpdate(index, getEventTime(_dueEvents[_dispatch->position]));
    else
        scheduleEvent(DataRefEvent{index, _currentTime, DataRefEvent::UpdateDataRef, _patcher->getParentTarget()});
}

// A time in the past is raised to the current one. All three bytes are stored, each cut to its low
// 8 bits, and the length says how many of them count.
void EngineCore::sendMidiEvent(std::int32_t port, std::int32_t b0, std::int32_t b1, std::int32_t b2,
                               MillisecondTime time)
{
    MidiEvent event;
    event.time = std::max(_currentTime, time);
    event.port = port;
    event.data[0] = std::uint8_t(b0);
    event.data[1] = std::uint8_t(b1);
    event.data[2] = std::uint8_t(b2);
    event.length = midiLengthForStatus(event.data[0]);
    doSendMidiEvent(event);
}

// Cuts the list into pieces of three without looking at status bytes: 7 values give events of 3, 3
// and 1 bytes, all at the same time. An empty list sends nothing.
void EngineCore::sendMidiEventList(std::int32_t port, const list& bytes, MillisecondTime time)
{
    const MillisecondTime at = std::max(_currentTime, time);
    const Index n = bytes.size();
    for (Index i = 0; i < n; i += 3) {
        MidiEvent event;
        event.time = at;
        event.port = port;
        event.length = std::min<Index>(3, n - i);
        for (Index k = 0; k < event.length; ++k)
            event.data[k] = lowByte(bytes[i + k]);
        doSendMidiEvent(event);
    }
}

// The host's list is available only during a block; the clients get the event in either case.
void EngineCore::doSendMidiEvent(const MidiEvent& event)
{
    if (_midiOutput)
        _midiOutput->addEvent(event);
    sendOutgoingEvent(event);
}

// This and the next three notices carry _currentTime, which during a block is the block's start.
void EngineCore::sendTempoEvent(double tempo) { sendOutgoingEvent(TempoEvent{_currentTime, tempo}); }

void EngineCore::sendTransportEvent(TransportState state) { sendOutgoingEvent(TransportEvent{_currentTime, state}); }

void EngineCore::sendBeatTimeEvent(double beatTime) { sendOutgoingEvent(BeatTimeEvent{_currentTime, beatTime}); }

void EngineCore::sendTimeSignatureEvent(std::int64_t numerator, std::int64_t denominator)
{
    sendOutgoingEvent(TimeSignatureEvent{_currentTime, numerator, denominator});
}

// The time is passed on as given, without being raised to the current one.
void EngineCore::sendNumMessage(MessageTag tag, MessageTag objectId, ParameterValue value, MillisecondTime time)
{
    sendOutgoingEvent(MessageEvent{tag, objectId, time, MessageEvent::Number, value, nullptr, nullptr});
}

void EngineCore::sendListMessage(MessageTag tag, MessageTag objectId, const list& payload, MillisecondTime time)
{
    // Each client gets a list of its own.
    for (ParameterEventInterfaceImpl* client : _activeInterfaces)
        client->pushOutgoingEvent(
            MessageEvent{tag, objectId, time, MessageEvent::List, 0.0, std::make_shared<list>(payload), nullptr});
}

void EngineCore::sendBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    sendOutgoingEvent(MessageEvent{tag, objectId, time, MessageEvent::Bang, 0.0, nullptr, nullptr});
}

// A rate of zero or less leaves the sample duration as it was, which avoids a division by zero;
// the patcher is told in any case.
bool EngineCore::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    if (sampleRate > 0)
        _msPerSample = 1000.0 / sampleRate;
    _patcher->prepareToProcess(sampleRate, maxBlockSize, force);
    return true;
}

// Replacement without taking over state or settings from the old patcher. It has no protection
// against a running block; Engine's version adds that.
bool EngineCore::setPatcher(UniquePtr<PatcherInterface> patcher)
{
    if (!patcher)
        patcher.reset(new NullPatcher());

    // Events addressed into the old patcher cannot outlive it.
    for (Index i = 0; i < _scheduledEvents.size();) {
        if (getEventTarget(_scheduledEvents[i]))
            _scheduledEvents.erase(i);
        else
            ++i;
    }

    PatcherStateDummy noState;
    installPatcher(std::move(patcher), noState);
    // Has to follow the installation, as the clients reread the count and values from the new
    // patcher.
    refreshClients();
    return true;
}

void EngineCore::installPatcher(UniquePtr<PatcherInterface> patcher, PatcherStateInterface& state)
{
    // The old patcher is destroyed only once the new one is in place, so _patcher is not null
    // while the old destructor runs.
    UniquePtr<PatcherInterface> old = std::move(_patcher);
    _patcher = std::move(patcher);
    old.reset();

    _patcher->setEngineAndPatcher(this, nullptr);
    // Both startup events carry the current time, so what initialize() schedules for that same
    // time lies between them. They take effect when the next pass delivers them.
    scheduleEvent(StartupEvent{_currentTime, StartupEvent::Begin});
    _patcher->initialize(state);
    scheduleEvent(StartupEvent{_currentTime, StartupEvent::End});
    rebuildParameterIdMap();
}

void EngineCore::refreshClients()
{
    for (ParameterEventInterfaceImpl* client : _activeInterfaces)
        client->refreshParameterCountAndValues();
}

// Has to run after each change of patcher, since the indices belong to the installed one.
void EngineCore::rebuildParameterIdMap()
{
    _parameterIdMap.clear();
    const ParameterIndex n = _patcher->getNumParameters();
    for (ParameterIndex i = 0; i < n; ++i) {
        const ConstCharPointer id = _patcher->getParameterId(i);
        _parameterIdMap.emplace(id ? id : "", i); // an id already present keeps its first index
    }
}

// A null id is looked up under the key that rebuildParameterIdMap() uses for parameters without an
// id. An unknown id gives INVALID_INDEX.
ParameterIndex EngineCore::getParameterIndexForId(ConstCharPointer id) const
{
    const auto it = _parameterIdMap.find(id ? id : "");
    return it == _parameterIdMap.end() ? INVALID_INDEX : it->second;
}

// Makes the clients that need no queue; a type other than ImmediateTrigger gets the synchronous
// one. Engine handles the queued types before it comes here.
ParameterEventInterfaceUniquePtr EngineCore::createParameterInterface(ParameterEventInterface::Type type,
                                                                      EventHandler* /*handler*/)
{
    if (type == ParameterEventInterface::ImmediateTrigger)
        return std::make_unique<ParameterInterfaceTrigger>(*this);
    return std::make_unique<ParameterInterfaceSync>(*this);
}

// Stores a bare pointer, so the client must be removed with removeActiveInterface() before it is
// destroyed.
void EngineCore::activateInterface(ParameterEventInterfaceImpl* client) { _activeInterfaces.push_back(client); }

void EngineCore::removeActiveInterface(ParameterEventInterfaceImpl* client)
{
    _activeInterfaces.erase(std::remove(_activeInterfaces.begin(), _activeInterfaces.end(), client),
                            _activeInterfaces.end());
}

// ---------------------------------------------------------------------------------------------

namespace {

// A steady clock, so that a change of the system time cannot stretch or cut the timeout in
// holdProcessing().
std::int64_t steadyMicroseconds()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Engine::Engine() : _clock(steadyMicroseconds)
{
    // Room for every client the plug-in makes, so activating one on the audio thread does not
    // allocate.
    reserveActiveInterfaces(InitialActiveParameterInterfaces());
}

// Cuts off the clients, then returns external memory to its owners. This runs before EngineCore's
// destructor, so the patcher whose data refs are changed here still exists.
Engine::~Engine()
{
    {
        // A client handle that outlives the engine must not reach it any more.
        std::lock_guard<std::mutex> lock(_registryMutex);
        for (const auto& client : _registry)
            client->deactivate();
    }
    for (auto& [name, record] : _externalDataRefs) {
        // Without a callback there is nobody to hand the memory back to.
        if (!record->releaseCallback || !record->data)
            continue;
        // Kept in a local because the record is cleared before the callback gets the pointer.
        char* const data = record->data;
        // The patch must not see the memory once its owner has it back.
        if (record->dataRef && record->dataRef->data == data && !record->dataRef->owned) {
            record->dataRef->data = nullptr;
            record->dataRef->size = 0;
            record->dataRef->allocatedSize = 0;
        }
        record->data = nullptr;
        record->releaseCallback(name.c_str(), data);
    }
}

// Makes a client from two queues, one for each direction. The handle returned and the registry
// share ownership of the implementation.
ParameterEventInterfaceUniquePtr Engine::createParameterInterface(ParameterEventInterface::Type type,
                                                                  EventHandler* handler)
{
    using Queue = EventVariantQueue;
    std::shared_ptr<ParameterEventInterfaceImpl> impl;
    switch (type) {
    case ParameterEventInterface::QueuedSingleProducer: {
        auto incoming = Queue(new EventQueue<EventVariant, SingleProducerQueue<EventVariant>>());
        auto outgoing = Queue(new EventQueue<EventVariant, SingleProducerQueue<EventVariant>>());
        // A client with a handler reads, writes and drains on its one thread; without one, the
        // audio thread writes the cached values itself.
        if (handler)
            impl = std::make_shared<ParameterInterfaceAsyncImpl<ShadowValue>>(*this, handler, std::move(incoming),
                                                                              std::move(outgoing));
        else
            impl = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(
                *this, handler, std::move(incoming), std::move(outgoing));
        break;
    }
    case ParameterEventInterface::QueuedMultiProducer:
        // Several threads may use this client, so its cached values are atomic with or without a
        // handler.
        impl = std::make_shared<ParameterInterfaceAsyncImpl<AtomicShadowValue>>(
            *this, handler, Queue(new EventQueue<EventVariant, MultiProducerQueue<EventVariant>>()),
            Queue(new EventQueue<EventVariant, MultiProducerQueue<EventVariant>>()));
        break;
    default:
        return EngineCore::createParameterInterface(type, handler);
    }

    auto handle = std::make_unique<ParameterInterfaceAsync>(impl);
    if (handler)
        handler->linkParameterInterface(handle.get());
    // Taken only now, so making the queues and linking the handler do not hold the lock.
    std::lock_guard<std::mutex> lock(_registryMutex);
    // Inactive clients have been let go of by the audio thread: their last share can go.
    _registry.erase(std::remove_if(_registry.begin(), _registry.end(),
                                   [](const auto& client) { return !client->isActive(); }),
                    _registry.end());
    // This share keeps the client alive while the audio thread may still have a bare pointer to
    // it, even when the caller has already dropped the handle.
    _registry.push_back(std::move(impl));
    return handle;
}

// The lock makes several senders take turns. handleServiceQueue() takes no lock, so the audio
// thread never waits for a sender.
void Engine::postServiceNotification(const ServiceNotification& notification)
{
    std::lock_guard<std::mutex> lock(_serviceMutex);
    _serviceQueue.enqueue(notification);
}

// Runs where processing is already claimed: at the start of a block or during a patcher
// replacement. The list of active clients therefore does not change while a block walks it.
void Engine::handleServiceQueue()
{
    ServiceNotification notification;
    while (_serviceQueue.dequeue(notification)) {
        switch (notification.type) {
        case ServiceNotification::InterfaceCreated:
            activateInterface(notification.client);
            break;
        case ServiceNotification::InterfaceDeleted:
            // Removal has to come first: once deactivated, a client may lose its registry share on
            // another thread, and the list must not point to it then.
            removeActiveInterface(notification.client);
            notification.client->deactivate();
            break;
        default:
            break;
        }
    }
}

// Replaces the patcher while blocks are held off, and carries over its state, its external memory
// and its sample rate and block size. Returns false on a timeout, and also for a null argument,
// although the NullPatcher is installed then.
bool Engine::setPatcher(UniquePtr<PatcherInterface> patcher)
{
    const bool given = bool(patcher);
    if (!patcher)
        patcher.reset(new NullPatcher());

    if (!holdProcessing(kReplacementTimeoutMicroseconds))
        return false; // the old patcher stays; the given one is destroyed with `patcher`
    // Also when the new patcher's initialisation throws: the events set aside below point into a
    // patcher that is gone and must never be dispatched.
    struct Release {
        Engine& engine;
        ~Release()
        {
            engine.dueEvents().clear();
            engine.releaseProcessing();
        }
    } release{*this};

    // Clients still waiting to be registered join now, so that refreshClients() reaches them too.
    handleServiceQueue();

    // State and settings are read here because installPatcher() destroys the old patcher.
    PatcherState state;
    _patcher->extractState(state);
    const double oldSampleRate = _patcher->getSampleRate();
    const Index oldMaxBlockSize = _patcher->getMaxBlockSize();

    // Events addressed into the old patcher are set aside (not delivered, not flushable) and
    // dropped once the new patcher is in.
    EventList<EventVariant>& scheduled = scheduledEvents();
    for (Index i = 0; i < scheduled.size();) {
        if (getEventTarget(scheduled[i])) {
            // The due list serves as the place to set events aside; updatePatcherEventTarget() and
            // rescheduleEventTarget() can copy them back from there.
            dueEvents().addEvent(std::move(scheduled[i]));
            scheduled.erase(i);
        } else {
            ++i;
        }
    }

    installPatcher(std::move(patcher), state);
    rebuildExternalDataRefs();
    // Events not copied back by now are gone.
    dueEvents().clear();
    refreshClients();

    // Only a patcher that was prepared passes its settings on: an unprepared one may still report
    // a default sample rate, but never a block size.
    if (oldSampleRate > 0 && oldMaxBlockSize != 0) {
        setMillisecondsPerSample(1000.0 / oldSampleRate);
        // Calls the patcher directly because Engine::prepareToProcess() refuses while _swapping is
        // set.
        _patcher->prepareToProcess(oldSampleRate, oldMaxBlockSize, false);
    }
    return given;
}

// Matches the records to the new patcher's data refs by name: known names keep their record, new
// names get one, and records nobody claims are dropped after their memory has been returned.
void Engine::rebuildExternalDataRefs()
{
    for (auto& entry : _externalDataRefs)
        entry.second->dataRef = nullptr; // unclaimed until the new patcher names it

    _externalDataRefsByIndex.clear();
    const DataRefIndex count = _patcher->getNumDataRefs();
    if (count > 0)
        _externalDataRefsByIndex.reserve(Index(count));
    for (DataRefIndex i = 0; i < count; ++i) {
        DataRef* ref = _patcher->getDataRef(i);
        // Skipped refs leave no gap in _externalDataRefsByIndex, so a record's place there can
        // differ from its index: if ref 0 is internal, ref 1 comes first.
        if (!ref || ref->internal || !ref->name || !*ref->name)
            continue;
        ExternalDataRefPtr record;
        if (auto it = _externalDataRefs.find(std::string_view(ref->name)); it != _externalDataRefs.end()) {
            record = it->second;
            // The new patcher does not point to the memory supplied from outside, so its owner
            // gets it back. If both pointers are equal the patcher has taken it over, and the
            // callback stays for later.
            if (record->releaseCallback && record->data && record->data != ref->data) {
                record->releaseCallback(record->name.c_str(), record->data);
                // The record now describes the new patcher's own memory; handing the old memory
                // back again later would release it twice.
                record->data = ref->data;
                record->releaseCallback = nullptr;
            }
            record->index = i;
            record->dataRef = ref;
            record->file = ref->file ? ref->file : "";
            record->tag = ref->tag ? ref->tag : "";
        } else {
            record = std::make_shared<ExternalDataRef>();
            record->index = i;
            record->dataRef = ref;
            record->name = ref->name;
            record->file = ref->file ? ref->file : "";
            record->tag = ref->tag ? ref->tag : "";
            record->data = ref->data;
            _externalDataRefs.emplace(record->name, record);
        }
        _externalDataRefsByIndex.push_back(std::move(record));
    }

    // The iterator is taken from erase(), since the erased one is no longer valid.
    for (auto it = _externalDataRefs.begin(); it != _externalDataRefs.end();) {
        ExternalDataRef& record = *it->second;
        if (record.dataRef) {
            ++it;
            continue;
        }
        if (record.releaseCallback && record.data)
            record.releaseCallback(record.name.c_str(), record.data);
        it = _externalDataRefs.erase(it);
    }
}

// Only queues the request; beginProcessDataRefs() carries it out at the start of a later block.
void Engine::queueExternalDataEvent(ExternalDataEvent request) { _dataRequests.enqueue(std::move(request)); }

// The shared pointer keeps the record alive even if a replacement drops it from the map.
std::shared_ptr<ExternalDataRef> Engine::getExternalDataRef(std::string_view name) const
{
    const auto it = _externalDataRefs.find(name);
    return it == _externalDataRefs.end() ? nullptr : it->second;
}

// Installs or withdraws external memory between two blocks, so the patch never sees it change
// while rendering.
void Engine::beginProcessDataRefs()
{
    ExternalDataEvent request;
    while (_dataRequests.dequeue(request)) {
        const char* const name = request.name ? request.name->c_str() : "";
        const auto it = _externalDataRefs.find(std::string_view(name));
        if (it == _externalDataRefs.end()) {
            // Nobody will ever install this memory: give it straight back rather than lose it.
            if (request.action == ExternalDataEvent::UpdateData && request.data && request.releaseCallback)
                request.releaseCallback(name, request.data);
            continue;
        }
        ExternalDataRef& record = *it->second;
        switch (request.action) {
        case ExternalDataEvent::UpdateData:
            // The callback is replaced only after the update, so while updateDataRef() runs the
            // record still has the one that belongs to the previous memory.
            record.updateDataRef(request.data, request.size);
            // The data ref is not null here, because rebuildExternalDataRefs() removes records
            // that no ref claims.
            record.dataRef->type = request.type;
            record.releaseCallback = std::move(request.releaseCallback);
            break;
        case ExternalDataEvent::ReleaseData:
            record.updateDataRef(nullptr, 0);
            record.releaseCallback = nullptr;
            break;
        default:
            break;
        }
        // Stamped with the block's start, so the patch learns of the change in this same block.
        scheduleEvent(DataRefEvent{record.index, getCurrentTime(), DataRefEvent::UpdateDataRef, _patcher.get()});
    }
}

// Gives events for the old target a new one and copies them to the scheduled list, which lets them
// outlive the clearing of the due list. Events without a target never match.
void Engine::updatePatcherEventTarget(const EventTarget* oldTarget, PatcherEventTarget* newTarget)
{
    // Walks only the events that were due when the walk began.
    const Index n = dueEvents().size();
    for (Index i = 0; i < n; ++i) {
        EventVariant& event = dueEvents()[i];
        if (getEventTarget(event) && getEventTarget(event) == oldTarget) {
            setEventTarget(event, newTarget);
            scheduledEvents().addEvent(EventVariant(event));
        }
    }
}

// As updatePatcherEventTarget(), for a target that stays the same.
void Engine::rescheduleEventTarget(const EventTarget* target)
{
    const Index n = dueEvents().size();
    for (Index i = 0; i < n; ++i) {
        const EventVariant& event = dueEvents()[i];
        if (getEventTarget(event) && getEventTarget(event) == target)
            scheduledEvents().addEvent(EventVariant(event));
    }
}

bool Engine::prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
{
    // During a replacement the new patcher gets the old settings from setPatcher(), and the caller
    // learns from the result that its own were not applied.
    if (_swapping.load())
        return false;
    return EngineCore::prepareToProcess(sampleRate, maxBlockSize, force);
}

void Engine::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                     Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    if (_swapping.load())
        return;
    bool idle = false;
    if (!_insideProcess.compare_exchange_strong(idle, true)) {
        // A preset operation is running patch code: never wait for it, output silence.
        zeroOutputs(outputs, 0, numOutputs, frames);
        if (midiOutput)
            midiOutput->clear();
        return;
    }
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{_insideProcess};
    // Needed a second time: a replacement may have begun between the first test and the claim.
    // Since each side sets its own flag before it reads the other's, either this block sees
    // _swapping or holdProcessing() sees _insideProcess and waits.
    if (_swapping.load())
        return;

    handleServiceQueue();
    EngineCore::process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
}

// Waits for a running block to end and claims its flag, so that blocks arriving meanwhile are
// silent. Gives up with false when a replacement is under way; on true the caller must clear
// _insideProcess.
bool Engine::acquireForPresetOperation()
{
    for (;;) {
        if (_swapping.load())
            return false;
        // Set anew on each turn, because a failed exchange overwrites it with the value found.
        bool idle = false;
        if (_insideProcess.compare_exchange_weak(idle, true)) {
            // The same second test as in process(), for a replacement that began just before the
            // claim.
            if (!_swapping.load())
                return true;
            _insideProcess.store(false);
            return false;
        }
        std::this_thread::yield();
    }
}

void Engine::setPresetSync(UniquePresetPtr preset)
{
    if (!acquireForPresetOperation())
        return; // the state is released here
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{_insideProcess};
    EngineCore::setPresetSync(std::move(preset));
}

PresetPtr Engine::getPresetSync()
{
    if (!acquireForPresetOperation())
        return std::make_shared<DummyPreset>();
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag.store(false); }
    } release{_insideProcess};
    return EngineCore::getPresetSync();
}

// Keeps new blocks out and waits for the running one to end. On success _swapping stays set until
// releaseProcessing(); after a timeout it is cleared, and processing goes on as before.
bool Engine::holdProcessing(std::int64_t timeoutMicroseconds)
{
    const std::int64_t start = _clock();
    // Has to be set before _insideProcess is read; in the other order a block could start
    // unnoticed between the two.
    _swapping.store(true);
    while (_insideProcess.load()) {
        if (_clock() - start > timeoutMicroseconds) {
            _swapping.store(false);
            return false;
        }
    }
    return true;
}

// Must follow each successful holdProcessing(), as blocks and preset operations are turned away
// until then.
void Engine::releaseProcessing() { _swapping.store(false); }

} // namespace PRT
