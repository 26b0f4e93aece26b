// The output equaliser as the output stage runs it: one six-band bank with the settings store's
// lists, and the "EXT" chain's three bands, on noise at 48000 Hz in blocks of 512 samples. The
// counter "realtime" is seconds of audio processed per second of wall-clock time; compare it with
// bench_processor's at 32 inputs for the equaliser's share of the processor's time.

#include "eq/EqBank.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
using namespace PRT;
using namespace PRT::patch;

constexpr double kRate = 48000.0;
constexpr Index kBlock = 512;

// key, output mode, channel mode, two filter settings: the store's built-in lists.
const std::vector<std::vector<double>> kLists = {
    {111, 2, 2, 5, 500, -4.3, 0.5, 5, 20, 0, 1},          {112, 2, 2, 4, 1800, 3, 1.5, 4, 20, 0, 1},
    {113, 2, 2, 4, 11000, 0.7, 1.5, 4, 20, 0, 1},         {114, 2, 1, 4, 5500, 0.9, 0.75, 4, 5500, 0.9, 0.75},
    {115, 2, 1, 6, 2200, 1.1, 0.55, 6, 2200, 1.1, 0.55},  {116, 2, 1, 6, 8000, 0.8, 1, 6, 8000, 0.8, 1},
    {211, 2, 2, 5, 530, -3, 0.6, 5, 20, 0, 1},            {212, 2, 2, 4, 1900, 4, 1.5, 4, 20, 0, 1},
    {213, 2, 2, 4, 1700, 1, 1, 4, 20, 0, 1},              {214, 2, 2, 4, 12000, 2.4, 2, 4, 20, 0, 1},
    {215, 2, 1, 6, 2200, 0.5, 1, 6, 2200, 0.5, 1},        {216, 2, 1, 6, 12000, 2.8, 1.8, 6, 12000, 2.8, 1.8},
    {21, 2, 1, 5, 300, -1, 0.7, 5, 300, -1, 0.7},         {22, 2, 1, 4, 420, -4, 8, 4, 420, -4, 8},
    {23, 2, 1, 4, 840, -8, 8, 4, 840, -8, 8},
};

list toList(const std::vector<double>& values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

struct Signals {
    std::vector<double> left, right, out1, out2;
    Signals() : left(kBlock), right(kBlock), out1(kBlock), out2(kBlock)
    {
        std::uint64_t s = 88172645463325252ull;
        for (Index i = 0; i < kBlock; ++i) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            left[i] = 0.1 * (double(s >> 11) / 9007199254740992.0 - 0.5);
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            right[i] = 0.1 * (double(s >> 11) / 9007199254740992.0 - 0.5);
        }
    }
};

template <typename Bank>
void BM_Bank(benchmark::State& state)
{
    Bank bank;
    bank.initialize();
    bank.prepareToProcess(kRate, kBlock, false);
    for (const auto& values : kLists)
        bank.receiveEqBandList(0, toList(values));
    Signals s;
    const double* ins[2] = {s.left.data(), s.right.data()};
    double* outs[2] = {s.out1.data(), s.out2.data()};
    for (auto _ : state) {
        bank.process(ins, 2, outs, 2, kBlock);
        benchmark::DoNotOptimize(s.out1.data());
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_ExtBands(benchmark::State& state)
{
    EqBand bands[3] = {EqBand(23), EqBand(22), EqBand(21)};
    for (EqBand& band : bands) {
        band.initialize();
        band.prepareToProcess(kRate, kBlock, false);
        for (const auto& values : kLists)
            band.receiveEqBandList(toList(values));
    }
    Signals s;
    std::vector<double> a(kBlock), b(kBlock);
    const double* ins[2] = {s.left.data(), s.right.data()};
    double* mid[2] = {a.data(), b.data()};
    const double* midIn[2] = {a.data(), b.data()};
    double* outs[2] = {s.out1.data(), s.out2.data()};
    const double* outIn[2] = {s.out1.data(), s.out2.data()};
    for (auto _ : state) {
        bands[2].process(ins, 2, mid, 2, kBlock);
        bands[1].process(midIn, 2, outs, 2, kBlock);
        bands[0].process(outIn, 2, mid, 2, kBlock);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_Bank<MusicEqBank>)->Name("BM_MusicBank");
BENCHMARK(BM_Bank<MovieEqBank>)->Name("BM_MovieBank");
BENCHMARK(BM_ExtBands);
BENCHMARK_MAIN();
