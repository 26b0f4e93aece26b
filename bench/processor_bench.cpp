// The whole processor, instantiated and negotiated as the command-line host does it, processing
// noise at 48000 Hz in host blocks of 512 samples for several input counts. The counter
// "realtime" is seconds of audio processed per second of wall-clock time.

#include "BrmHost.h"
#include "PRTSubpatcher_12558.h"
#include "output/OutputStage.h"

#include "output/ExtChain.h"
#include "zef/processor.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A ring of speakers (the layout a user would set for a large count), given through a saved state:
// the processor's own state with only its layout part replaced. With `height`, the second half of
// the speakers forms a ring 30 degrees up instead (the room's upper and lower voices then hear
// different speakers, so none of the room's work for a flat layout is shared).
void giveRingLayout(juce::AudioProcessor& processor, int channels, bool height = false)
{
    juce::MemoryBlock bytes;
    processor.getStateInformation(bytes);
    auto state = nlohmann::json::parse(bytes.toString().toStdString(), nullptr, false);
    if (!state.is_object())
        return;
    nlohmann::json layout = {{"routing", nlohmann::json::array()}, {"states", nlohmann::json::array()},
                             {"gains", nlohmann::json::array()}, {"highCutFrequency", nlohmann::json::array()},
                             {"coordinates", nlohmann::json::array()}};
    const int perRing = height ? channels / 2 : channels;
    for (int c = 0; c < channels; ++c) {
        layout["routing"].push_back(c);
        layout["states"].push_back(1);
        layout["gains"].push_back(1);
        layout["highCutFrequency"].push_back(-1);
        const int place = c % perRing;
        const double azimuth = (place / 2 + 0.5) * 360.0 / perRing;
        layout["coordinates"].push_back(place % 2 == 0 ? azimuth : -azimuth);
        layout["coordinates"].push_back(c < perRing ? 0 : 30);
    }
    state["state_plugin"] = layout;
    const auto text = state.dump();
    processor.setStateInformation(text.c_str(), static_cast<int>(text.size() + 1));
}

// Range 1 is the "Contour" value: 1 (the default) runs the room model, 0 leaves it out, so the
// processor with 32 inputs and "Contour" 0 against BM_EngineAlone/32 is what control, output
// stage and the rest add to the 32 speakers' rendering.
void runProcessor(benchmark::State& state, bool height)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const int channels = static_cast<int>(state.range(0));
    auto processor = brmhost::instantiatePlugin();
    if (processor == nullptr) {
        state.SkipWithError("no processor");
        return;
    }
    brmhost::negotiateLayout(*processor, channels, juce::AudioChannelSet::discreteChannels(channels));
    if (channels > 25 || height)
        giveRingLayout(*processor, channels, height);
    brmhost::setParameter(*processor, "Contour", juce::String(state.range(1)));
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

void BM_Processor(benchmark::State& state) { runProcessor(state, false); }

// The same with half the speakers in an upper ring (range 0: inputs, range 1: "Contour").
void BM_ProcessorWithHeight(benchmark::State& state) { runProcessor(state, true); }

