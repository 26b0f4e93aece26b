#pragma once

// Runs the patch in blocks of one fixed power-of-two length whatever block lengths the host
// delivers, with one constant delay chosen at preparation from the block length the host
// announces; nothing the host sends later changes it.
//
// - Direct path, when the announced length is a power of two within the patch block cap: the
//   patch block is that length and full host blocks go straight to the core: no delay. A block
//   that is not a whole number of patch blocks (hosts split blocks at loop points) runs its last
//   patch block padded with silence and drops the padded part of the output, so the timing of
//   everything after it stays where it was (the patch hears a short gap there).
// - Buffered path, for every other announcement (not a power of two, above the cap, or a single
//   sample, which the patch cannot run: see planFor): the wrapper collects input until a patch
//   block is complete, runs the core on it and hands the result out through a FIFO that starts
//   with patchBlock - 1 samples of silence, the smallest delay at which every output sample is
//   ready whatever the lengths of the host's blocks. The patch block is then at most a quarter of
//   the cap, so this delay and the patch's own half block stay below what the largest direct
//   patch block costs.
//
// The cap keeps the patch block near 21 ms (1024 samples at 44.1 and 48 kHz, 2048 at 88.2 and
// 96 kHz, 4096 at 176.4 and 192 kHz): hosts announce far longer blocks than they send, and the
// delay must not follow the announcement. Longer host blocks run as several patch blocks.
//
// process() never allocates; prepare() does.

