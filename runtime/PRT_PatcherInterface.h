#pragma once

// The interface through which the engine, and every parent, drives a patcher object.

#include "PRT_EngineTypes.h"
#include "PRT_List.h"

#include <cstdint>
#include <type_traits>
#include <utility>

namespace PRT {

class EngineInterface;
class PatcherStateInterface;
class DataRef;

// Only numbers exist as parameters here.
enum ParameterType : std::int32_t { ParameterTypeNumber = 0 };

// Signal role of a parameter; no parameter here has one.
enum IOType : std::int32_t { IOTypeUndefined = 2 };

// Descriptor of one parameter. The member defaults are what callers put in before asking:
// a patcher writes every field except enumValues, which it leaves alone for a continuous parameter.
struct ParameterInfo {
    ParameterType type = ParameterTypeNumber;
    IOType ioType = IOTypeUndefined;
    ParameterValue min = 0.0;
    ParameterValue max = 1.0;
    ParameterValue initialValue = 0.0;
    ParameterValue exponent = 1.0;
    std::int32_t steps = 0; // 0: continuous; else one step per value
    bool debug = false;
    bool saveable = false;
    bool transmittable = false;
    bool initialized = false;
    bool visible = false; // only visible parameters become host parameters
    const ConstCharPointer* enumValues = nullptr;
    ConstCharPointer displayName = "";
    ConstCharPointer unit = "";
    std::int64_t signalIndex = -1;
};

struct MessageInfo {
    ConstCharPointer tag;
    std::int32_t type; // 0 inport, 1 outport, 2 empty entry
};

enum MessageInfoType : std::int32_t { Inport = 0, Outport = 1, EmptyMessage = 2 };

// The shared empty entry: what a patcher without messages answers for every index.
inline const MessageInfo NullMessageInfo = {"", EmptyMessage};

// Host transport state; carried through as its number.
enum TransportState : std::int32_t { STOPPED = 0, RUNNING = 1 };

class ParameterInterface {
public:
    virtual ~ParameterInterface() = default;

    virtual ParameterIndex getNumParameters() const = 0;
    virtual ConstCharPointer getParameterName(ParameterIndex index) const = 0;
    virtual ConstCharPointer getParameterId(ParameterIndex index) const = 0;
    virtual void getParameterInfo(ParameterIndex index, ParameterInfo* info) const = 0;
    virtual ParameterValue getParameterValue(ParameterIndex index) = 0;
    virtual void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual ParameterValue getParameterNormalized(ParameterIndex index)
    {
        return convertToNormalizedParameterValue(index, getParameterValue(index));
    }
    virtual void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue,
                                             MillisecondTime time)
    {
        setParameterValue(index, convertFromNormalizedParameterValue(index, normalizedValue), time);
    }
    virtual ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const = 0;
    virtual ParameterValue convertFromNormalizedParameterValue(ParameterIndex index,
                                                               ParameterValue normalizedValue) const = 0;
    virtual ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const = 0;
};

class BaseInterface : public ParameterInterface {
public:
    virtual void initialize() {}
    virtual Index getNumMidiInputPorts() const = 0;
    virtual Index getNumMidiOutputPorts() const = 0;
    virtual Index getNumInputChannels() const = 0;
    virtual Index getNumOutputChannels() const = 0;
};

class ProcessInterface : public BaseInterface {
public:
    virtual void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) = 0;
    // Reads the inputs and writes `frames` samples into every output channel it is given.
    virtual void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames) = 0;
};

// The address type that events carry. Targets are always the PatcherEventTarget face of a patcher.
class EventTarget {
public:
    virtual ~EventTarget() = default;
};

class EngineLink;

class PatcherEventTarget : public EventTarget {
public:
    virtual void processMidiEvent(MillisecondTime time, std::int32_t port, const std::uint8_t* data,
                                  Index length) = 0;
    virtual void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue,
                                   ParameterValue value) = 0;
    virtual void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value,
                                                 MillisecondTime time) = 0;
    virtual void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;
    virtual void processOutletEvent(EngineLink* sender, OutletIndex index, ParameterValue value,
                                    MillisecondTime time) = 0;
    virtual void processOutletAtCurrentTime(EngineLink* sender, OutletIndex index, ParameterValue value) = 0;
    virtual void processDataViewUpdate(DataRefIndex index, MillisecondTime time) = 0;
    virtual void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                   ParameterValue value) = 0;
    virtual void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                    const list& payload) = 0;
    virtual void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) = 0;
    virtual void processTempoEvent(MillisecondTime, double /*tempo*/) {}
    virtual void processTransportEvent(MillisecondTime, TransportState) {}
    virtual void processBeatTimeEvent(MillisecondTime, double /*beatTime*/) {}
    virtual void processTimeSignatureEvent(MillisecondTime, std::int64_t /*numerator*/,
                                           std::int64_t /*denominator*/) {}
    virtual void processBBUEvent(MillisecondTime, double /*bars*/, double /*beats*/, double /*units*/) {}
    virtual void processParameterBangEvent(ParameterIndex index, MillisecondTime time) = 0;
};

