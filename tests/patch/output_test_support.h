#pragma once

// One "EXT" chain stage (or the whole chain) installed on its own in a recording engine, with the
// object initialisation the top level gives it and seeds injected through a fixed processor clock
// and a fixed shared-generator seed, so that every random draw is reproducible.

#include "output/ExtChain.h"
#include "patch_test_support.h"

#include <cmath>
#include <vector>

namespace PRT::patch::test {

inline std::uint64_t fixedProcessorClock() { return 4711; }

// Injects the seed of every generator seeded while it lives.
struct SeedScope {
    explicit SeedScope(std::uint64_t seed) : previous(setProcessorClockSource(&fixedProcessorClock))
    {
        seedGlobalRandom(seed);
    }
    ~SeedScope() { setProcessorClockSource(previous); }
    ProcessorClockSource previous;
};

template <typename Stage>
struct StageRig {
    RecordingEngine engine;
    Stage* stage = nullptr;
    Index frames;
    std::vector<double> inL, inR, outL, outR;

    StageRig(double rate, Index blockSize, std::uint64_t seed = 1) : frames(blockSize)
    {
        const SeedScope seeds(seed);
        stage = new Stage();
        engine.setPatcher(UniquePtr<PatcherInterface>(stage));
        {
            GlobalRandomLock lock;
            stage->initializeObjects();
        }
        stage->allocateDataRefs();
        stage->startup();
        engine.prepareToProcess(rate, blockSize, false);
        inL.assign(blockSize, 0.0);
        inR.assign(blockSize, 0.0);
        outL.assign(blockSize, -9.0);
        outR.assign(blockSize, -9.0);
    }
    // One block: the engine dispatches what is due, then the stage runs.
    void block()
    {
        const double* ins[2] = {inL.data(), inR.data()};
        double* outs[2] = {outL.data(), outR.data()};
        engine.process(ins, 2, outs, 2, frames, nullptr, nullptr);
    }
    // Blocks until the next one starts at `ms` or later.
    void runUntil(double ms)
    {
        while (engine.getCurrentTime() < ms - 1e-9)
            block();
    }
    double now() { return engine.getCurrentTime(); }
    // Runs `samples` samples of `left` and `right` (a function of the sample index from now on)
    // and returns the outputs.
    template <typename Left, typename Right>
    void play(std::size_t samples, Left left, Right right, std::vector<double>& gotL, std::vector<double>& gotR)
    {
        gotL.clear();
        gotR.clear();
        for (std::size_t done = 0; done < samples; done += frames) {
            for (Index i = 0; i < frames; ++i) {
                inL[i] = left(done + i);
                inR[i] = right(done + i);
            }
            block();
            gotL.insert(gotL.end(), outL.begin(), outL.end());
            gotR.insert(gotR.end(), outR.begin(), outR.end());
        }
        gotL.resize(samples);
        gotR.resize(samples);
    }
};

// Deterministic noise in [-0.5, 0.5).
inline double noise(std::size_t i, std::uint64_t salt = 0)
{
    std::uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ull + salt;
    z = splitMix(z);
    return double(z >> 11) * 0x1p-53 - 0.5;
}

} // namespace PRT::patch::test