// The binaural engine alone, in the same run and on the same clock, for the sources the processor
// renders with 32 inputs: the 32 speakers (pair 0), and with the room model on the eight room
// channels as well (pair 1). BM_Processor/32 over BM_EngineAlone/32 is what the rest of the
// processor adds to the rendering.
void BM_EngineAlone(benchmark::State& state)
{
    const std::size_t sources = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kSpeakers = 32;
    ZEF::Processor engine;
    engine.prepare(kRate, kBlock);
    if (engine.getActiveSet() == nullptr) {
        state.SkipWithError("no HRIR set for this rate");
        return;
    }
    engine.setSourceCount(sources);
    const float degree = static_cast<float>(M_PI / 180.0);
    for (std::size_t s = 0; s < sources; ++s) {
        const bool speaker = s < kSpeakers;
        engine.azimuths(s) = speaker ? (static_cast<float>(s) * 11.25f - 180.0f) * degree
                                     : (45.0f + 90.0f * static_cast<float>(s % 4)) * degree;
        engine.elevations(s) = speaker ? 0.0f : (s < kSpeakers + 4 ? 45.0f : -35.0f) * degree;
        engine.outputPairs(s) = speaker ? 0 : 1;
    }
    std::vector<std::vector<double>> in(sources, std::vector<double>(kBlock));
    juce::Random random(5);
    for (auto& channel : in)
        for (double& v : channel)
            v = 0.05 * (2.0 * random.nextDouble() - 1.0);
    std::vector<std::vector<double>> out(4, std::vector<double>(kBlock));
    std::vector<const double*> ins;
    std::vector<double*> outs;
    for (auto& v : in)
        ins.push_back(v.data());
    for (auto& v : out)
        outs.push_back(v.data());
    for (auto _ : state) {
        engine.selectHRIRSetNameFormat(ZEF::Processor::kMusicFormat);
        engine.resizeBuffers();
        engine.process(ins.data(), ins.size(), outs.data(), outs.size());
        benchmark::DoNotOptimize(outs[0][0]);
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["sources"] = double(sources);
}

// The "EXT" chain alone, in the same run and on the same clock, as the output stage runs it with
// "Mode" 0 and "Contour" above 0: every stage running, the settings store's lists, the switch on.
// BM_ExtChain over BM_Processor/32/1 is the chain's share of the processor's time.
void BM_ExtChain(benchmark::State& state)
{
    using namespace PRT;
    using namespace PRT::patch;
    ExtChain chain;
    chain.initialize();
    chain.initializeObjects();
    chain.allocateDataRefs();
    chain.prepareToProcess(kRate, kBlock, false);
    const auto toList = [](std::initializer_list<double> values) {
        list l;
        for (double v : values)
            l.push(v);
        return l;
    };
    chain.p_obj_109.apply(2);
    chain.eventoutlet_87_in1_list_set(toList({0, 1, 1900, 0.163117, 9, 0.3, 3000}));
    for (const list& band : {toList({21, 2, 1, 5, 300, -1, 0.7, 5, 300, -1, 0.7}),
                             toList({22, 2, 1, 4, 420, -4, 8, 4, 420, -4, 8}),
                             toList({23, 2, 1, 4, 840, -8, 8, 4, 840, -8, 8})})
        chain.receiveEqBandList(0, band);
    // The delay glides all the time: a new target every block stands in for the clocks.
    std::vector<double> left(kBlock), right(kBlock), outL(kBlock), outR(kBlock);
    juce::Random random(5);
    for (Index i = 0; i < Index(kBlock); ++i) {
        left[i] = 0.05 * (2.0 * random.nextDouble() - 1.0);
        right[i] = 0.05 * (2.0 * random.nextDouble() - 1.0);
    }
    const double* ins[2] = {left.data(), right.data()};
    double* outs[2] = {outL.data(), outR.data()};
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        if (++blocks % 188 == 0) { // about every 2 s of audio, as the draw clocks do
            chain.del.draw(0);
            chain.del.draw(1);
            chain.blur.drawRates();
        }
        chain.process(ins, 2, outs, 2, kBlock);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// The output stage as the patch runs it at 48 kHz with the processor's patch block (512 here):
// the store's "Mode" 0 and "Contour" 1 lists applied, the "EXT" chain on with its draw clocks,
// noise on both pairs.
// Range 0: 0 the whole stage, 1 only its equaliser ("MUSIC" and the three "EXT" bands). Against
// BM_Processor/32/1 of the same run these are the stage's and the equaliser's shares.
struct StageRelay : PRT::patch::SettingsOutlets {
    PRT::patch::OutputStage& stage;
    explicit StageRelay(PRT::patch::OutputStage& s) : stage(s) {}
    void eventoutlet_75_in1_list_set(const PRT::list&) override {}
    void eventoutlet_76_in1_list_set(const PRT::list&) override {}
    void eventoutlet_77_in1_list_set(const PRT::list&) override {}
    void eventoutlet_78_in1_list_set(const PRT::list&) override {}
    void eventoutlet_79_in1_list_set(const PRT::list&) override {}
    void eventoutlet_80_in1_list_set(const PRT::list&) override {}
    void eventoutlet_81_in1_list_set(const PRT::list& l) override { stage.eventoutlet_81_in1_list_set(l); }
    void eventoutlet_82_in1_list_set(const PRT::list& l) override { stage.eventoutlet_82_in1_list_set(l); }
    void eventoutlet_83_in1_list_set(const PRT::list& l) override { stage.eventoutlet_83_in1_list_set(l); }
    void eventoutlet_87_in1_list_set(const PRT::list& l) override { stage.eventoutlet_87_in1_list_set(l); }
    void p_161_target_EQ_list_set(const PRT::list& l) override { stage.p_161_target_EQ_list_set(l); }
};

void BM_OutputStage(benchmark::State& state)
{
    using namespace PRT::patch;
    const bool eqOnly = state.range(0) == 1;
    auto stage = std::make_unique<OutputStage>();
    auto store = std::make_unique<PRTSubpatcher_12558>();
    stage->initialize();
    store->initialize();
    {
        GlobalRandomLock lock;
        stage->ext.initializeObjects();
    }
    stage->lim2.initializeObjects();
    stage->ext.allocateDataRefs();
    stage->lim2.allocateDataRefs();
    stage->p_obj_9.p_obj_24.allocateDataRefs();
    for (SettingsSlot& slot : store->slots)
        for (PRT::Index box = 0; box < slot.numBoxes(); ++box)
            slot.boxes[box] = builtInSettings(slot, box);
    stage->prepareToProcess(kRate, kBlock, false);
    store->prepareToProcess(kRate, kBlock, false);
    StageRelay relay(*stage);
    store->outlets = &relay;
    stage->p_obj_9.p_obj_24.processClockEvent(0, CrossfeedCore::kAttenStartup, false, 0);
    stage->p_obj_9.p_obj_24.processClockEvent(0, CrossfeedCore::kFeedbackStartup, false, 0);
    stage->setBankMutes(0, 1);
    store->applyModeValue(0);
    stage->ext.p_obj_109.apply(1);
    store->applyContourValue(1);
    stage->ext.setSwitchTarget(1);
    stage->setLimiterSwitch(1);

    std::vector<std::vector<double>> in(4, std::vector<double>(kBlock)), out(3, std::vector<double>(kBlock));
    std::uint32_t seed = 12345;
    for (auto& v : in)
        for (double& x : v) {
            seed = seed * 1664525u + 1013904223u;
            x = 0.25 * (double(seed >> 8) / double(1u << 24) - 0.5);
        }
    const double* ins[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    double* outs[3] = {out[0].data(), out[1].data(), out[2].data()};
    const double* pair[2] = {in[0].data(), in[1].data()};
    double* pairOut[2] = {out[0].data(), out[1].data()};
    EqBandBase* extBands[3] = {&stage->ext.eq2, &stage->ext.eq1, &stage->ext.eq};
    // The "EXT" chain's draw clocks, as in BM_ExtChain: the diffuser's rates (at most 0.1 Hz, as
    // its start-up draws them) and the delay's targets, drawn again about every 2 s of audio.
    const auto draw = [&] {
        stage->ext.del.draw(0);
        stage->ext.del.draw(1);
        stage->ext.blur.drawRates();
    };
    draw();
    std::uint64_t blocks = 0;
    for (auto _ : state) {
        if (++blocks % 188 == 0)
            draw();
        if (eqOnly) {
            stage->music.process(pair, 2, pairOut, 2, kBlock);
            runEqSeries(extBands, 3, pairOut[0], pairOut[1], pairOut[0], pairOut[1], kBlock);
        } else {
            stage->process(ins, 4, outs, 3, kBlock);
        }
        benchmark::DoNotOptimize(out[0][0]);
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall-clock time: the real-time factor is against the clock a live host runs on.
BENCHMARK(BM_Processor)->Args({2, 1})->Args({12, 1})->Args({24, 1})->Args({32, 1})->Args({32, 0})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessorWithHeight)->Args({32, 1})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineAlone)->Arg(32)->Arg(40)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtChain)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OutputStage)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
