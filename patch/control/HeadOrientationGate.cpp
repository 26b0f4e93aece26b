/*
 * Thins a dense stream of angle messages before it reaches the rotation. Inport messages need an
 * open gate, while offerList skips that test; both then go through admit, which either lets a
 * message on or marks its kind as waiting. The clock releases what waits, and filterList has the
 * last word by comparing with the previous list.
 */
#include "control/HeadOrientationGate.h"

#include <cmath>

namespace PRT::patch {

namespace {

bool allFinite(const list& values)
{
    for (std::uint64_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            return false;
    return true;
}

} // namespace

void HeadOrientationGate::reset()
{
    gate = 0;
    rateState = Idle;
    interval = 1.0;
    pendingNumber = 0;
    pendingList.length = 0;
    lastInput.length = 0;
    // One item long, so a first [0, 0, 0] differs in length and passes.
    previous = list{0};
}

void HeadOrientationGate::reserve()
{
    for (list* l : {&pendingList, &lastInput, &previous, &_single})
        reserveList(*l, 8);
}

void HeadOrientationGate::inportNumber(double value)
{
    // Tested ahead of admit, so a rejected number neither starts an interval nor displaces a
    // waiting message.
    if (!open() || !std::isfinite(value))
        return;
    if (admit(NumberPending)) {
        _single.length = 1;
        _single[0] = value;
        filterList(_single);
    } else {
        pendingNumber = value;
    }
}

void HeadOrientationGate::inportList(const list& angles)
{
    if (open())
        offerList(angles);
}

void HeadOrientationGate::inportBang()
{
    if (open() && admit(BangPending))
        filterBang();
}

void HeadOrientationGate::offerList(const list& angles)
{
    if (!allFinite(angles))
        return;
    if (admit(ListPending))
        filterList(angles);
    else
        pendingList = angles;
}

bool HeadOrientationGate::admit(RateState pendingKind)
{
    if (rateState == Idle) {
        // With an interval of 0 or less the limiter stays Idle and every message passes.
        if (interval > 0) {
            rateState = Running;
            scheduleClock();
        }
        return true;
    }
    // A newer message replaces the waiting kind, so at most one is released per interval.
    rateState = pendingKind;
    return false;
}

void HeadOrientationGate::scheduleClock()
{
    if (EngineInterface* engine = _owner.getEngine())
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(&_owner), kRateClock,
                                   _owner.patcherTime + interval);
}

void HeadOrientationGate::clock()
{
    const RateState state = rateState;
    if (state == NumberPending || state == ListPending || state == BangPending) {
        // The release opens a new interval: with messages at 0, 0.3 and 0.6 ms, the first passes
        // at 0, the third at 1, and another not before 2.
        rateState = Running;
        scheduleClock();
        if (state == NumberPending) {
            _single.length = 1;
            _single[0] = pendingNumber;
            filterList(_single);
        } else if (state == ListPending) {
            filterList(pendingList);
        } else {
            filterBang();
        }
        return;
    }
    rateState = Idle;
}

void HeadOrientationGate::filterList(const list& angles)
{
    // A bang hands in lastInput itself, which needs no copy.
    if (&angles != &lastInput)
        lastInput = angles;
    bool same = angles.size() == previous.size();
    for (std::uint64_t i = 0; same && i < angles.size(); ++i)
        same = angles[i] == previous[i];
    previous = angles;
    if (!same)
        pass(angles);
}

void HeadOrientationGate::filterBang() { filterList(lastInput); }

void HeadOrientationGate::pass(const list& angles)
{
    _rotation.updateTime(_owner.patcherTime);
    _rotation.setAngles(angles);
}

} // namespace PRT::patch
