#pragma once

// Everything that happens to the patch at a moment in time travels as one of these events.
// Every event carries a time in milliseconds of the engine clock.

#include "PRT_EngineTypes.h"
#include "PRT_List.h"
#include "PRT_PatcherInterface.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace PRT {

class PatcherState;
class ParameterInterface;

using ConstPresetPtr = std::shared_ptr<const PatcherState>;
using PresetPtr = std::shared_ptr<PatcherState>;
using UniquePresetPtr = std::unique_ptr<PatcherState>;
using PresetCallback = std::function<void(ConstPresetPtr)>;

struct EmptyEvent {
};

struct ClockEvent {
    ClockIndex eventIndex = 0;
    MillisecondTime time = 0;
    ParameterValue value = 0;
    bool hasValue = false;
    PatcherEventTarget* target = nullptr;
};

struct DataRefEvent {
    enum Type : std::int32_t { UpdateDataRef = 1 }; // the only type that is delivered
    DataRefIndex dataRefIndex = 0;
    MillisecondTime time = 0;
    std::int32_t type = 0;
    PatcherEventTarget* target = nullptr;
};

struct MidiEvent {
    MillisecondTime time = 0;
    std::int32_t port = 0;
    Index length = 0; // bytes used, 1 to 3
    std::uint8_t data[3] = {0, 0, 0};
    PatcherEventTarget* target = nullptr;
};

struct OutletEvent {
    MillisecondTime time = 0;
    EngineLink* sender = nullptr;
    OutletIndex index = 0;
    ParameterValue value = 0;
    PatcherEventTarget* target = nullptr;
};

struct ParameterEvent {
    ParameterIndex index = INVALID_INDEX;
    MillisecondTime time = 0;
    ParameterValue value = 0;
    // The client interface whose change this event carries; null when none.
    const ParameterInterface* source = nullptr;
    PatcherEventTarget* target = nullptr;
};

// Nothing in this system creates one; it exists so the kind numbering stays complete.
struct UniversalEvent {
    MillisecondTime time = 0;
    PatcherEventTarget* target = nullptr;
};

struct MessageEvent {
    enum Type : std::int32_t { Number = 0, List = 1, Bang = 2 };
    MessageTag tag = 0;
    MessageTag objectId = 0;
    MillisecondTime time = 0;
    std::int32_t type = Number;
    ParameterValue numValue = 0;
    std::shared_ptr<list> listValue; // shared between copies of the same event
    PatcherEventTarget* target = nullptr;
};

struct PresetEvent {
    enum Type : std::int32_t {
        Invalid = -1, // a moved-from event; ignored everywhere
        Set = 0,      // apply the carried preset at the event's time
        Touched = 1,  // something in the patch changed a stored value during the block
        Get = 2,      // read the patch's preset and hand it to the callback
        SettingBegin = 3,
        SettingEnd = 4,
    };

    PresetEvent() = default;
    PresetEvent(MillisecondTime t, std::int32_t ty, PresetPtr p = {}, PresetCallback cb = {})
        : time(t), type(ty), preset(std::move(p)), callback(std::move(cb))
    {
    }
    PresetEvent(const PresetEvent&) = default;
    PresetEvent& operator=(const PresetEvent&) = default;
    // Moving leaves the source typeless, so a handler that meets it again does nothing.
    PresetEvent(PresetEvent&& other) noexcept
        : time(other.time), type(other.type), preset(std::move(other.preset)), callback(std::move(other.callback))
    {
        other.type = Invalid;
        other.preset.reset();
        other.callback = nullptr;
    }
    PresetEvent& operator=(PresetEvent&& other) noexcept
    {
        if (this != &other) {
            time = other.time;
            type = other.type;
            preset = std::move(other.preset);
            callback = std::move(other.callback);
            other.type = Invalid;
            other.preset.reset();
            other.callback = nullptr;
        }
        return *this;
    }

    MillisecondTime time = 0;
    std::int32_t type = Invalid;
    PresetPtr preset;
    PresetCallback callback;
};

struct TempoEvent {
    MillisecondTime time = 0;
    double tempo = 0;
};

struct TransportEvent {
    MillisecondTime time = 0;
    TransportState state = STOPPED;
};

struct BeatTimeEvent {
    MillisecondTime time = 0;
    double beatTime = 0;
};

struct TimeSignatureEvent {
    MillisecondTime time = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
};

struct StartupEvent {
    enum Type : std::int32_t { Begin = 0, End = 1 };
    MillisecondTime time = 0;
    std::int32_t type = Begin;
};

struct ParameterBangEvent {
    ParameterIndex index = 0;
    MillisecondTime time = 0;
    PatcherEventTarget* target = nullptr;
};

struct BBUEvent {
    MillisecondTime time = 0;
    double bars = 0;
    double beats = 0;
    double units = 0;
};

// The kind number of an event is its position in this list.
using EventVariant =
    std::variant<EmptyEvent, ClockEvent, DataRefEvent, MidiEvent, OutletEvent, ParameterEvent, UniversalEvent,
                 MessageEvent, PresetEvent, TempoEvent, TransportEvent, BeatTimeEvent, TimeSignatureEvent,
                 StartupEvent, ParameterBangEvent, BBUEvent>;