#include "PRT_CoreObject.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <atomic>
#include <cmath>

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

    // The longest patch block at a sample rate: 1024 samples per 44.1 kHz octave (512 at
    // 22.05 kHz, 2048 at 88.2 and 96 kHz, 4096 at 176.4 and 192 kHz).
    static int patchBlockCap(double rate) noexcept
    {
        int cap = 1024;
        if (!(rate > 0) || !std::isfinite(rate))
            return cap;
        for (double r = rate; r >= 2 * 44100.0 && cap < (1 << 16); r /= 2)
            cap *= 2;
        for (double r = rate; r < 44100.0 && cap > 64; r *= 2)
            cap /= 2;
        return cap;
    }

    // The patch block and the path for a host that announces blocks of `announced` samples.
    struct Plan
    {
        int patchBlock = 1;
        bool direct = true;
        int delay = 0; // samples the wrapper adds
    };
    static Plan planFor(double rate, int announced) noexcept
    {
        announced = std::max(announced, 1);
        const int cap = patchBlockCap(rate);
        Plan plan;
        if (juce::isPowerOfTwo(announced) && announced <= cap && announced >= 2) {
            plan.patchBlock = announced;
            plan.direct = true;
            plan.delay = 0;
        } else if (announced < 2) {
            // The renderer works in half blocks, so a block of one sample would render nothing,
            // and a patch block of two costs many times more per sample than longer ones: a host
            // announcing one sample (or none) is buffered into blocks of a 32nd of the cap (32
            // samples at 44.1 and 48 kHz).
            plan.patchBlock = std::max(cap / 32, 2);
            plan.direct = false;
            plan.delay = plan.patchBlock - 1;
        } else {
            plan.patchBlock = std::min(nextPowerOfTwo(announced), std::max(cap / 4, 1));
            plan.direct = false;
            plan.delay = plan.patchBlock - 1;
        }
        return plan;
    }

    // Whether prepare() with these values would change anything.
    bool needsPreparation(double rate, int hostBlockSize, int numInputs, int numOutputs) const noexcept
    {
        return hostBlockSize != blockSize || numInputs != input.getNumChannels()
            || numOutputs != output.getNumChannels() || !(rate == sampleRate);
    }

    // Sizes the buffers for host blocks of `hostBlockSize` samples, `numInputs` core inputs and
    // `numOutputs` core outputs, chooses the path and starts empty (reset()). Not for the audio
    // thread.
    void prepare(double rate, int hostBlockSize, int numInputs, int numOutputs)
    {
        sampleRate = rate;
        blockSize = std::max(hostBlockSize, 1);
        const Plan plan = planFor(rate, blockSize);
        fixedBlockSize = plan.patchBlock;
        direct = plan.direct;
        input.setSize(numInputs, fixedBlockSize);
        // Up to fixedBlockSize - 1 samples of delay plus one processed block wait here.
        output.setSize(numOutputs, 2 * fixedBlockSize);
        block.setSize(std::max(numOutputs, 0), fixedBlockSize, false, true, false);
        inputPointers.resize(static_cast<size_t>(std::max(numInputs, 0)));
        outputPointers.resize(static_cast<size_t>(std::max(numOutputs, 0)));
        paddedBlocks.store(0, std::memory_order_relaxed);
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
            processDirect(inputs, numInputs, outputs, numOutputs, numSamples);
            return;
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

    // The wrapper's delay in samples, fixed at preparation: 0 on the direct path,
    // fixedBlockSize - 1 on the buffered one. Readable from any thread.
    int getDelaySamples() const noexcept { return delay.load(std::memory_order_relaxed); }
    bool isDirect() const noexcept { return direct; }
    int getBlockSize() const noexcept { return blockSize; }
    int getFixedBlockSize() const noexcept { return fixedBlockSize; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumInputChannels() const noexcept { return input.getNumChannels(); }
    int getNumOutputChannels() const noexcept { return output.getNumChannels(); }
    // Patch blocks the direct path padded with silence since preparation (host blocks that were
    // not a whole number of patch blocks).
    int getPaddedBlocks() const noexcept { return paddedBlocks.load(std::memory_order_relaxed); }

protected:
    // Whole patch blocks straight from the caller's arrays; a last partial one through the
    // input buffer, padded with silence, its surplus output dropped.
    void processDirect(const T* const* inputs, int numInputs, T* const* outputs, int numOutputs, int numSamples) noexcept
    {
        const int N = fixedBlockSize;
        if (numSamples == N) {
            core->process(inputs, static_cast<PRT::Index>(numInputs), outputs, static_cast<PRT::Index>(numOutputs),
                          static_cast<PRT::Index>(N));
            return;
        }
        const int inChannels = std::min(numInputs, static_cast<int>(inputPointers.size()));
        const int outChannels = std::min(numOutputs, static_cast<int>(outputPointers.size()));
        for (int done = 0; done < numSamples; done += N) {
            const int k = std::min(N, numSamples - done);
            if (k == N) {
                for (int ch = 0; ch < inChannels; ++ch)
                    inputPointers[static_cast<size_t>(ch)] = inputs[ch] != nullptr ? inputs[ch] + done : nullptr;
                for (int ch = 0; ch < outChannels; ++ch)
                    outputPointers[static_cast<size_t>(ch)] = outputs[ch] != nullptr ? outputs[ch] + done : nullptr;
                core->process(inputPointers.data(), static_cast<PRT::Index>(inChannels), outputPointers.data(),
                              static_cast<PRT::Index>(outChannels), static_cast<PRT::Index>(N));
                continue;
            }
            const int channels = input.getNumChannels();
            for (int ch = 0; ch < channels; ++ch) {
                T* dest = input.buffer.getWritePointer(ch);
                if (ch < numInputs && inputs[ch] != nullptr)
                    std::copy_n(inputs[ch] + done, k, dest);
                else
                    std::fill_n(dest, k, T(0));
                std::fill_n(dest + k, N - k, T(0));
                inputPointers[static_cast<size_t>(ch)] = dest;
            }
            const int blockChannels = block.getNumChannels();
            for (int ch = 0; ch < blockChannels; ++ch)
                outputPointers[static_cast<size_t>(ch)] = block.getWritePointer(ch);
            core->process(inputPointers.data(), static_cast<PRT::Index>(channels), outputPointers.data(),
                          static_cast<PRT::Index>(blockChannels), static_cast<PRT::Index>(N));
            for (int ch = 0; ch < numOutputs; ++ch) {
                if (outputs[ch] == nullptr)
                    continue;
                if (ch < blockChannels)
                    std::copy_n(block.getReadPointer(ch), k, outputs[ch] + done);
                else
                    std::fill_n(outputs[ch] + done, k, T(0));
            }
            paddedBlocks.fetch_add(1, std::memory_order_relaxed);
        }
    }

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
    std::atomic<int> paddedBlocks{0};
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
