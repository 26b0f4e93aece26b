#pragma once

// Common ground of the generated patcher classes: every class keeps the same bookkeeping (links,
// time and sample offset, block sizes, sample rate, zero and scratch signals, parameter offset,
// mute and initialised flags) and answers most of the interface the same way. A class derived
// from PatcherBase holds only its own objects, signals and handlers.

#include "PRT_EngineInterface.h"
#include "PRT_PatcherInterface.h"
#include "PRT_Time.h"

#include <algorithm>
#include <cstdint>

namespace PRT {

// Signals live in C-allocated memory so that a state can take one over (and free() it).
// Grows `signal` from `oldSize` to `newSize` samples, zeroing the new part; never shrinks.
SampleValue* resizeSignal(SampleValue* signal, Index oldSize, Index newSize);
void freeSignal(SampleValue* signal);

inline void zeroSignal(SampleValue* signal, Index frames) { std::fill_n(signal, frames, 0.0); }

class PatcherBase : public PatcherInterfaceImpl {
public:
    PatcherBase() = default;
    ~PatcherBase() override;
    PatcherBase(const PatcherBase&) = delete;
    PatcherBase& operator=(const PatcherBase&) = delete;

    // --- parameters: a class without parameters of its own ---
    ParameterIndex getNumParameters() const override { return 0; }
    ConstCharPointer getParameterName(ParameterIndex) const override { return "bogus"; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return "bogus"; }
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue value) const override
    {
        return value;
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue value) const override
    {
        return std::clamp(value, 0.0, 1.0);
    }
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    // --- base ---
    // Marks the object muted and initialised; a class's own initialize() does its work first and
    // then calls this.
    void initialize() override;
    using PatcherInterfaceImpl::initialize;
    // The time and block bookkeeping every generated class starts from (and returns to on a new
    // initialisation): no time, no block, 44100 Hz.
    void resetTimes()
    {
        patcherTime = 0;
        sampleOffset = 0;
        blockSize = 0;
        maxBlockSize = 0;
        sampleRate = 44100;
        invSampleRate = 1.0 / 44100;
        samplesProcessed = 0;
    }
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    Index getNumOutputChannels() const override { return 0; }

    void prepareToProcess(double rate, Index maxFrames, bool force) override { prepareBase(rate, maxFrames, force); }

    // --- patcher ---
    void extractState(PatcherStateInterface&) override {}
    DataRefIndex getNumDataRefs() const override { return 0; }
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }
    ConstCharPointer resolveTag(MessageTag) const override { return nullptr; }
    Index getMaxBlockSize() const override { return maxBlockSize; }
    double getSampleRate() const override { return sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    MillisecondTime getPatcherTime() const override { return patcherTime; }
    // A child hands the change to its parent with its parameter offset added; the patcher the
    // engine installed reports it to the engine.
    void sendParameter(ParameterIndex index, bool ignoreValue) override;

    // --- events: handlers that carry a time keep the time bookkeeping and do nothing else ---
    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime time, ClockIndex, bool, ParameterValue) override { updateTime(time); }
    void processNormalizedParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        setParameterValueNormalized(index, value, time);
    }
    void processParameterEvent(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        setParameterValue(index, value, time);
    }
    void processParameterBangEvent(ParameterIndex index, MillisecondTime time) override
    {
        setParameterValue(index, getParameterValue(index), time);
    }
    void processOutletEvent(EngineLink*, OutletIndex, ParameterValue, MillisecondTime time) override
    {
        updateTime(time);
    }
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime time) override { updateTime(time); }
    void processNumMessage(MessageTag, MessageTag, MillisecondTime time, ParameterValue) override { updateTime(time); }
    void processListMessage(MessageTag, MessageTag, MillisecondTime time, const list&) override { updateTime(time); }
    void processBangMessage(MessageTag, MessageTag, MillisecondTime time) override { updateTime(time); }
    void processTransportEvent(MillisecondTime time, TransportState) override { updateTime(time); }
    void processBeatTimeEvent(MillisecondTime time, double) override { updateTime(time); }

    // The direct parent; null for the patcher the engine installed and for an unlinked one.
    PatcherInterface* getPatcher() const
    {
        return getParentTarget() ? PatcherInterface::fromTarget(getParentTarget()) : nullptr;
    }

    // Time bookkeeping for an event at `time`: the patcher time becomes `time`, the sample offset
    // its position in the current block.
    void updateTime(MillisecondTime time)
    {
        patcherTime = time;
        EngineInterface* engine = getEngine();
        sampleOffset = engine ? toSampleOffset(time, engine->getCurrentTime(), sampleRate, blockSize) : 0;
    }

    // Links a child to this patcher's engine and to this patcher, initialises it and gives it
    // the index of its first parameter in this patcher's numbering.
    void initializeChild(PatcherBase& child, ParameterIndex childParameterOffset)
    {
        child.setEngineAndPatcher(getEngine(), this);
        child.initialize();
        child.parameterOffset = childParameterOffset;
    }

    // --- bookkeeping, read and written by parents and by the generated code ---
    MillisecondTime patcherTime = 0;
    SampleIndex sampleOffset = 0;
    Index blockSize = 0;    // frames of the current block; 0 until the first block
    Index maxBlockSize = 0; // 0 until prepared
    double sampleRate = 44100;
    double invSampleRate = 1.0 / 44100;
    std::uint64_t samplesProcessed = 0;
    ParameterIndex parameterOffset = 0;
    std::int64_t muted = 0; // nonzero: a parent that tests it skips this child
    bool isInitialized = false;
    bool didAllocateSignals = false;
    SampleValue* zeroBuffer = nullptr;  // read in place of an absent input
    SampleValue* dummyBuffer = nullptr; // written in place of an absent output

