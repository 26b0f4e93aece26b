#pragma once

// "p_obj-9" of the output stage: the crossfeed on the renderer's second pair (the room
// channels). It passes its pair through and adds its core's output, which feeds each channel,
// about 70 microseconds late, attenuated and low-passed, into the other, with a cross-coupled
// feedback between the two paths. The core starts muted; the store's crossfeed list unmutes it.

#include "PRT_PatchSupport.h"
#include "dsp/OnePole.h"

#include <cstdint>

namespace PRT::patch {

// "p_obj-24": the two cross paths, each a delay line, an attenuation and a low-pass.
class CrossfeedCore : public StartupNode {
public:
    static constexpr ClockIndex kAttenStartup = 29237386;
    static constexpr ClockIndex kFeedbackStartup = 892732297;
    static constexpr double kDelaySeconds = 0.00007;
    static constexpr double kMaximumDelaySeconds = 0.1;

    CrossfeedCore() : StartupNode({kAttenStartup, kFeedbackStartup}) {}
    ~CrossfeedCore() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Path 1: input 1 to output 2; path 2: input 2 to output 1.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    DataRefIndex getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(DataRefIndex index) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    void allocateDataRefs();
    // One block of the core with the crossfeed's own sums: out1 = (in1 + core output 1) + add1,
    // the same for 2 (`add1` null adds nothing and `add2` is not read). Only with a whole delay
    // of at least 2 samples on both lines and their memory present, in one loop (the lines read
    // this block's own samples); false (and nothing done) otherwise. Any output may be an input
    // or an added signal.
    bool processWholeDelay(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                           const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index n);
    // A crossfeed settings list: [mute, cut-off Hz, gain]; only the items present apply.
    void receiveSettings(const list& settings);

    // Settings of the two paths (each path reads its own member; every writer sets both).
    double gain2 = 0.5, cutoff2 = 10000, atten2 = 0, feedback1 = 0;
    double gain1 = 0.5, cutoff1 = 10000, atten1 = 0, feedback2 = 0;
    list atten;    // start-up value of both attenuations
    list feedback; // start-up value of both feedbacks
    OnePole lowPass1, lowPass2;
    DelayLine delaytilde_27; // path 1's memory, data reference 0
    DelayLine delaytilde_28; // path 2's memory, data reference 1
    std::uint64_t write1 = 0, write2 = 0; // next write position of each line
    bool linesSetUp = false;
    // Off: every block takes the general path (a test compares the two).
    bool wholeDelayPath = true;

private:
    void sendStartupValue(const list& value, double& first, double& second);

    // maxBlock doubles each: u1, y1, u2, y2, and h, path 2's signal of the previous block.
    SampleValue* u1 = nullptr;
    SampleValue* y1 = nullptr;
    SampleValue* u2 = nullptr;
    SampleValue* y2 = nullptr;
    SampleValue* h = nullptr;
};

class Crossfeed : public PatcherBase {
public:
    ~Crossfeed() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    ConstCharPointer resolveTag(MessageTag tag) const override { return p_obj_24.resolveTag(tag); }
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;

    // One block as process() runs it, with a third pair added: out = (in + crossfeed) + add.
    // Outputs may be the added pair.
    void processAdding(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                       const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index n);

    // The store's crossfeed list (the caller stamps this child's time first).
    void eventoutlet_81_in1_list_set(const list& settings);

    CrossfeedCore p_obj_24;

private:
    // The block's arithmetic; `add1` null adds nothing (and `add2` is not read).
    void run(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1, const SampleValue* add2,
             SampleValue* out1, SampleValue* out2, Index n);

    // The core's two outputs, maxBlock doubles each.
    SampleValue* coreOut1 = nullptr;
    SampleValue* coreOut2 = nullptr;
};

} // namespace PRT::patch
