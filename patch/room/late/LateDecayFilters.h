#pragma once

// "lateexpr": the decay filters of the late reverberation's loop. For each loop line it looks up
// the line's delay (ms), and from it and the decay time derives a first-order shelf that lowers
// the line by T / (16 L) dB at low frequencies and twice that plus 6 dB above 8000 Hz, written as
// [channel, a0, a1, a2, b1, b2] into the loop's biquad bank "p_obj-33".

#include "room/late/BiquadBank.h"

namespace PRT::patch {

class LateDecayFilters : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    void serves(BiquadBank& bank) { _bank = &bank; }
    void startup();

    // The decay time L (from the settings map), then the eight filters.
    void receiveDecayTime(double decay);
    // The delays of the loop lines, ms; nothing is computed.
    void receiveDelayTable(const list& milliseconds);
    // The rate constants for `rate`, then the eight filters.
    void rateStep(double rate);
    void runLoop();
    // The channel coefficient list of a line of delay `t` ms for the decay time `decay`.
    void coefficients(double channel, double t, double decay, list& out) const;

    list delayTable;          // ms, one per loop line
    double delayTime = 0;     // T, ms, the value last looked up
    double decayTime = 0;     // L
    double rateUnit = 0;      // 1000 / rate
    double shelfK = 0;        // tan(pi x 8000 / rate)
    double usedRate = 0;      // Hz, of the two values above
    list channelList;         // the last list sent

private:
    BiquadBank* _bank = nullptr;
};

} // namespace PRT::patch
