#pragma once

// The concrete client interfaces of the engine.
//
// A queued client (ParameterInterfaceAsyncImpl) keeps a cache of every parameter value, so client
// threads read values without touching the audio thread, and exchanges events with the audio
// thread through two lock-free queues: incoming (client threads to the audio thread) and outgoing
// (the audio thread to the client's handler). The client owns a ParameterInterfaceAsync handle;
// the engine's registry holds the other share of the implementation until the audio thread has
// let go of it.

#include "PRT_Engine.h"
#include "PRT_EventQueue.h"
#include "PRT_ParameterEventInterface.h"

#include <atomic>
#include <memory>
#include <vector>

namespace PRT {

// Cache slot for a client that reads, writes and drains on one thread.
struct ShadowValue {
    ShadowValue(double v = 0.0) : value(v) {}
    double load() const { return value; }
    void store(double v) { value = v; }
    double value;
};

// Cache slot read and written whole by several threads.
struct AtomicShadowValue {
    AtomicShadowValue(double v = 0.0) : value(v) {}
    AtomicShadowValue(const AtomicShadowValue& other) : value(other.load()) {}
    AtomicShadowValue& operator=(const AtomicShadowValue& other)
    {
        store(other.load());
        return *this;
    }
    double load() const { return value.load(); }
    void store(double v) { value.exchange(v); }
    std::atomic<double> value;
};

using EventVariantQueue = std::unique_ptr<EventQueueBase<EventVariant>>;

template <typename S>
class ParameterInterfaceAsyncImpl final : public ParameterEventInterfaceImpl {
public:
    // Announces itself to the engine's audio thread through the service queue.
    ParameterInterfaceAsyncImpl(Engine& engine, EventHandler* handler, EventVariantQueue incoming,
                                EventVariantQueue outgoing);
    ~ParameterInterfaceAsyncImpl() override = default;

    // --- client threads ---
    ParameterIndex getNumParameters() const override { return _engine.getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return _engine.getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return _engine.getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override
    {
        _engine.getParameterInfo(index, info);
    }
    // The cached value; 0 for an index at or above the parameter count.
    ParameterValue getParameterValue(ParameterIndex index) override
    {
        return index < _shadow.size() ? _shadow[index].load() : 0.0;
    }
    // Constrains, caches and queues the change; the client reads it back at once.
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _engine.convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _engine.convertFromNormalizedParameterValue(index, value);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _engine.constrainParameterValue(index, value);
    }
    void scheduleEvent(EventVariant event) override;
    void setScheduleCallback(ScheduleCallback) override {}

    // --- the handler's thread ---
    void drainEvents() override;

    // --- the audio thread (refresh also on the thread that creates it or replaces the patcher) ---
    void refreshParameterCountAndValues() override;
    void notifyParameterValueChanged(const ParameterEvent& origin, ParameterIndex index,
                                     ParameterValue value) override;
    void drainIncomingQueueToEventList(EventList<EventVariant>& events, MillisecondTime now) override;
    void pushDirtyParameters(MillisecondTime now) override;
    void pushOutgoingEvent(EventVariant event) override;
    void notifyOutgoingEvents() override;
    bool isActive() const override { return _active.load(); }
    void deactivate() override { _active.exchange(false); }

    // The handle's destructor: from its return on, the handler hears nothing more from the audio
    // thread (a notification running at that moment is waited for), and the engine is told to
    // let go of this client.
    void notifyParameterInterfaceDeleted() override;

