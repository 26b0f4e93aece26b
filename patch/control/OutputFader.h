#pragma once

// Output fader "xfade[2]": the last stage of the signal path. Its inputs are the output stage's
// two main outputs, its outputs the patch outputs 1 and 2. It dips both channels towards 0.7 of
// their level and back, following a ramp value g between 0 (full level) and 1 (dipped) that the
// switch sequences move: target 1 at a start, target 0 at an end.
//
// A ramp is a list of segments on the fader's own sample count, so a new target turns the ramp
// at the event's sample (never a jump) and always takes the full ramp time; a ramp running
// across a change of sample rate finishes after the same number of samples.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class OutputFader : public PatcherBase {
public:
    static constexpr const char* kName = "xfade[2]";
    static constexpr double kDipFactor = 0.7;
    static constexpr Index kNumChannels = 2;
    static constexpr std::uint64_t kReservedSegments = 1024;

    OutputFader() = default;
    ~OutputFader() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumChannels; }
    Index getNumOutputChannels() const override { return kNumChannels; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // A ramp from the present value to `target` over the ramp time, starting at this patcher's
    // sample offset in the block about to be processed (the caller stamps the time first).
    void setTarget(double target);

    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;

    // Milliseconds a ramp takes; written by every switch-sequence start.
    double rampTime = 0;
    // Present ramp value: 0 full level, 1 dipped.
    double rampValue = 0;
    // Segments still to play, three values each: target, increment per sample, end position
    // (samples on the fader's sample count, not necessarily whole).
    list segments;
    // Shows a number and feeds nothing.
    NumberBox number_obj_164;

private:
    // The ramp signal while a ramp plays: maxBlockSize doubles.
    SampleValue* _ramp = nullptr;
};

} // namespace PRT::patch
