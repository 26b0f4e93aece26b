// The room model inside a started patch, 32 speakers in a ring at 48000 Hz in blocks of 512 with
// the "Contour" 1 settings, on the same clock as the processor benchmarks of this executable:
// BM_RoomEarlyPart (voice muting, 32 panners, 8 early voices, send filter) and BM_RoomModel (that
// and the late reverberation). Over BM_Processor/32/1 they give the room's share of the processor:
// like the processor, they take the room channels (outputs 0 and 9..15) and leave the send and
// loop outputs absent, so that no copy the processor skips is timed.
// Range 0 of each is 1 for half of the speakers in a ring 30 degrees up (as
// BM_ProcessorWithHeight), where the lower-ring voices hear other speakers than the upper ones
// and share none of a flat ring's work.

#include "PRT_Engine.h"
#include "PRT_TopPatcher.h"
#include "store/RoomSettings.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
using namespace PRT;
using namespace PRT::patch;

constexpr double kRate = 48000.0;
constexpr Index kBlock = 512;

struct StartedRoom
{
    Engine engine;
    toppatcher<EXTERNALENGINE>* top = new toppatcher<EXTERNALENGINE>();
    PRTSubpatcher_12555& room = top->contour;
    std::vector<std::vector<double>> ins, outs;
    std::vector<const double*> inPtrs;
    std::vector<double*> outPtrs;
    std::vector<double*> earlyOutPtrs; // outPtrs with the room's scratch for an absent output

    explicit StartedRoom(bool height)
    {
        engine.setPatcher(UniquePtr<PatcherInterface>(top));
        engine.prepareToProcess(kRate, kBlock, false);
        // One block of the whole patch runs its start-up events.
        std::vector<std::vector<double>> topIn(toppatcher<EXTERNALENGINE>::kNumInputs, std::vector<double>(kBlock));
        std::vector<std::vector<double>> topOut(toppatcher<EXTERNALENGINE>::kNumOutputs, std::vector<double>(kBlock));
        std::vector<const double*> ti;
        std::vector<double*> to;
        for (auto& v : topIn)
            ti.push_back(v.data());
        for (auto& v : topOut)
            to.push_back(v.data());
        engine.process(ti.data(), ti.size(), to.data(), to.size(), kBlock, nullptr, nullptr);

        list positions;
        const int perRing = height ? 16 : 32;
        for (int c = 0; c < 32; ++c) {
            const int place = c % perRing;
            const double azimuth = (place / 2 + 0.5) * 360.0 / perRing;
            positions.push(place % 2 == 0 ? azimuth : -azimuth);
            positions.push(c < perRing ? 0 : 30);
        }
        room.receivePositions(positions);
        room.receiveSendFilterSettings(*roomSettings("t[3]", 1));
        room.receiveDirectionSpread(*roomSettings("t[2]", 1));
        room.receiveEarlyDirectionalFilter(*roomSettings("t[5]", 1));
        room.receiveRoomSettings(*roomSettings("t[6]", 1));
        room.receiveDampingCutoff(*roomSettings("t[4]", 1));

        std::mt19937 random(5);
        std::uniform_real_distribution<double> noise(-0.05, 0.05);
        ins.assign(PRTSubpatcher_12555::kNumInputs, std::vector<double>(kBlock, 0.0));
        outs.assign(PRTSubpatcher_12555::kNumOutputs, std::vector<double>(kBlock, 0.0));
        for (int c = 0; c < 32; ++c)
            for (double& v : ins[std::size_t(c)])
                v = noise(random);
        for (auto& v : ins)
            inPtrs.push_back(v.data());
        for (Index k = 0; k < PRTSubpatcher_12555::kNumOutputs; ++k)
            outPtrs.push_back(k == 0 || (k >= 9 && k <= 15) ? outs[std::size_t(k)].data() : nullptr);
        for (double* o : outPtrs)
            earlyOutPtrs.push_back(o ? o : room.dummyBuffer);
    }
};

void BM_RoomEarlyPart(benchmark::State& state)
{
    StartedRoom r(state.range(0) != 0);
    for (auto _ : state) {
        r.room.processEarlyPart(r.inPtrs.data(), r.earlyOutPtrs.data(), kBlock);
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_RoomModel(benchmark::State& state)
{
    StartedRoom r(state.range(0) != 0);
    for (auto _ : state) {
        r.room.process(r.inPtrs.data(), r.inPtrs.size(), r.outPtrs.data(), r.outPtrs.size(), kBlock);
        benchmark::DoNotOptimize(r.outs[0][0]);
        benchmark::ClobberMemory();
    }
    state.counters["realtime"] = benchmark::Counter(double(kBlock) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_RoomEarlyPart)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoomModel)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);
} // namespace
