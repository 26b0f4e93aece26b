#pragma once

// "onepole8": eight one-pole low-pass filters on the loop of the late reverberation; their
// output becomes the loop's one-block history. The cutoff comes from the settings store's slot
// "t[4]" (20000 Hz until then).

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

class OnePoleBank : public PatcherBase {
public:
    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // A block in lanes: the memories and coefficients per channel (recomputed where the cutoff
    // changed), then the memories back as the block left them, the clock moving on.
    void beginLanes(Index frames, double* y, double* a, double* b);
    void endLanes(const double* y);

    // The cutoff list: its first value (Hz) for all eight channels; an empty list gives 0.
    void receiveCutoffList(const list& values);

    struct Channel {
        double cutoff = 20000;    // Hz
        double usedCutoff = 0;    // Hz, of the coefficient below
        bool recompute = false;
        double y = 0;             // output memory
        double a = 0;             // 1 - exp(-2 pi cutoff / rate), kept within [1e-5, 0.99999]
        double oneMinusA = 0;
        bool isSetUp = false;
    };
    std::array<Channel, 8> channels;
    NumberBox number_obj_5; // the cutoff as shown
    list cutoffList;        // the last list received
};

} // namespace PRT::patch
