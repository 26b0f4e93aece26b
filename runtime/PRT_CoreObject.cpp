#include "PRT_CoreObject.h"

#include <algorithm>

namespace PRT {

void AudioBufferConverterData::setup(Index channels, Index frames)
{
    if (channels == _channels && frames == _frames && (_buffers || channels == 0))
        return;
    release();
    _buffers = new SampleValue*[channels];
    for (Index c = 0; c < channels; ++c)
        _buffers[c] = new SampleValue[frames](); // never hand out garbage if the engine skips a block
    _silent.assign(channels, 1);
    _channels = channels;
    _frames = frames;
    ++_allocations;
}

void AudioBufferConverterData::silence(Index c)
{
    if (c >= _channels)
        return;
    if (_silent[c] == 0)
        std::fill_n(_buffers[c], _frames, 0.0);
    _silent[c] = 2;
}

void AudioBufferConverterData::endBlock(Index channels)
{
    for (Index c = 0; c < std::min(channels, _channels); ++c)
        _silent[c] = _silent[c] == 2 ? 1 : 0;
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

namespace {
// Eight samples per step in a fixed-length inner loop, so the compiler turns each step into
// vector conversions; the conversion of each sample is exact (float to double) or the same
// rounding (double to float) either way, so the AVX2 clone that the loader picks where the
// processor has it (four conversions per instruction instead of two) gives the same samples.
// No clones under ThreadSanitizer: its runtime is not ready when the loader runs a resolver.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PRT_CONVERT_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PRT_CONVERT_CLONES
#endif

template <typename From, typename To>
inline void convertSamples(const From* __restrict from, To* __restrict to, Index n)
{
    Index i = 0;
    for (; i + 8 <= n; i += 8)
        for (Index j = 0; j < 8; ++j)
            to[i + j] = To(from[i + j]);
    for (; i < n; ++i)
        to[i] = To(from[i]);
}

PRT_CONVERT_CLONES
void convert(const float* __restrict from, double* __restrict to, Index n) { convertSamples(from, to, n); }

PRT_CONVERT_CLONES
void convert(const double* __restrict from, float* __restrict to, Index n) { convertSamples(from, to, n); }

PRT_CONVERT_CLONES
void scaleAndConvert(const float* __restrict from, float gain, double* __restrict to, Index n)
{
    Index i = 0;
    for (; i + 8 <= n; i += 8)
        for (Index j = 0; j < 8; ++j)
            to[i + j] = double(from[i + j] * gain);
    for (; i < n; ++i)
        to[i] = double(from[i] * gain);
}
} // namespace

void convertToDouble(const float* from, double* to, Index n) { convert(from, to, n); }

void convertScaledToDouble(const float* from, float gain, double* to, Index n) { scaleAndConvert(from, gain, to, n); }

void CoreObject::process(const float* const* inputs, Index numInputs, float* const* outputs, Index numOutputs,
                         Index frames, const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
    _input.setup(numInputs, frames);
    if (numInputs != 0 && frames != 0)
        for (Index c = 0; c < numInputs; ++c)
            convert(inputs[c], _input.getBuffers()[c], frames);
    processInputBuffers(numInputs, outputs, numOutputs, frames, midiInput, midiOutput);
}

void CoreObject::processInputBuffers(Index numInputs, float* const* outputs, Index numOutputs, Index frames,
                                     const EventList<MidiEvent>* midiInput, EventList<MidiEvent>* midiOutput)
{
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
            for (Index c = 0; c < numOutputs; ++c)
                convert(converted.getBuffers()[c], outputs[c], frames);
        }
    } copyOut{_output, outputs, numOutputs, frames};

    _input.endBlock(numInputs);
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
