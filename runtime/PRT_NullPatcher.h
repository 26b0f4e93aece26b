/*
 * Implements the patcher interface with fixed answers and empty bodies, so a caller can treat it
 * like a patcher that does real work. Counts of parameters, MIDI ports, inputs and data refs are
 * zero, and events are dropped on arrival. The only data that passes through is the sample rate
 * and maximum block size, which prepareToProcess stores and the matching getters return.
 */
#pragma once

// The placeholder patcher: silent, without parameters, ports or state. The engine holds one
// whenever it has nothing else to run.

#include "PRT_PatcherInterface.h"

namespace PRT {

class NullPatcher : public PatcherInterfaceImpl {
public:
    NullPatcher() = default;

    ParameterIndex getNumParameters() const override { return 0; }
    // Names, ids and tags come back as an empty literal, never null, whatever the index, so the
    // pointer stays valid for the whole run.
    ConstCharPointer getParameterName(ParameterIndex) const override { return ""; }
    ConstCharPointer getParameterId(ParameterIndex) const override { return ""; }
    // Leaves the caller's struct untouched; its fields hold whatever they held before the call.
    void getParameterInfo(ParameterIndex, ParameterInfo*) const override {}
    ParameterValue getParameterValue(ParameterIndex) override { return 0; }
    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime) override {}
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue) const override { return 0; }
    // Passes the value through unchanged, unlike the two conversions above: 0.7 stays 0.7 here but
    // becomes 0 there.
    ParameterValue constrainParameterValue(ParameterIndex, ParameterValue value) const override { return value; }

    void initialize() override {}
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return 0; }
    // Reports a stereo output, yet process goes by the channel count it is given, not by this 2.
    Index getNumOutputChannels() const override { return 2; }

    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    void extractState(PatcherStateInterface&) override {}
    DataRefIndex getNumDataRefs() const override { return 0; }
    // Null for every index, in keeping with the data ref count of 0.
    DataRef* getDataRef(DataRefIndex) override { return nullptr; }
    Index getNumSignalInParameters() const override { return 0; }
    Index getNumSignalOutParameters() const override { return 0; }
    ConstCharPointer resolveTag(MessageTag) const override { return ""; }
    Index getMaxBlockSize() const override { return _maxBlockSize; }
    double getSampleRate() const override { return _sampleRate; }
    bool hasFixedVectorSize() const override { return false; }
    MillisecondTime getPatcherTime() const override { return 0; }

    void processMidiEvent(MillisecondTime, std::int32_t, const std::uint8_t*, Index) override {}
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}
    void processNormalizedParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processParameterEvent(ParameterIndex, ParameterValue, MillisecondTime) override {}
    void processOutletEvent(EngineLink*, OutletIndex, ParameterValue, MillisecondTime) override {}
    void processOutletAtCurrentTime(EngineLink*, OutletIndex, ParameterValue) override {}
    void processDataViewUpdate(DataRefIndex, MillisecondTime) override {}
    void processNumMessage(MessageTag, MessageTag, MillisecondTime, ParameterValue) override {}
    void processListMessage(MessageTag, MessageTag, MillisecondTime, const list&) override {}
    void processBangMessage(MessageTag, MessageTag, MillisecondTime) override {}
    void processParameterBangEvent(ParameterIndex, MillisecondTime) override {}

private:
    // Both stay 0 until the first prepareToProcess, so a getter called earlier returns 0; each
    // later call overwrites them, whatever its force flag.
    double _sampleRate = 0;
    Index _maxBlockSize = 0;
};

} // namespace PRT
