#pragma once

// The lookahead limiter's pass over a block of both channels as pairs of lanes, for a whole
// lookahead of at least two samples (LookaheadLimiter::runWhole sets it up and keeps its state).

#include "PRT_PatchSupport.h"
#include "dsp/Vectors.h"
#include "output/LimiterGain.h"

#include <cstdint>

namespace PRT::patch {

namespace limiter {
// The DC blocker's pole, y = (x - x1) + kDcPole y1.
constexpr double kDcPole = 0.9997;
// Samples of a chunk of the pass, whose gain computers hold still together (see LimiterPairs.cpp).
constexpr Index kPairChunk = 64;
} // namespace limiter

// Both channels over a block with a whole lookahead D >= 2, left in lane 0 and right in lane 1:
// DC blockers, detectors, the lookahead lines' reads and gain computers in one pass. Sample i's
// lookahead read takes pairs i and i + 1 of `lookahead`: the rings' samples D behind this block's
// first write position on, then (from pair D) the block's own DC-blocked pairs, `dc`, written
// here. Per channel the arithmetic of DcDetectors and GainRun, sample for sample. The pairs stay
// interleaved, so a read is one load per pair. The dry path reads `dryReads` alike: the dry
// rings' samples, then the block's raw pairs, `raw`, also written here.
struct PairRun {
    const double* inL;
    const double* inR;
    const double* lookahead;
    double* dc;
    const double* dryReads;
    double* raw;
    double* ringL;
    double* ringR;
    double* dryRingL;
    double* dryRingR;
    std::int32_t mask, position; // the rings' mask and this block's first write position
    double* gainL;
    double* gainR;
    // With the switch settled (`settled`), the output: ((1 - g) dry + g limited) scale, lane by
    // lane as CrossfadeRamp::crossfadeScaled gives it at a constant g (keep = 1 - g, take = g).
    // Else the limited pair, and the dry pair into dryL and dryR for the ramp's crossfade. The
    // output may be the input: a chunk's outputs are written after the next chunk's inputs are read.
    double* outL;
    double* outR;
    double* dryL;
    double* dryR;
    bool settled;
    double keep, take;
    LimiterPair scale;
    LimiterPair x1, y1, link;
    LimiterGain<LimiterPair> gain;
    std::uint64_t stillChunks; // chunks whose gain computers held still (see holdsStill)
    // Whether the output of a chunk that held still may leave out the dry path (see cleanOutput),
    // as far as the block as a whole decides it: the switch settled at 1, thresholds above 0, the
    // dry reads from the rings and the block's first input pair with a finite sum of magnitudes.
    // Then the magnitudes of the lookahead reads from the rings, their sum and their least, per
    // channel.
    bool cleanable = false;
    LimiterPair ringSum = {0.0, 0.0}, ringLeast = {0.0, 0.0};
    std::uint64_t cleanChunks = 0; // chunks whose output left out the dry path
};

// The rings' reads before the block's own pairs into `lookahead` and `dryReads` (D behind the
// write position on, `fromRings` of them), and what the output of a still chunk needs of them.
void readRings(PairRun& run, double* lookahead, double* dryReads, Index D, Index fromRings);
// The block's n samples (n > 0).
void runPairs(PairRun& state, Index n);

} // namespace PRT::patch
