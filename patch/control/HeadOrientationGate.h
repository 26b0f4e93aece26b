#pragma once

// The head-orientation path in front of the layout rotation. The processor sends [yaw, pitch,
// roll] in degrees to the inport "HT-to-PRT" every block; a list passes only while the gate
// ("Head Tracker") is 1, then a rate limiter lets at most one message through per millisecond of
// patch time (the newest one waiting in between goes when the interval ends), and a change
// filter drops a list equal to the one before it, so a steady head does not re-run the rotation.
// Switching "Head Tracker" off sends the reset list [0, 0, 0] behind the gate.
//
// Angles that are not finite numbers are bad input: such a message is dropped where it enters,
// so the rotation never sees it.

#include "PRT_PatchSupport.h"
#include "control/LayoutRotation.h"

namespace PRT::patch {

class HeadOrientationGate {
public:
    enum RateState : std::int64_t { Idle = 0, Running = 1, NumberPending = 2, ListPending = 3, BangPending = 4 };
    static constexpr ClockIndex kRateClock = 412059518;

    // `owner` schedules the rate limiter's clock on itself and delivers it to clock().
    HeadOrientationGate(PatcherBase& owner, LayoutRotation& rotation) : _owner(owner), _rotation(rotation) {}

    void reset();
    void reserve();

    // Messages at "HT-to-PRT": through the gate, then the rate limiter.
    void inportNumber(double value);
    void inportList(const list& angles);
    void inportBang();
    // The reset list (or any list behind the gate) into the rate limiter.
    void offerList(const list& angles);
    // The rate limiter's clock fell due.
    void clock();

    // "Head Tracker" value: only exactly 1 opens the gate.
    double gate = 0;
    RateState rateState = Idle;
    double interval = 1.0; // ms of patch time between two passes
    double pendingNumber = 0;
    list pendingList;
    list lastInput; // change filter: the newest list offered to it
    list previous;  // change filter: the list it compared against last

private:
    bool open() const { return gate == 1; }
    // Returns true when the message may pass now; otherwise it is kept as pending.
    bool admit(RateState pendingKind);
    void scheduleClock();
    void filterList(const list& angles);
    void filterBang();
    void pass(const list& angles);

    PatcherBase& _owner;
    LayoutRotation& _rotation;
    list _single; // a number as a one-item list
};

} // namespace PRT::patch
