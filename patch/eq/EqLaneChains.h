#pragma once

// Runs of two to four equaliser bands of one common form, packed side by side in the lanes of
// wide vectors, one band per lane (the mid/side form: its mid filter) or per lane pair (the stereo
// form). A band works a few samples behind the band before it, so every band of the run takes a
// step of its recursion in the same vector operation and the recursions overlap; each band still
// meets its samples in order and does what runEqLanes' loop for its form does to them, bit for bit.

#include "eq/EqCascade.h"

#include <cstddef>

namespace PRT::patch {

inline constexpr std::size_t kMaxEqChainBands = 4;

// A chain's ends when they are not the pairs: it reads the block's channels (in1, in2) and writes
// (out1, out2), plus (add1, add2) if given. Saves a pass that packs or unpacks the pairs.
struct EqChainEnds {
    const double* in1 = nullptr; // null: read the pairs
    const double* in2 = nullptr;
    double* out1 = nullptr; // null: write the pairs
    double* out2 = nullptr;
    const double* add1 = nullptr; // null: nothing added
    const double* add2 = nullptr;
};

// True where the chains run in functions compiled for AVX-512 (32 registers); the same results.
bool eqChainsWide();

// `count` (2 to kMaxEqChainBands) bands over n pairs, in place unless `ends` says otherwise.
// Mid/side bands: the encoder, the mid filter, the side passed, the decoder. Stereo bands: both
// channels filtered.
void runMidSideChain(EqLaneBand* const* bands, std::size_t count, EqLaneBand::v2d* pairs, Index n,
                     const EqChainEnds& ends = {});
void runStereoChain(EqLaneBand* const* bands, std::size_t count, EqLaneBand::v2d* pairs, Index n,
                    const EqChainEnds& ends = {});

// A run of `countA` chain bands of one form and the run of `countB` of the other form after it
// (bands[countA] onward), from the channels (ends.in1, ends.in2) into ends.out1, ends.out2 (plus
// ends.add1, ends.add2 if given), `pairs` between them: what the two chains give one after the
// other, in one loop. False where they do not run so here (nothing done).
bool runChainPair(EqLaneBand* const* bands, std::size_t countA, bool midSideA, std::size_t countB, bool midSideB,
                  EqLaneBand::v2d* pairs, Index n, const EqChainEnds& ends);

} // namespace PRT::patch
