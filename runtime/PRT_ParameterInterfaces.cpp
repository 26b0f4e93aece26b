#include "PRT_ParameterInterfaces.h"

#include <cmath>
#include <thread>
#include <variant>

namespace PRT {

namespace {

void requireValue(const EventVariant& event)
{
    if (event.valueless_by_exception())
        throw std::bad_variant_access();
}

} // namespace

template <typename S>
ParameterInterfaceAsyncImpl<S>::ParameterInterfaceAsyncImpl(Engine& engine, EventHandler* handler,
                                                            EventVariantQueue incoming, EventVariantQueue outgoing)
    : _engine(engine), _incoming(std::move(incoming)), _outgoing(std::move(outgoing)), _handler(handler),
      _lastDeliveredSource(this)
{
    _active.exchange(true);
    refreshParameterCountAndValues();
    _engine.postServiceNotification({ServiceNotification::InterfaceCreated, this});
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::setParameterValue(ParameterIndex index, ParameterValue value,
                                                       MillisecondTime time)
{
    const ParameterValue v = constrainParameterValue(index, value);
    if (index < _shadow.size()) {
        _shadow[index].store(v);
        _ownLatest[index].store(v);
    }
    _incoming->enqueue(ParameterEvent{index, time, v, this, nullptr});
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::scheduleEvent(EventVariant event)
{
    requireValue(event);
    if (const auto* change = std::get_if<ParameterEvent>(&event); change && change->index < _shadow.size())
        _shadow[change->index].store(change->value);
    _incoming->enqueue(std::move(event));
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::drainEvents()
{
    if (!_handler)
        return; // nothing is ever queued for a client without a handler
    EventVariant event;
    while (_outgoing->dequeue(event)) {
        requireValue(event);
        switch (EventKind(event.index())) {
        case EventKind::Parameter: {
            const ParameterEvent change = std::get<ParameterEvent>(event);
            const bool known = change.index < _shadow.size();
            bool deliver = true;
            if (change.source == this) {
                // The echo of this client's own change: only news is passed on, once. An echo
                // of an earlier own change can arrive after the client changed the value again;
                // the echo of its latest change then still gets through, so the cache ends on the
                // value the engine holds.
                const double cached = known ? _shadow[change.index].load() : std::nan("");
                const bool differs = std::isnan(cached) || std::isnan(change.value) || cached != change.value;
                const bool repeated = _lastDeliveredSource == this && _lastDeliveredIndex == change.index;
                const bool latestOwn = known && _ownLatest[change.index].load() == change.value;
                deliver = differs && (!repeated || latestOwn);
            }
            if (deliver) {
                if (known)
                    _shadow[change.index].store(change.value);
                _handler->handleParameterEvent(change);
            }
            _lastDeliveredSource = change.source;
            _lastDeliveredIndex = change.index;
            break;
        }
        case EventKind::Midi:
            _handler->handleMidiEvent(std::get<MidiEvent>(event));
            break;
        case EventKind::Message:
            _handler->handleMessageEvent(std::get<MessageEvent>(event));
            break;
        case EventKind::Preset:
            _handler->handlePresetEvent(std::get<PresetEvent>(event));
            break;
        case EventKind::Tempo:
            _handler->handleTempoEvent(std::get<TempoEvent>(event));
            break;
        case EventKind::Transport:
            _handler->handleTransportEvent(std::get<TransportEvent>(event));
            break;
        case EventKind::BeatTime:
            _handler->handleBeatTimeEvent(std::get<BeatTimeEvent>(event));
            break;
        case EventKind::TimeSignature:
            _handler->handleTimeSignatureEvent(std::get<TimeSignatureEvent>(event));
            break;
        case EventKind::Startup:
            _handler->handleStartupEvent(std::get<StartupEvent>(event));
            break;
        case EventKind::BBU:
            _handler->handleBBUEvent(std::get<BBUEvent>(event));
            break;
        default:
            break; // events addressed to patch objects mean nothing to a client
        }
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::refreshParameterCountAndValues()
{
    const ParameterIndex n = _engine.getNumParameters();
    _shadow.resize(n);
    _ownLatest.assign(n, S(std::nan("")));
    _dirty.assign(n, ParameterEvent{});
    PatcherInterface* patcher = _engine.getPatcher();
    for (ParameterIndex i = 0; i < n; ++i)
        _shadow[i].store(patcher->getParameterValue(i));
    _lastPushTime = -1.0;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::notifyParameterValueChanged(const ParameterEvent& origin, ParameterIndex index,
                                                                  ParameterValue value)
{
    if (index < _dirty.size())
        _dirty[index] = ParameterEvent{index, origin.time, value, origin.source, nullptr};
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::drainIncomingQueueToEventList(EventList<EventVariant>& events,
                                                                   MillisecondTime now)
{
    // Only into three quarters of the room the list has reserved (the rest is for what the
    // patch schedules in the block): growing the list would allocate on the audio thread. A
    // larger burst (many changes while the audio thread was held up) waits in the queue for the
    // next blocks.
    const Index room = events.capacity() - events.capacity() / 4;
    EventVariant event;
    while (events.size() < room && _incoming->dequeue(event)) {
        if (getEventTime(event) < now)
            setEventTime(event, now);
        events.addEvent(std::move(event));
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::pushDirtyParameters(MillisecondTime now)
{
    if (_lastPushTime >= 0 && now < _lastPushTime + _minimumPushInterval)
        return;
    for (ParameterEvent& slot : _dirty) {
        if (slot.index == INVALID_INDEX)
            continue;
        pushOutgoingEvent(slot);
        slot = ParameterEvent{};
    }
    _lastPushTime = now;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::pushOutgoingEvent(EventVariant event)
{
    requireValue(event);
    if (_handler) {
        _outgoing->enqueue(std::move(event));
        _outgoingPending = true;
    } else if (const auto* change = std::get_if<ParameterEvent>(&event); change && change->index < _shadow.size()) {
        _shadow[change->index].store(change->value);
    }
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::notifyOutgoingEvents()
{
    if (_outgoingPending && _handler) {
        // Paired with notifyParameterInterfaceDeleted: whichever of the two stores comes first,
        // the other side sees it.
        _notifying.store(true);
        struct Done {
            std::atomic<bool>& flag;
            ~Done() { flag.store(false); }
        } done{_notifying};
        if (!_handlerDetached.load())
            _handler->eventsAvailable();
    }
    _outgoingPending = false;
}

template <typename S>
void ParameterInterfaceAsyncImpl<S>::notifyParameterInterfaceDeleted()
{
    _handlerDetached.store(true);
    // eventsAvailable() only hands work to another thread, so this wait is short.
    while (_notifying.load())
        std::this_thread::yield();
    _engine.postServiceNotification({ServiceNotification::InterfaceDeleted, this});
}

template class ParameterInterfaceAsyncImpl<ShadowValue>;
template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

ParameterInterfaceAsync::~ParameterInterfaceAsync()
{
    if (_impl->isActive())
        _impl->notifyParameterInterfaceDeleted();
}

} // namespace PRT
