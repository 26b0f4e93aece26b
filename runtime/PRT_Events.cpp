/*
 * Delivers one queued event by switching on its kind and calling the matching process method of a
 * patcher. An event's own target wins; without one, clock and MIDI events go to one default and
 * the other targeted kinds to a second, and an event left with no target is dropped. Times pass
 * through correctTime first: with a current time of 100, an event stamped 95 arrives at 100 and
 * one stamped 120 keeps its time.
 */
#include "PRT_Events.h"

namespace PRT {

void PatcherEventSender::sendEvent(const EventVariant& event) const
{
    // A valueless variant has no valid index and would match no case below, so it raises the same
    // exception that getEventTime gives for it.
    if (event.valueless_by_exception())
        throw std::bad_variant_access();
    // The cast holds only while EventKind lists its names in the order of the EventVariant
    // alternatives; if the two drift apart, std::get throws in the cases below.
    switch (EventKind(event.index())) {
    case EventKind::Empty:
    case EventKind::Universal:
    case EventKind::Preset:  // the engine applies presets itself
    case EventKind::Startup: // and handles start-up markers itself
        break;
    case EventKind::Clock: {
        const auto& e = std::get<ClockEvent>(event);
        if (PatcherEventTarget* t = clockAndMidiTarget(e.target))
            t->processClockEvent(correctTime(e.time), e.eventIndex, e.hasValue, e.value);
        break;
    }
    case EventKind::DataRef: {
        const auto& e = std::get<DataRefEvent>(event);
        // Events of another type, including the default 0, end here without a call.
        if (e.type == DataRefEvent::UpdateDataRef)
            if (PatcherEventTarget* t = target(e.target))
                t->processDataViewUpdate(e.dataRefIndex, correctTime(e.time));
        break;
    }
    case EventKind::Midi: {
        const auto& e = std::get<MidiEvent>(event);
        if (PatcherEventTarget* t = clockAndMidiTarget(e.target)) {
            // All three bytes are copied whatever the length, so the handler gets a pointer to a
            // local array and must go by e.length to know how many count.
            const std::uint8_t bytes[3] = {e.data[0], e.data[1], e.data[2]};
            t->processMidiEvent(correctTime(e.time), e.port, bytes, e.length);
        }
        break;
    }
    case EventKind::Outlet: {
        const auto& e = std::get<OutletEvent>(event);
        if (PatcherEventTarget* t = target(e.target))
            t->processOutletEvent(e.sender, e.index, e.value, correctTime(e.time));
        break;
    }
    case EventKind::Parameter: {
        const auto& e = std::get<ParameterEvent>(event);
        if (PatcherEventTarget* t = target(e.target))
            t->processParameterEvent(e.index, e.value, correctTime(e.time));
        break;
    }
    case EventKind::Message: {
        const auto& e = std::get<MessageEvent>(event);
        PatcherEventTarget* t = target(e.target);
        if (!t)
            break;
        const MillisecondTime time = correctTime(e.time);
        switch (e.type) {
        case MessageEvent::Number:
            t->processNumMessage(e.tag, e.objectId, time, e.numValue);
            break;
        case MessageEvent::List: {
            // One more owner for the duration of the call: the handler may drop the event.
            const std::shared_ptr<list> payload = e.listValue;
            // The handler takes a list, not a pointer, so a message without a payload arrives as
            // an empty list.
            if (payload)
                t->processListMessage(e.tag, e.objectId, time, *payload);
            else
                t->processListMessage(e.tag, e.objectId, time, list());
            break;
        }
        case MessageEvent::Bang:
            t->processBangMessage(e.tag, e.objectId, time);
            break;
        default:
            break;
        }
        break;
    }
    // Tempo, transport, beat time, time signature and BBU events have no target field, so the
    // default target is their sole receiver.
    case EventKind::Tempo: {
        const auto& e = std::get<TempoEvent>(event);
        if (_defaultTarget)
            _defaultTarget->processTempoEvent(correctTime(e.time), e.tempo);
        break;
    }
    case EventKind::Transport: {
        const auto& e = std::get<TransportEvent>(event);
        if (_defaultTarget)
            _defaultTarget->processTransportEvent(correctTime(e.time), e.state);
        break;
    }
    case EventKind::BeatTime: {
        const auto& e = std::get<BeatTimeEvent>(event);
        if (_defaultTarget)
            _defaultTarget->processBeatTimeEvent(correctTime(e.time), e.beatTime);
        break;
    }
    case EventKind::TimeSignature: {
        const auto& e = std::get<TimeSignatureEvent>(event);
        if (_defaultTarget)
            _defaultTarget->processTimeSignatureEvent(correctTime(e.time), e.numerator, e.denominator);
        break;
    }
    case EventKind::ParameterBang: {
        const auto& e = std::get<ParameterBangEvent>(event);
        if (PatcherEventTarget* t = target(e.target))
            t->processParameterBangEvent(e.index, correctTime(e.time));
        break;
    }
    case EventKind::BBU: {
        const auto& e = std::get<BBUEvent>(event);
        if (_defaultTarget)
            _defaultTarget->processBBUEvent(correctTime(e.time), e.bars, e.beats, e.units);
        break;
    }
    }
}

} // namespace PRT