enum class EventKind : std::size_t {
    Empty = 0,
    Clock,
    DataRef,
    Midi,
    Outlet,
    Parameter,
    Universal,
    Message,
    Preset,
    Tempo,
    Transport,
    BeatTime,
    TimeSignature,
    Startup,
    ParameterBang,
    BBU,
};

inline MillisecondTime getEventTime(const MidiEvent& event) { return event.time; }

// An empty event has time 0. A valueless variant raises std::bad_variant_access.
inline MillisecondTime getEventTime(const EventVariant& event)
{
    return std::visit(
        [](const auto& e) -> MillisecondTime {
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, EmptyEvent>)
                return 0;
            else
                return e.time;
        },
        event);
}

// Re-stamps an event; an empty event keeps no time.
inline void setEventTime(EventVariant& event, MillisecondTime time)
{
    std::visit(
        [time](auto& e) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, EmptyEvent>)
                e.time = time;
        },
        event);
}

template <typename E, typename = void>
struct HasTarget : std::false_type {
};
template <typename E>
struct HasTarget<E, std::void_t<decltype(std::declval<E&>().target)>> : std::true_type {
};

// The target an event carries; null for kinds without one.
inline PatcherEventTarget* getEventTarget(const EventVariant& event)
{
    return std::visit(
        [](const auto& e) -> PatcherEventTarget* {
            if constexpr (HasTarget<std::decay_t<decltype(e)>>::value)
                return e.target;
            else
                return nullptr;
        },
        event);
}

// Gives the event a new target when its kind carries one; returns whether it did.
inline bool setEventTarget(EventVariant& event, PatcherEventTarget* target)
{
    return std::visit(
        [target](auto& e) {
            if constexpr (HasTarget<std::decay_t<decltype(e)>>::value) {
                e.target = target;
                return true;
            } else {
                return false;
            }
        },
        event);
}

// A growable array of events, always sorted by time. An event is inserted after every event of
// lower or equal time, so events of equal time keep the order in which they were added.
template <typename T>
class EventList {
public:
    EventList() = default;
    explicit EventList(Index reserved) { _events.reserve(reserved); }

    // Returns the position the event was inserted at.
    Index addEvent(const T& event) { return insertAt(upperBound(getEventTime(event)), event); }
    Index addEvent(T&& event)
    {
        const Index at = upperBound(getEventTime(event));
        return insertAt(at, std::move(event));
    }

    // Position of the first event whose time is strictly greater than `time`.
    Index upperBound(MillisecondTime time) const
    {
        const auto it = std::upper_bound(_events.begin(), _events.end(), time,
                                         [](MillisecondTime t, const T& e) { return t < getEventTime(e); });
        return Index(it - _events.begin());
    }

    void erase(Index at) { _events.erase(_events.begin() + std::ptrdiff_t(at)); }
    void eraseFront(Index count) { _events.erase(_events.begin(), _events.begin() + std::ptrdiff_t(count)); }
    void clear() { _events.clear(); }
    void reserve(Index n) { _events.reserve(n); }

    Index size() const { return _events.size(); }
    bool empty() const { return _events.empty(); }
    Index capacity() const { return _events.capacity(); }
    T& operator[](Index i) { return _events[i]; }
    const T& operator[](Index i) const { return _events[i]; }
    auto begin() { return _events.begin(); }
    auto end() { return _events.end(); }
    auto begin() const { return _events.begin(); }
    auto end() const { return _events.end(); }

private:
    template <typename U>
    Index insertAt(Index at, U&& event)
    {
        _events.insert(_events.begin() + std::ptrdiff_t(at), std::forward<U>(event));
        return at;
    }

    std::vector<T> _events;
};

class EventSender {
public:
    virtual ~EventSender() = default;
    virtual void sendEvent(const EventVariant& event) const = 0;
    virtual MillisecondTime correctTime(MillisecondTime time) const = 0;
};

// Turns one event into the matching operation of a patcher's event-target face. Times are never
// passed on earlier than the sender's current time: late events arrive "now".
class PatcherEventSender : public EventSender {
public:
    PatcherEventSender(EventTarget* defaultClockAndMidiTarget, PatcherEventTarget* defaultTarget,
                       MillisecondTime currentTime)
        : _defaultClockAndMidiTarget(defaultClockAndMidiTarget), _defaultTarget(defaultTarget),
          _currentTime(currentTime)
    {
    }

    void sendEvent(const EventVariant& event) const override;
    MillisecondTime correctTime(MillisecondTime time) const override { return std::max(_currentTime, time); }

private:
    PatcherEventTarget* clockAndMidiTarget(PatcherEventTarget* target) const
    {
        return target ? target : static_cast<PatcherEventTarget*>(_defaultClockAndMidiTarget);
    }
    PatcherEventTarget* target(PatcherEventTarget* target) const { return target ? target : _defaultTarget; }

    EventTarget* _defaultClockAndMidiTarget;
    PatcherEventTarget* _defaultTarget;
    MillisecondTime _currentTime;
};

} // namespace PRT
