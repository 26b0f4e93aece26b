#pragma once

// The object through which the plug-in uses the patch runtime: it owns the engine and one queued
// parameter interface, answers parameter questions from that interface's cache, converts float
// audio to the engine's double audio and back, and queues events and messages for the patch.

#include "PRT_Engine.h"
#include "PRT_ParameterEventInterface.h"
#include "PRT_PatcherState.h"

#include <memory>
#include <vector>

namespace PRT {

// Per-channel double buffers kept across blocks; reallocated only when the channel count or the
// frame count changes (also when either shrinks). New buffers start silent.
class AudioBufferConverterData {
public:
    AudioBufferConverterData() = default;
    AudioBufferConverterData(const AudioBufferConverterData&) = delete;
    AudioBufferConverterData& operator=(const AudioBufferConverterData&) = delete;
    ~AudioBufferConverterData() { release(); }

    void setup(Index channels, Index frames);
    void release();

    Index getChannels() const { return _channels; }
    Index getFrames() const { return _frames; }
    SampleValue* const* getBuffers() const { return _buffers; }

    // Zeroes channel c, unless it still holds the zeros it was given at its last silencing (or at
    // its allocation) and nothing wrote it since: a silent input then costs nothing per block.
    void silence(Index c);
    // The end of a block whose writer filled channels [0, channels): the ones it did not silence
    // in it were written and may hold anything.
    void endBlock(Index channels);
    // How many times buffers were (re)allocated: lets callers see that steady blocks reuse them.
    std::uint64_t getAllocationCount() const { return _allocations; }

private:
    Index _channels = 0;
    Index _frames = 0;
    SampleValue** _buffers = nullptr;
    std::uint64_t _allocations = 0;
    // Per channel: 1 while it holds only zeros, 2 once silenced in the current block as well.
    std::vector<unsigned char> _silent;
};

// float to double, and float x gain (a float product) to double: what converting a block that
// was first scaled in single precision gives, in one pass.
void convertToDouble(const float* from, double* to, Index n);
void convertScaledToDouble(const float* from, float gain, double* to, Index n);

class CoreObject : public BaseInterface, public ProbingInterface {
public:
    // The engine starts with the placeholder patcher; install the patch with
    // getEngine().setPatcher(). `handler` receives what the patch reports; may be null.
    explicit CoreObject(EventHandler* handler = nullptr);
    // Converters first, then the parameter interface (its destructor still reaches the engine),
    // then the engine with the patch.
    ~CoreObject() override;
    CoreObject(const CoreObject&) = delete;
    CoreObject& operator=(const CoreObject&) = delete;

    // --- parameters: safe from any thread; values come from the interface's cache ---
    ParameterIndex getNumParameters() const override { return _engine->getNumParameters(); }
    ConstCharPointer getParameterName(ParameterIndex index) const override
    {
        return _engine->getParameterName(index);
    }
    ConstCharPointer getParameterId(ParameterIndex index) const override { return _engine->getParameterId(index); }
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override
    {
        _engine->getParameterInfo(index, info);
    }
    ParameterValue getParameterValue(ParameterIndex index) override
    {
        return _parameterInterface->getParameterValue(index);
    }
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        _parameterInterface->setParameterValue(index, value, time);
    }
    void setParameterValueNormalized(ParameterIndex index, ParameterValue value, MillisecondTime time) override
    {
        _parameterInterface->setParameterValueNormalized(index, value, time);
    }
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _parameterInterface->convertToNormalizedParameterValue(index, value);
    }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _parameterInterface->convertFromNormalizedParameterValue(index, value);
    }
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override
    {
        return _parameterInterface->constrainParameterValue(index, value);
    }

    void initialize() override {}
    Index getNumMidiInputPorts() const override { return _engine->getPatcher()->getNumMidiInputPorts(); }
    Index getNumMidiOutputPorts() const override { return _engine->getPatcher()->getNumMidiOutputPorts(); }
    Index getNumInputChannels() const override { return _engine->getPatcher()->getNumInputChannels(); }
    Index getNumOutputChannels() const override { return _engine->getPatcher()->getNumOutputChannels(); }

    Index getProbingChannels(std::int32_t outputIndex) const override
    {
        return _engine->getProbingChannels(outputIndex);
    }

    // --- audio thread ---
    // One block of float audio through the engine's double processing.
    void process(const float* const* inputs, Index numInputs, float* const* outputs, Index numOutputs, Index frames,
                 const EventList<MidiEvent>* midiInput = nullptr, EventList<MidiEvent>* midiOutput = nullptr);
    // Double audio goes to the engine as it is.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames, const EventList<MidiEvent>* midiInput = nullptr,
                 EventList<MidiEvent>* midiOutput = nullptr)
    {
        _engine->process(inputs, numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
    }

    // The same block as process() with float inputs, for a caller that writes the converted
    // inputs itself: it fills the `numInputs` double buffers inputBuffers() hands out (each
    // `frames` long) and then calls processInputBuffers() with the same counts.
    SampleValue* const* inputBuffers(Index numInputs, Index frames)
    {
        _input.setup(numInputs, frames);
        return _input.getBuffers();
    }
    // In place of writing zeros into inputBuffers()[c] for this block (c < the block's inputs).
    void silenceInputBuffer(Index c) { _input.silence(c); }
    void processInputBuffers(Index numInputs, float* const* outputs, Index numOutputs, Index frames,
                             const EventList<MidiEvent>* midiInput = nullptr, EventList<MidiEvent>* midiOutput = nullptr);

    bool prepareToProcess(double sampleRate, Index maxBlockSize, bool force)
    {
        // Float blocks of the announced length then find their converters ready.
        _input.setup(getNumInputChannels(), maxBlockSize);
        _output.setup(getNumOutputChannels(), maxBlockSize);
        return _engine->prepareToProcess(sampleRate, maxBlockSize, force);
    }

    // --- queued for the audio thread (any thread); taken at the start of the next block ---
    void scheduleEvent(const EventVariant& event) { _parameterInterface->scheduleEvent(event); }
    // A list message to an inport; the list is moved into the event. Callers pass object id 0 and
    // time 0, which the engine raises to the start of the next block.
    void sendMessage(MessageTag tag, std::unique_ptr<list> payload, MessageTag objectId = 0,
                     MillisecondTime time = 0);

    ParameterEventInterfaceUniquePtr createParameterInterface(ParameterEventInterface::Type type,
                                                              EventHandler* handler)
    {
        return _engine->createParameterInterface(type, handler);
    }
    void setPresetSync(UniquePresetPtr preset) { _engine->setPresetSync(std::move(preset)); }
    PresetPtr getPresetSync() { return _engine->getPresetSync(); }
    MillisecondTime getCurrentTime() { return _engine->getCurrentTime(); }

    Engine& getEngine() { return *_engine; }
    const Engine& getEngine() const { return *_engine; }
    ParameterEventInterface& getParameterInterface() { return *_parameterInterface; }
    const AudioBufferConverterData& getInputConverter() const { return _input; }
    const AudioBufferConverterData& getOutputConverter() const { return _output; }

private:
    std::unique_ptr<Engine> _engine;
    ParameterEventInterfaceUniquePtr _parameterInterface;
    AudioBufferConverterData _input;
    AudioBufferConverterData _output;
};

} // namespace PRT
