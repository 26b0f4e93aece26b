#pragma once

// The diffuser's whole network in one call over a block, four samples at a time: the sides
// (stages 1, 3, 4, 2, the stages' delay times, the left and right low-passes) in one loop, then the
// cross paths (stages 5 to 8, the cross low-passes and the sums) in another. Where no phase wraps
// within the block, each loop turns the cosines of the modulators it reads (A and B, C and D). Within each loop a low-pass takes the group
// its stage produced an iteration before, four samples at once (see OnePoleFours.h), so its
// recursion and the cosines' rotation overlap with the ring work. (All eight stages in one loop,
// four groups deep, were no faster.) Per sample and per stage the operations and their order are
// those of the stage-by-stage path (whose low-passes run in the same groups of four from the
// block's first sample), so the results (outputs, ring contents, filter memories, phases) are the
// same bits.

#include "PRT_PatchSupport.h"
#include "dsp/OnePole.h"
#include "output/DiffuserSteps.h"

#include <array>
#include <cstdint>

namespace PRT::patch {

struct DiffuserPass {
    // The two rings of a stage: its inputs and its outputs.
    struct Rings {
        double* forward = nullptr;
        double* back = nullptr;
    };
    // Stages in the order they run: 1, 3, 4, 2, 5, 6, 7, 8 (see diffuser::kStages). All sixteen
    // rings have one length (mask + 1, a power of two up to 2^30) and one write position; every
    // delay of the block exceeds 4 samples (so four samples of a stage read only what was written
    // before them) and lies within `limit` and `maximum` (so the pass leaves the limits out), and
    // maximum + 4 is at most the ring length.
    std::array<Rings, 8> stages;
    std::int32_t mask = 0;
    std::int32_t position = 0; // the next write, updated
    double maximum = 1;        // longest delay (samples)
    double rate = 0;           // Hz
    double limit = 0;          // limit of the delay times before the rings' own (samples)

    // The modulators: phases (updated where `turning`) and steps per sample. Where `turning`, the
    // pass turns the cosines itself (no phase may wrap within the block) and leaves `mod` alone;
    // otherwise it reads all four from `mod`.
    bool turning = false;
    std::array<double, 4> phase{};
    std::array<double, 4> step{};
    std::array<double*, 4> mod{};
    // Where turning: the turns and chunk arcs of the steps, kept by the owner from block to block
    // (computed again where the steps changed); none, computed for this pass alone.
    diffuser::StepsKept* kept = nullptr;

    // The low-passes: left after stage 2, right after stage 4, the cross paths after stages 6 and
    // 8; `left` and `right` (n samples each) take the first two's outputs.
    OnePole::Run leftLowPass{}, rightLowPass{}, crossRightLowPass{}, crossLeftLowPass{};
    double* left = nullptr;
    double* right = nullptr;

    // Chunks of groups whose modulated stages' reads were steady or checked group by group, added to.
    std::uint64_t steadyChunks = 0, checkedChunks = 0;
    // Groups of four the checked chunks ran (of both loops), added to.
    std::uint64_t checkedGroups = 0;
    // Whether the turns and arcs kept from a block before served again.
    bool stepsReused = false;
};

// The network over n samples; `outL` and `outR` may be `inL` and `inR`.
void runDiffuserPass(DiffuserPass& pass, const double* inL, const double* inR, double* outL, double* outR, Index n);

} // namespace PRT::patch