// Link from a patcher to its engine and to its parent patcher, set by whoever installs it.
class EngineLink {
public:
    virtual ~EngineLink() = default;
    virtual EngineInterface* getEngine() const { return _engine; }

    void setEngineAndPatcher(EngineInterface* engine, PatcherEventTarget* parent)
    {
        _engine = engine;
        _parentTarget = parent;
    }
    // Null for the patcher the engine installs; outlet values and data-reference notices go here.
    PatcherEventTarget* getParentTarget() const { return _parentTarget; }

protected:
    EngineInterface* _engine = nullptr;
    PatcherEventTarget* _parentTarget = nullptr;
};

class ProbingInterface {
public:
    virtual ~ProbingInterface() = default;
    virtual Index getProbingChannels(std::int32_t /*outputIndex*/) const { return 0; }
};

class PatcherInterface : public ProcessInterface,
                         public PatcherEventTarget,
                         public EngineLink,
                         public ProbingInterface {
public:
    ~PatcherInterface() override = default;
    virtual void destroy() = 0;
    virtual void dump() {}
    virtual void extractState(PatcherStateInterface& state) = 0;
    using BaseInterface::initialize;
    virtual void initialize(PatcherStateInterface& /*previousState*/) { initialize(); }
    virtual void getPreset(PatcherStateInterface& /*preset*/) {}
    virtual void setPreset(MillisecondTime /*time*/, PatcherStateInterface& /*preset*/) {}
    virtual DataRefIndex getNumDataRefs() const = 0;
    virtual DataRef* getDataRef(DataRefIndex index) = 0;
    virtual Index getNumSignalInParameters() const = 0;
    virtual Index getNumSignalOutParameters() const = 0;
    virtual ConstCharPointer resolveTag(MessageTag tag) const = 0;
    virtual MessageIndex getNumMessages() const { return 0; }
    virtual const MessageInfo& getMessageInfo(MessageIndex /*index*/) const { return NullMessageInfo; }
    virtual Index getMaxBlockSize() const = 0;
    virtual double getSampleRate() const = 0;
    // True when the patcher can only process blocks of exactly its maximum block size.
    virtual bool hasFixedVectorSize() const = 0;
    virtual MillisecondTime getPatcherTime() const = 0;
    virtual void sendParameter(ParameterIndex /*index*/, bool /*ignoreValue*/) {}

    // The patcher behind an event-target address (every target is a patcher's event-target face).
    static PatcherInterface* fromTarget(PatcherEventTarget* target) { return static_cast<PatcherInterface*>(target); }
};

class PatcherInterfaceImpl : public PatcherInterface {
public:
    void destroy() override { delete this; }
};

template <typename T>
struct default_delete {
    void operator()(T* patcher) const
    {
        if (patcher)
            patcher->destroy();
    }
};

// Owning pointer in which patchers travel: releases its patcher through destroy(), never a
// plain delete, and is already empty when destroy() runs.
template <typename T, typename Deleter = default_delete<T>>
class UniquePtr {
public:
    UniquePtr() = default;
    UniquePtr(std::nullptr_t) {}
    explicit UniquePtr(T* p) : _ptr(p) {}
    UniquePtr(UniquePtr&& other) noexcept : _ptr(other.release()) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    UniquePtr(UniquePtr<U, default_delete<U>>&& other) noexcept : _ptr(other.release())
    {
    }
    UniquePtr& operator=(UniquePtr&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniquePtr(const UniquePtr&) = delete;
    UniquePtr& operator=(const UniquePtr&) = delete;
    ~UniquePtr() { reset(); }

    T* get() const { return _ptr; }
    T* operator->() const { return _ptr; }
    T& operator*() const { return *_ptr; }
    explicit operator bool() const { return _ptr != nullptr; }

    T* release()
    {
        T* p = _ptr;
        _ptr = nullptr;
        return p;
    }
    void reset(T* p = nullptr)
    {
        T* old = _ptr;
        _ptr = p;
        if (old)
            Deleter()(old);
    }

private:
    T* _ptr = nullptr;
};

template <typename T, typename... Args>
UniquePtr<T> makeUnique(Args&&... args)
{
    return UniquePtr<T>(new T(std::forward<Args>(args)...));
}

} // namespace PRT
