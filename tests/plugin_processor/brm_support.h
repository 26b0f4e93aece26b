#pragma once

// Shared pieces of the product processor tests: instances over the real patch or over a probe
// patch whose delay is known and which records what reaches it, blocks of host audio, and a
// heap-allocation counter for the audio thread.

#include "BRMAudioProcessor.h"
#include "AllocationCounter.h"
#include "PRT_NullPatcher.h"
#include "PRT_PatchDescription.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brmtest
{
// What the probe patch saw. Written on the thread that processes.
struct ProbeRecord
{
    std::mutex mutex; // guards `positions`
    std::vector<std::vector<double>> positions;
    std::array<std::atomic<double>, 3> head{};
    std::atomic<int> headLists{0};
    std::atomic<int> blocks{0};
    std::atomic<int> wrongLengthBlocks{0}; // blocks not of the prepared length
    std::atomic<int> preparedBlock{0};
    std::atomic<double> preparedRate{0};
    std::atomic<int> inputChannels{-1};    // of the last block
    std::vector<double> lastInputs = std::vector<double>(32, 0.0); // first sample of each input, last block
    std::atomic<std::uint64_t> inputHash{0}; // every bit of every input sample of every block so far
};

// 32 inputs, 3 outputs: outputs 0 and 1 are inputs 0 and 1 delayed by `delay` samples, output 2
// is input 2 as it is. Records list messages and block lengths.
class ProbePatcher : public PRT::NullPatcher
{
public:
    ProbePatcher(int delaySamples, std::shared_ptr<ProbeRecord> record);
    PRT::Index getNumInputChannels() const override { return 32; }
    PRT::Index getNumOutputChannels() const override { return 3; }
    void prepareToProcess(double sampleRate, PRT::Index maxBlockSize, bool force) override;
    void process(const PRT::SampleValue* const* inputs, PRT::Index numInputs, PRT::SampleValue* const* outputs,
                 PRT::Index numOutputs, PRT::Index frames) override;
    void processListMessage(PRT::MessageTag tag, PRT::MessageTag, PRT::MillisecondTime, const PRT::list& values) override;

private:
    const int delay;
    std::shared_ptr<ProbeRecord> record;
    std::vector<double> history[2];
    std::size_t position = 0;
};

struct Build
{
    // Null: the shipped patch.
    std::shared_ptr<ProbeRecord> probe;
    int probeDelay = 0;
    int inputs = 2; // main input channels (ignored for Live's sixteen stereo buses)
    juce::AudioChannelSet inputLayout; // when set, used instead of `inputs`
    bool live = false;
    BRM::ProcessorOptions options = [] {
        BRM::ProcessorOptions o;
        o.connectHeadTracker = false;
        return o;
    }();
};

std::unique_ptr<BRMAudioProcessor> make(Build build);

// A host buffer of `channels` × `frames`, channel ch holding `fill(ch, t)`.
juce::AudioBuffer<float> hostBuffer(int channels, int frames, float (*fill)(int ch, int t) = nullptr);

// Runs one host block.
void run(BRMAudioProcessor& processor, juce::AudioBuffer<float>& buffer);

// The host parameter of that name (throws when there is none).
juce::RangedAudioParameter& hostParameter(juce::AudioProcessor& processor, const juce::String& name);

// A layout state from JSON text.
juce::var state(const char* json);

// The JSON text of a layout state routing host channel i to patch input i, all on, unit gain,
// no high-cut, every speaker at 0, 0.
std::string identityState(int n);

using AllocationCounter = prt_test::AllocationCounter;
} // namespace brmtest
