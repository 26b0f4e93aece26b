#include "PRT_CoreObject.h"

namespace PRT {

void AudioBufferConverterData::setup(Index channels, Index frames)
{
    if (channels == _channels && frames == _frames && (_buffers || channels == 0))
        return;
    release();
    _buffers = new SampleValue*[channels];
    for (Index c = 0; c < channels; ++c)
        _buffers[c] = new SampleValue[frames](); // never hand out garbage if the engine skips a block
    _channels = channels;
    _frames = frames;
    ++_allocations;
}

void AudioBufferConverterData::release()
{
    if (_buffers) {
        for (Index c = 0; c < _channels; ++c)
            delete[] _buffers[c];
        delete[] _buffers;
    }
    _buffers = nullptr;
    _channels = 0;
    _frames = 0;
}

CoreObject::CoreObject(EventHandler* handler)
    : _engine(std::make_unique<Engine>()),
      _parameterInterface(_engine->createParameterInterface(ParameterEventInterface::QueuedMultiProducer, handler))
{
}

CoreObject::~CoreObject()
{
    _output.release();
    _input.release();
    _parameterInterface.reset();
    _engine.reset();
}

void CoreObject::process(const float* const* inputs, Index numInputs, float* const* outputs, Index numOutputs,
                         Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    _input.setup(numInputs, frames);
    if (numInputs != 0 && frames != 0)
        for (Index c = 0; c < numInputs; ++c) {
            SampleValue* wide = _input.getBuffers()[c];
            for (Index i = 0; i < frames; ++i)
                wide[i] = double(inputs[c][i]);
        }
    _output.setup(numOutputs, frames);

    // The caller's outputs get what the engine wrote, also when it ends by an exception.
    struct CopyOut {
        const AudioBufferConverterData& converted;
        float* const* outputs;
        Index numOutputs;
        Index frames;
        ~CopyOut()
        {
            if (numOutputs == 0 || frames == 0)
                return;
            for (Index c = 0; c < numOutputs; ++c) {
                const SampleValue* wide = converted.getBuffers()[c];
                for (Index i = 0; i < frames; ++i)
                    outputs[c][i] = float(wide[i]);
            }
        }
    } copyOut{_output, outputs, numOutputs, frames};

    _engine->process(_input.getBuffers(), numInputs, _output.getBuffers(), numOutputs, frames, midiInput,
                     midiOutput);
}

void CoreObject::sendMessage(MessageTag tag, std::unique_ptr<list> payload, MessageTag objectId,
                             MillisecondTime time)
{
    MessageEvent event{tag, objectId, time, MessageEvent::List, 0.0, std::shared_ptr<list>(std::move(payload)),
                       nullptr};
    _parameterInterface->scheduleEvent(std::move(event));
}

} // namespace PRT
