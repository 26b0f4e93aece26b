// The binaural engine at full load: 40 sources (32 speakers on pair 0, 8 room channels on
// pair 1) into two output pairs. The "realtime" counter is seconds of audio rendered per second
// of CPU time on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "castor/fftfilt.hpp"
#include "zef/processor.hpp"

namespace {

constexpr std::size_t kSources = 40;
constexpr std::size_t kSpeakers = 32;

void BM_ZefEngine(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    ZEF::Processor engine;
    engine.prepare(rate, block);
    if (engine.getActiveSet() == nullptr) {
        state.SkipWithError("no HRIR set for this rate");
        return;
    }
    engine.setSourceCount(kSources);
    const float degree = static_cast<float>(M_PI / 180.0);
    for (std::size_t s = 0; s < kSources; ++s) {
        const bool speaker = s < kSpeakers;
        engine.azimuths(s) = speaker ? (static_cast<float>(s) * 11.25f - 180.0f) * degree
                                     : (45.0f + 90.0f * static_cast<float>(s % 4)) * degree;
        engine.elevations(s) = speaker ? static_cast<float>((s % 3) * 15) * degree : (s < 36 ? 45.0f : -35.0f) * degree;
        engine.outputPairs(s) = speaker ? 0 : 1;
    }

    std::vector<std::vector<double>> in(kSources, std::vector<double>(block));
    std::uint32_t seed = 12345;
    for (auto& channel : in)
        for (double& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        }
    std::vector<std::vector<double>> out(4, std::vector<double>(block));
    std::vector<const double*> ins;
    std::vector<double*> outs;
    for (auto& v : in) ins.push_back(v.data());
    for (auto& v : out) outs.push_back(v.data());

    for (auto _ : state) {
        // What the renderer does every block: select the set, size the buffers, render.
        engine.selectHRIRSetNameFormat(ZEF::Processor::kMusicFormat);
        engine.resizeBuffers();
        engine.process(ins.data(), ins.size(), outs.data(), outs.size());
        benchmark::DoNotOptimize(outs[0][0]);
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(block) / rate * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["fft"] = engine.getFftSize();
}

// The transforms alone, as the engine does them per block (S forward and C inverse transforms
// of size N per hop): the floor the FFT library sets for BM_ZefEngine on this machine.
void BM_ZefTransformsOnly(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const std::uint64_t block = static_cast<std::uint64_t>(state.range(1));
    std::int32_t fft = 0;
    {
        ZEF::Processor probe;
        probe.prepare(rate, block);
        fft = probe.getFftSize();
    }
    castor::fftfilt filter;
    filter.init(fft);
    const std::uint64_t bins = static_cast<std::uint64_t>(fft) / 2 + 1;
    castor::matrix<float> frame(1, block, 0.25f);
    castor::matrix<castor::ckiss> spectrum(1, bins, castor::ckiss{});
    castor::matrix<castor::ckiss> sums(4, bins, castor::ckiss{});
    castor::matrix<float> out(4, block, 0.0f);
    for (auto _ : state) {
        for (int hop = 0; hop < 2; ++hop) {
            for (std::size_t s = 0; s < kSources; ++s) filter.fftforward(frame, spectrum);
            filter.fftbackward(sums, out);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(block) / rate * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["fft"] = fft;
}

BENCHMARK(BM_ZefEngine)
    ->ArgNames({"rate", "B"})
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {512, 256}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZefTransformsOnly)
    ->ArgNames({"rate", "B"})
    ->ArgsProduct({{44100, 48000, 96000, 192000}, {512, 256}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
