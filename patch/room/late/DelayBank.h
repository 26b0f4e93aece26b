#pragma once

// "delay8": eight crossfading delay lines, line k from input k to output k. The late
// reverberation has two: the short lines of its direct path ("p_obj-59", at most 35 ms, each
// line followed by the fixed gain (8 - k) / 8) and the long lines of its loop ("p_obj-32", at
// most 160 ms). Their delay times, in samples, come from the late control's delay-time groups.

#include "dsp/CrossfadeLineSet.h"

#include <array>

namespace PRT::patch {

class DelayBank : public PatcherBase, public CrossfadeLineSet {
public:
    static constexpr double kCrossfadeMs = 250;

    // Lines are named "delaytilde_NN_del_bufferobj" from `firstLineNumber` on. A bank with a
    // load-bang path sets its line gains at start-up; a bank without one has no gains.
    DelayBank(int firstLineNumber, double maximumMs, const char* loadbangPath);
    ~DelayBank() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    DataRefIndex getNumDataRefs() const override { return DataRefIndex(kNumLines); }
    DataRef* getDataRef(DataRefIndex index) override;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Outputs must not be inputs.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The clock moving on for a block whose lines an owner ran itself (beginSettledLines).
    void passSettledBlock(Index frames);
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // Object initialisation at the rate before any preparation (44100 Hz).
    void initializeObjects();
    void allocateDataRefs();
    void startup();

    // The fixed gains at start-up.
    void runGainLoop() { setFixedGains(); }

    bool hasGains() const { return _loadbangPath != nullptr; }
    double maximumMs() const { return _maximumMs; }

private:
    std::array<char[32], kNumLines> _names{};
    double _maximumMs;
    const char* _loadbangPath;
};

} // namespace PRT::patch
