#pragma once

// "latelevels": the level and tilt values of the room settings list become the input filter of
// the late reverberation, two 1000 Hz shelves written into the biquad bank "p_obj-1".

#include "room/TiltCoefficients.h"
#include "room/late/BiquadBank.h"

namespace PRT::patch {

class LateLevels : public LevelMap {
public:
    LateLevels();

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames) override;
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    void serves(BiquadBank& bank) { p_obj_29.serve(bank.filters.data(), bank.filters.size()); }
    // Through the number boxes (truncated unless their format is 6).
    void setTilt(double value) { receiveTilt(number_obj_10.set(value)); }
    void setLevel(double value) { receiveLevel(numberobj_08.set(value)); }

    NumberBox numberobj_08;  // the level value
    NumberBox number_obj_10; // the tilt value
    TiltCoefficients p_obj_29;
};

} // namespace PRT::patch
