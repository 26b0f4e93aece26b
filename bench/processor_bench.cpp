// The whole processor, instantiated and negotiated as the command-line host does it, processing
// noise at 48000 Hz in host blocks of 512 samples for several input counts. The counter
// "realtime" is seconds of audio processed per second of wall-clock time.

#include "BrmHost.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Above 25 inputs the processor has no default speaker layout and renders nothing until one is
// set; a saved state with a ring of speakers (the layout a user would set) makes every channel
// sound. The state is the processor's own, with only its layout part replaced.
void giveRingLayout(juce::AudioProcessor& processor, int channels)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation(bytes);
    auto state = nlohmann::json::parse(bytes.toString().toStdString(), nullptr, false);
    if (!state.is_object())
        return;
    nlohmann::json layout = {{"routing", nlohmann::json::array()}, {"states", nlohmann::json::array()},
                             {"gains", nlohmann::json::array()}, {"highCutFrequency", nlohmann::json::array()},
                             {"coordinates", nlohmann::json::array()}};
    for (int c = 0; c < channels; ++c) {
        layout["routing"].push_back(c);
        layout["states"].push_back(1);
        layout["gains"].push_back(1);
        layout["highCutFrequency"].push_back(-1);
        const double azimuth = (c / 2 + 0.5) * 360.0 / channels;
        layout["coordinates"].push_back(c % 2 == 0 ? azimuth : -azimuth);
        layout["coordinates"].push_back(0);
    }
    state["state_plugin"] = layout;
    const auto text = state.dump();
    processor.setStateInformation(text.c_str(), static_cast<int>(text.size() + 1));
}

void BM_Processor(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int channels = static_cast<int>(state.range(0));
    auto processor = brmhost::instantiatePlugin();
    if (processor == nullptr) {
        state.SkipWithError("no processor");
        return;
    }
    brmhost::negotiateLayout(*processor, channels, juce::AudioChannelSet::discreteChannels(channels));
    if (channels > 25)
        giveRingLayout(*processor, channels);
    processor->setRateAndBufferSizeDetails(kRate, kBlock);
    processor->prepareToPlay(kRate, kBlock);

    // A second of noise on every channel, played in a loop.
    const int frames = static_cast<int>(kRate);
    juce::AudioBuffer<float> source(channels, frames);
    juce::Random random(5);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            source.setSample(c, i, 0.05f * (2.0f * random.nextFloat() - 1.0f));

    juce::AudioBuffer<float> buffer(std::max(channels, processor->getTotalNumOutputChannels()), kBlock);
    juce::MidiBuffer midi;
    int position = 0;
    for (auto _ : state) {
        for (int c = 0; c < channels; ++c)
            buffer.copyFrom(c, 0, source, c, position, kBlock);
        for (int c = channels; c < buffer.getNumChannels(); ++c)
            buffer.clear(c, 0, kBlock);
        processor->processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        position = (position + kBlock) % (frames - kBlock);
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["channels"] = channels;
    processor->releaseResources();
}

// Wall-clock time: the real-time factor is against the clock a live host runs on.
BENCHMARK(BM_Processor)->Arg(2)->Arg(12)->Arg(24)->Arg(32)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
