// The binaural engine at full load beside a reference convolver doing the same work in the same
// run on the same core: 40 sources (32 speakers on pair 0, 8 room channels on pair 1) into two
// output pairs, every source convolved with both ears' responses of its nearest measured direction.
//
// The reference is Debian's libzita-convolver (FFTW plans, its vector multiply-add), uniformly
// partitioned with the engine's hop as the partition (at least its smallest partition of 64). The
// two are timed block by block, alternating, in thread CPU time, so both see the same moments of a
// shared machine. Counters: "engine" and "reference" are seconds of audio rendered per second of
// CPU time (× real time), "ratio" is engine / reference (above 1: the engine is faster).
#include <benchmark/benchmark.h>

#include <zita-convolver.h>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "castor/fftfilt.hpp"
#include "castor/geometry.hpp"
#include "zef/processor.hpp"

namespace {

constexpr std::size_t kSources = 40;
constexpr std::size_t kSpeakers = 32;
constexpr std::size_t kOutputs = 4;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void placeSources(ZEF::Processor& engine) {
    engine.setSourceCount(kSources);
    const float degree = static_cast<float>(M_PI / 180.0);
    for (std::size_t s = 0; s < kSources; ++s) {
        const bool speaker = s < kSpeakers;
        engine.azimuths(s) = speaker ? (static_cast<float>(s) * 11.25f - 180.0f) * degree
                                     : (45.0f + 90.0f * static_cast<float>(s % 4)) * degree;
        engine.elevations(s) = speaker ? static_cast<float>((s % 3) * 15) * degree : (s < 36 ? 45.0f : -35.0f) * degree;
        engine.outputPairs(s) = speaker ? 0 : 1;
    }
}

std::vector<std::vector<double>> noise(std::size_t channels, std::size_t length) {
    std::vector<std::vector<double>> in(channels, std::vector<double>(length));
    std::uint32_t seed = 12345;
    for (auto& channel : in)
        for (double& v : channel) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
        }
    return in;
}

// The reference: one input per source, the two ears of its direction into its pair's outputs.
struct Reference {
    Convproc conv;
    std::uint32_t partition = 0;

    bool configure(const ZEF::Processor& engine, std::uint32_t hop) {
        const castor::hrirtools* set = engine.getActiveSet();
        if (set == nullptr) return false;
        const std::uint32_t taps = static_cast<std::uint32_t>(set->left.cols());
        partition = std::max<std::uint32_t>(hop, Convproc::MINPART);
        // Its fastest form: measured FFTW plans and its vector multiply-add.
        conv.set_options(Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
        if (conv.configure(kSources, kOutputs, taps, partition, partition, partition, 0.0f) != 0) return false;
        for (std::size_t s = 0; s < kSources; ++s) {
            const float az = engine.azimuths(s);
            const std::uint64_t g = castor::sph2idx(std::fabs(az), engine.elevations(s));
            const std::int32_t d = g < set->table.numel() ? set->table(g) : 0;
            const std::uint64_t row = d >= 0 && static_cast<std::uint64_t>(d) < set->left.rows() ? d : 0;
            const std::uint32_t pair = static_cast<std::uint32_t>(engine.outputPairs(s));
            const bool positive = az > 0.0f;
            std::vector<float> left(set->left.row(row), set->left.row(row) + taps);
            std::vector<float> right(set->right.row(row), set->right.row(row) + taps);
            if (conv.impdata_create(s, 2 * pair + (positive ? 0 : 1), 1, left.data(), 0, taps) != 0) return false;
            if (conv.impdata_create(s, 2 * pair + (positive ? 1 : 0), 1, right.data(), 0, taps) != 0) return false;
        }
        // One partition size: the convolution runs inside process(), on the calling thread.
        return conv.start_process(0, SCHED_OTHER) == 0;
    }

    void process(const double* const* in, double* const* out, std::size_t block) {
        for (std::size_t pos = 0; pos < block; pos += partition) {
            const std::size_t n = std::min<std::size_t>(partition, block - pos);
            for (std::size_t s = 0; s < kSources; ++s) {
                float* dst = conv.inpdata(static_cast<std::uint32_t>(s));
                for (std::size_t k = 0; k < n; ++k) dst[k] = static_cast<float>(in[s][pos + k]);
            }
            conv.process(true);
            for (std::size_t c = 0; c < kOutputs; ++c) {
                const float* src = conv.outdata(static_cast<std::uint32_t>(c));
                for (std::size_t k = 0; k < n; ++k) out[c][pos + k] = src[k];
            }
        }
    }

    ~Reference() {
        conv.stop_process();
        conv.cleanup();
    }
};

void BM_ZefEngineVsReference(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    const std::size_t block = static_cast<std::size_t>(state.range(1));
    ZEF::Processor engine;
    engine.prepare(rate, block);
    if (engine.getActiveSet() == nullptr) {
        state.SkipWithError("no HRIR set for this rate");
        return;
    }
    placeSources(engine);
    engine.resizeBuffers();
    auto reference = std::make_unique<Reference>();
    if (!reference->configure(engine, static_cast<std::uint32_t>(engine.getHop()))) {
        state.SkipWithError("the reference convolver refused the configuration");
        return;
    }
    // Blocks of a short noise loop: both see the same signal.
    constexpr std::size_t kLoop = 8;
    const auto in = noise(kSources, block * kLoop);
    std::vector<std::vector<double>> out(kOutputs, std::vector<double>(block));
    std::vector<double*> outs;
    for (auto& v : out) outs.push_back(v.data());
    std::vector<const double*> ins(kSources);

    double engineSeconds = 0.0, referenceSeconds = 0.0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        for (std::size_t s = 0; s < kSources; ++s) ins[s] = in[s].data() + (blocks % kLoop) * block;
        const double t0 = threadSeconds();
        // What the renderer does every block: select the set, size the buffers, render.
        engine.selectHRIRSetNameFormat(ZEF::Processor::kMusicFormat);
        engine.resizeBuffers();
        engine.process(ins.data(), ins.size(), outs.data(), outs.size());
        const double t1 = threadSeconds();
        reference->process(ins.data(), outs.data(), block);
        const double t2 = threadSeconds();
        engineSeconds += t1 - t0;
        referenceSeconds += t2 - t1;
        ++blocks;
        benchmark::DoNotOptimize(outs[0][0]);
        benchmark::ClobberMemory();
    }
    const double audio = static_cast<double>(block) * static_cast<double>(blocks) / rate;
    state.counters["engine"] = audio / engineSeconds;
    state.counters["reference"] = audio / referenceSeconds;
    state.counters["ratio"] = referenceSeconds / engineSeconds;
    state.counters["hop"] = static_cast<double>(engine.getHop());
    state.counters["partition"] = reference->partition;
    state.SetLabel(castor::fftfilt::backend());
}

BENCHMARK(BM_ZefEngineVsReference)
    ->ArgNames({"rate", "B"})
    ->ArgsProduct({{44100, 48000, 88200, 96000, 192000}, {64, 128, 256, 512, 1024}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