    const EventQueueBase<EventVariant>& getIncomingQueue() const { return *_incoming; }
    const EventQueueBase<EventVariant>& getOutgoingQueue() const { return *_outgoing; }

private:
    bool _outgoingPending = false;
    Engine& _engine;
    EventVariantQueue _incoming;
    EventVariantQueue _outgoing;
    EventHandler* _handler;
    std::atomic<bool> _active{false};
    std::vector<S> _shadow;
    // The value of this client's latest own change per parameter (NaN: none yet): its echo is
    // always news, even right after a stale echo of an earlier own change.
    std::vector<S> _ownLatest;
    std::vector<ParameterEvent> _dirty; // a slot with index INVALID_INDEX is clean
    MillisecondTime _minimumPushInterval = 15.0;
    MillisecondTime _lastPushTime = -1.0;
    const ParameterInterface* _lastDeliveredSource;
    ParameterIndex _lastDeliveredIndex = INVALID_INDEX;
    // Handshake between the handle's destructor and eventsAvailable() on the audio thread.
    std::atomic<bool> _handlerDetached{false};
    std::atomic<bool> _notifying{false};
};

extern template class ParameterInterfaceAsyncImpl<ShadowValue>;
extern template class ParameterInterfaceAsyncImpl<AtomicShadowValue>;

// The handle a client owns. Every operation forwards to the implementation.
class ParameterInterfaceAsync : public ParameterEventInterface {
public:
    explicit ParameterInterfaceAsync(std::shared_ptr<ParameterEventInterfaceImpl> impl) : _impl(std::move(impl)) {}
    ~ParameterInterfaceAsync() override;
    ParameterInterfaceAsync(const ParameterInterfaceAsync&) = delete;
    ParameterInterfaceAsync& operator=(const ParameterInterfaceAsync&) = delete;

    ParameterIndex getNumParameters() const override { return _impl->getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return _impl->getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return _impl->getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override
    {
        _impl->getParameterInfo(index, info);
    }
    ParameterValue getParameterValue(ParameterIndex index) override { return _impl->getParameterValue(index); }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        _impl->setParameterValue(index, value, time);
    }
    ParameterValue getParameterNormalized(ParameterIndex index) override { return _impl->getParameterNormalized(index); }
    void setParameterValueNormalized(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        _impl->setParameterValueNormalized(index, value, time);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _impl->convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _impl->convertFromNormalizedParameterValue(index, value);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _impl->constrainParameterValue(index, value);
    }
    void scheduleEvent(EventVariant event) override { _impl->scheduleEvent(std::move(event)); }
    void setScheduleCallback(ScheduleCallback callback) override { _impl->setScheduleCallback(std::move(callback)); }
    void drainEvents() override { _impl->drainEvents(); }

    // The engine's side of this client.
    ParameterEventInterfaceImpl& getImpl() const { return *_impl; }

private:
    std::shared_ptr<ParameterEventInterfaceImpl> _impl;
};

// A client without queues, for use on the thread that processes: changes and events go straight
// into the engine's lists and reports are not received.
class ParameterInterfaceSync : public ParameterEventInterface {
public:
    explicit ParameterInterfaceSync(EngineCore& engine) : _engine(engine) {}

    ParameterIndex getNumParameters() const override { return _engine.getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override { return _engine.getParameterName(index); }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return _engine.getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override
    {
        _engine.getParameterInfo(index, info);
    }
    ParameterValue getParameterValue(ParameterIndex index) override { return _engine.getParameterValue(index); }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        _engine.scheduleEvent(ParameterEvent{index, time, constrainParameterValue(index, value), this, nullptr});
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _engine.convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _engine.convertFromNormalizedParameterValue(index, value);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _engine.constrainParameterValue(index, value);
    }
    void scheduleEvent(EventVariant event) override { _engine.scheduleEvent(std::move(event)); }
    void setScheduleCallback(ScheduleCallback) override {}
    void drainEvents() override {}

protected:
    EngineCore& _engine;
};

// A synchronous client that also hears when clock events are scheduled.
class ParameterInterfaceTrigger : public ParameterInterfaceSync {
public:
    using ParameterInterfaceSync::ParameterInterfaceSync;
    void setScheduleCallback(ScheduleCallback callback) override { _engine.setScheduleCallback(std::move(callback)); }
};

} // namespace PRT
