#pragma once

// "latemap": the decay and size values of the room settings list become the decay time of the
// loop filters, two band lists for the late control's coefficient calculators and the time list
// of the delay-time groups. It runs once per value received, and again 100 ms after start-up and
// after every new sample rate, so that times in milliseconds hold at every rate.

#include "room/TiltCoefficients.h"
#include "room/late/LateDecayFilters.h"
#include "room/late/LateDelayTimeGroups.h"

namespace PRT::patch {

class LateSettingsMap : public ControlPatcher {
public:
    static constexpr ClockIndex kRerun = -1357044121;
    static constexpr double kRerunDelayMs = 100;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    void connect(TiltCoefficients& first, TiltCoefficients& second, LateDelayTimeGroups& groups,
                 LateDecayFilters& decay)
    {
        _first = &first;
        _second = &second;
        _groups = &groups;
        _decay = &decay;
    }
    void startup();

    void receiveDecay(double value); // "number_obj-29"
    void receiveSize(double value);  // "number_obj-31"
    // The splitter on the pair as it stands.
    void run();
    void scheduleRerun();

    // x mapped from [inLow, inHigh] to [outLow, outHigh] with the curve exponent `e`; outside
    // the input range it extrapolates.
    static double scale(double x, double inLow, double inHigh, double outLow, double outHigh, double e);

    NumberBox number_obj_29;      // decay value
    NumberBox number_obj_31;      // size value
    list pack;                    // [decay value, size value]
    list message_obj_127;         // band value at position 3 below the split
    list message_obj_139;         // band value at position 2 below the split
    list message_obj_6;           // band value at position 0 below the split
    list message_obj_146;         // time offset below the split
    list firstBands;              // tilt list, dB
    list secondBands;             // tilt list, dB
    double sizeFactor = 1;        // r
    double offset = 0;            // O, ms
    double decayTime = 0;         // L
    double product = 0;           // v = L x r, clipped
    list times;                   // the time list, ms
    double rerunRate = 0;         // Hz

private:
    TiltCoefficients* _first = nullptr;
    TiltCoefficients* _second = nullptr;
    LateDelayTimeGroups* _groups = nullptr;
    LateDecayFilters* _decay = nullptr;
};

} // namespace PRT::patch
