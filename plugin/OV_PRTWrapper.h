#pragma once

// Runs the patch in blocks of one fixed power-of-two length whatever block lengths the host
// delivers.
//
// When the host keeps to the block length it was prepared with and that length is a power of
// two, every block goes straight to the core: no delay. Otherwise the wrapper collects input
// until a fixed block is complete, runs the core on it and hands the result out through a FIFO
// that starts with fixedBlockSize - 1 samples of silence. That is the smallest delay at which
// every output sample is ready when the host asks for it, whatever the lengths of its blocks:
// the output is the core's output delayed by exactly that many samples, with no gap and no
// sample left unwritten. A host that was prepared with a power of two and then sends another
// length moves the wrapper to the buffered path for good; getDelaySamples() then reports the
// new delay (one realignment, so the delay stays constant from there on).
//
// process() never allocates; prepare() does.

#include "PRT_CoreObject.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>

namespace OV
{
// A channels × length store of samples with a read position and a count of stored samples.
template <typename T>
class WrappingBuffer
{
public:
    // New storage, all zero, position and count 0; nothing happens when both sizes are the same.
    void setSize(int numChannels, int length)
    {
        numChannels = std::max(numChannels, 0);
        length = std::max(length, 0);
        if (numChannels == buffer.getNumChannels() && length == buffer.getNumSamples())
            return;
        buffer.setSize(numChannels, length, false, true, false);
        buffer.clear();
        position = 0;
        count = 0;
    }

    // All samples 0, position and count 0.
    void clear() noexcept
    {
        buffer.clear();
        position = 0;
        count = 0;
    }

    // Frees the storage.
    void release()
    {
        buffer.setSize(0, 0);
        position = 0;
        count = 0;
    }

    int getNumChannels() const noexcept { return buffer.getNumChannels(); }
    int getLength() const noexcept { return buffer.getNumSamples(); }

    int position = 0; // first stored sample
    int count = 0;    // stored samples from `position`, wrapping at the length
    juce::AudioBuffer<T> buffer;
};

template <typename T>
class PRTWrapper
{
public:
    virtual ~PRTWrapper() = default;

    // The core the wrapper runs; not owned. Without one, process() leaves the outputs alone.
    void setCore(PRT::CoreObject* newCore) noexcept { core = newCore; }
    PRT::CoreObject* getCore() const noexcept { return core; }

    // The smallest power of two not below n (1 for n <= 1).
    static int nextPowerOfTwo(int n) noexcept
    {
        return juce::nextPowerOfTwo(std::max(n, 1));
    }

    // Whether prepare() with these values would change anything.
    bool needsPreparation(double rate, int hostBlockSize, int numInputs, int numOutputs) const noexcept
    {
        return hostBlockSize != blockSize || numInputs != input.getNumChannels()
            || numOutputs != output.getNumChannels() || !(rate == sampleRate);
    }

    // Sizes the buffers for host blocks of `hostBlockSize` samples, `numInputs` core inputs and
    // `numOutputs` core outputs, and starts empty (reset()). Not for the audio thread.
    void prepare(double rate, int hostBlockSize, int numInputs, int numOutputs)
    {
        sampleRate = rate;
        blockSize = std::max(hostBlockSize, 1);
        fixedBlockSize = nextPowerOfTwo(blockSize);
        input.setSize(numInputs, fixedBlockSize);
        // Up to fixedBlockSize - 1 samples of delay plus one processed block wait here.
        output.setSize(numOutputs, 2 * fixedBlockSize);
        block.setSize(std::max(numOutputs, 0), fixedBlockSize, false, true, false);
        inputPointers.resize(static_cast<size_t>(std::max(numInputs, 0)));
        outputPointers.resize(static_cast<size_t>(std::max(numOutputs, 0)));
        direct = blockSize == fixedBlockSize;
        reset();
    }

    // Empties both buffers; the buffered path starts again with its full delay of silence.
    void reset() noexcept
    {
        input.clear();
        output.clear();
        block.clear();
        output.count = direct ? 0 : bufferedDelay();
        delay.store(direct ? 0 : bufferedDelay(), std::memory_order_relaxed);
    }