protected:
    // Preparation shared by every class: grows the zero and scratch signals and the class's own
    // work signals to `maxFrames` (first call or a larger block; never shrinks, new part zeroed)
    // and stores rate and size when they changed. Returns true when the class must recompute what
    // depends on them: first call, `force`, or a different rate or size.
    template <typename... WorkSignals>
    bool prepareBase(double rate, Index maxFrames, bool force, WorkSignals*&... workSignals)
    {
        const bool first = !didAllocateSignals;
        if (first || maxFrames > _signalCapacity) {
            const Index newCapacity = std::max(maxFrames, _signalCapacity);
            zeroBuffer = resizeSignal(zeroBuffer, _signalCapacity, newCapacity);
            dummyBuffer = resizeSignal(dummyBuffer, _signalCapacity, newCapacity);
            ((workSignals = resizeSignal(workSignals, _signalCapacity, newCapacity)), ...);
            _signalCapacity = newCapacity;
            didAllocateSignals = true;
        }
        const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
        if (changed) {
            sampleRate = rate;
            invSampleRate = rate != 0 ? 1.0 / rate : 0.0;
            maxBlockSize = maxFrames;
        }
        return first || force || changed;
    }

    // Start of every process call: the block length, and the engine's current time (offset 0).
    void beginProcess(Index frames)
    {
        blockSize = frames;
        updateTime(getEngine() ? getEngine()->getCurrentTime() : patcherTime);
    }
    void endProcess() { samplesProcessed += blockSize; }

    // An input at or beyond the count, or null, reads zeros; such an output goes to scratch.
    const SampleValue* inputOrZero(const SampleValue* const* inputs, Index numInputs, Index i) const
    {
        return i < numInputs && inputs[i] ? inputs[i] : zeroBuffer;
    }
    SampleValue* outputOrScratch(SampleValue* const* outputs, Index numOutputs, Index i) const
    {
        return i < numOutputs && outputs[i] ? outputs[i] : dummyBuffer;
    }
    // The first two of each, as a stereo child reads and writes them.
    struct StereoPorts {
        const SampleValue* in1;
        const SampleValue* in2;
        SampleValue* out1;
        SampleValue* out2;
    };
    StereoPorts stereoPorts(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                            Index numOutputs) const
    {
        return {inputOrZero(inputs, numInputs, 0), inputOrZero(inputs, numInputs, 1),
                outputOrScratch(outputs, numOutputs, 0), outputOrScratch(outputs, numOutputs, 1)};
    }

    // Samples the signal members hold (grows with the largest block prepared).
    Index signalCapacity() const { return _signalCapacity; }

private:
    Index _signalCapacity = 0;
};

} // namespace PRT
