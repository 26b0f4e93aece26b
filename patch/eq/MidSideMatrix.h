#pragma once

// The two children that every equaliser band holds twice: the mid/side matrix, run by the band as
// its encoder "ST" in front of the filters and as its decoder "MS" behind them, and the mute
// control that turns the band's channel mode into that matrix's mute flag. One class each; the
// thirty instances of each differ only in their place.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

// Replaces a pair by its scaled sum and difference: out1 = (in1 + in2) x 0.707,
// out2 = (in1 - in2) x 0.707. Applied twice it gives 2 x 0.707^2 = 0.999698 times the input,
// just under 1. Its input is the band's input pair (as "ST") or the filtered pair (as "MS").
// Starts muted: the band skips it until a channel mode of 2 arrives.
class MidSideMatrix final : public PatcherBase {
public:
    // The double nearest to 0.707, not 1/sqrt(2).
    static constexpr double kScale = 0.707;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Each sample is read before it is written, so outputs may share storage with inputs.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // A block whose arithmetic its band did elsewhere (in lanes): only the block is counted.
    void countBlock(Index frames)
    {
        beginProcess(frames);
        endProcess();
    }

    void processNumMessage(MessageTag, MessageTag, MillisecondTime, ParameterValue) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const list&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}
};

// Turns a channel mode v into the mute value 1 - (v - 1), which is 0 exactly when v is 2
// (mid/side); every other value, NaN included, mutes the matrix it drives. Its input comes from
// the band's channel-mode setters; it has no signals, and its block only moves its clock on.
class MidSideMuteControl final : public PatcherBase {
public:
    static constexpr double kDecrement = 1;
    static constexpr double kComplementBase = 1;

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // The inlet: takes the band's time, returns the mute value that leaves the outlet.
    double receiveChannelMode(double channelMode, MillisecondTime bandTime)
    {
        updateTime(bandTime);
        const double decremented = channelMode - kDecrement;
        return kComplementBase - decremented;
    }

    void processNumMessage(MessageTag, MessageTag, MillisecondTime, ParameterValue) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const list&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}
};

} // namespace PRT::patch