    // Audio thread: numSamples samples of numInputs input channels in, numOutputs output
    // channels out. Input channels the caller does not supply are silent; output channels the
    // core does not produce are cleared.
    void process(const T* const* inputs, int numInputs, T* const* outputs, int numOutputs, int numSamples) noexcept
    {
        if (core == nullptr || numSamples <= 0 || fixedBlockSize <= 0)
            return;
        const int N = fixedBlockSize;
        if (direct) {
            if (numSamples == N) {
                core->process(inputs, static_cast<PRT::Index>(numInputs), outputs,
                              static_cast<PRT::Index>(numOutputs), static_cast<PRT::Index>(N));
                return;
            }
            // The host broke its block length: from here on the constant buffered delay.
            direct = false;
            output.clear();
            output.count = bufferedDelay();
            delay.store(bufferedDelay(), std::memory_order_relaxed);
        }

        const int inChannels = input.getNumChannels();
        const int outChannels = output.getNumChannels();
        const int ring = output.getLength();
        int done = 0;
        while (done < numSamples) {
            const int k = std::min(numSamples - done, N - input.count);
            for (int ch = 0; ch < inChannels; ++ch) {
                T* dest = input.buffer.getWritePointer(ch, input.count);
                if (ch < numInputs && inputs[ch] != nullptr)
                    std::copy_n(inputs[ch] + done, k, dest);
                else
                    std::fill_n(dest, k, T(0));
            }
            input.count += k;

            if (input.count == N) {
                for (int ch = 0; ch < inChannels; ++ch)
                    inputPointers[static_cast<size_t>(ch)] = input.buffer.getReadPointer(ch);
                for (int ch = 0; ch < outChannels; ++ch)
                    outputPointers[static_cast<size_t>(ch)] = block.getWritePointer(ch);
                core->process(inputPointers.data(), static_cast<PRT::Index>(inChannels), outputPointers.data(),
                              static_cast<PRT::Index>(outChannels), static_cast<PRT::Index>(N));
                input.count = 0;
                // Append the block behind what is queued.
                const int start = (output.position + output.count) % ring;
                const int first = std::min(N, ring - start);
                for (int ch = 0; ch < outChannels; ++ch) {
                    const T* src = block.getReadPointer(ch);
                    T* dest = output.buffer.getWritePointer(ch);
                    std::copy_n(src, first, dest + start);
                    std::copy_n(src + first, N - first, dest);
                }
                output.count += N;
            }

            // The FIFO's delay guarantees k samples are queued here.
            const int take = std::min(k, output.count);
            const int first = std::min(take, ring - output.position);
            for (int ch = 0; ch < numOutputs; ++ch) {
                if (outputs[ch] == nullptr)
                    continue;
                T* dest = outputs[ch] + done;
                if (ch < outChannels) {
                    const T* src = output.buffer.getReadPointer(ch);
                    std::copy_n(src + output.position, first, dest);
                    std::copy_n(src, take - first, dest + first);
                    std::fill_n(dest + take, k - take, T(0));
                } else {
                    std::fill_n(dest, k, T(0));
                }
            }
            output.position = (output.position + take) % ring;
            output.count -= take;
            done += k;
        }
    }

    // The wrapper's delay in samples: 0 on the direct path, fixedBlockSize - 1 on the buffered
    // one. Readable from any thread.
    int getDelaySamples() const noexcept { return delay.load(std::memory_order_relaxed); }
    bool isDirect() const noexcept { return direct; }
    int getBlockSize() const noexcept { return blockSize; }
    int getFixedBlockSize() const noexcept { return fixedBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumInputChannels() const noexcept { return input.getNumChannels(); }
    int getNumOutputChannels() const noexcept { return output.getNumChannels(); }

protected:
    int bufferedDelay() const noexcept { return fixedBlockSize - 1; }

    PRT::CoreObject* core = nullptr;
    WrappingBuffer<T> input;
    WrappingBuffer<T> output;     // FIFO of processed samples, twice the fixed block long
    juce::AudioBuffer<T> block;   // the core's output of one fixed block
    std::vector<const T*> inputPointers;
    std::vector<T*> outputPointers;
    int blockSize = 0;
    int fixedBlockSize = 0;
    double sampleRate = 0;
    bool direct = true;
    std::atomic<int> delay{0};
};

// The processor's wrapper: frees its storage when destroyed (the core belongs to the adapter).
template <typename T>
class JucePRTWrapper : public PRTWrapper<T>
{
public:
    ~JucePRTWrapper() override
    {
        this->input.release();
        this->output.release();
        this->block.setSize(0, 0);
    }
};
} // namespace OV
