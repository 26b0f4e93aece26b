#pragma once

// "feedfilter": shapes the eight reverb-send channels of the early voices before they enter the
// late reverberation. A bank of one biquad per channel, all with the coefficients of a tilt of two
// shelves (125 Hz and 1000 Hz) that the settings store's pair of slot "t[3]" sets.

#include "room/TiltCoefficients.h"
#include "room/late/BiquadBank.h"

namespace PRT::patch {

class SendFilter : public BiquadBank {
public:
    SendFilter();

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override { return p_obj_3.resolveTag(tag); }
    void getPreset(PatcherStateInterface& state) override;

    // For a block whose filters an owner runs itself (BiquadBank::lanes): what process does
    // after filtering.
    void endLaneBlock(Index frames);

    // The settings pair [level value, tilt value].
    void receiveSettings(const list& pair);

    TiltCoefficients p_obj_3; // coefcalc
    LevelMap p_obj_12;        // sendlevels
};

} // namespace PRT::patch
