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

// `count` (2 to kMaxEqChainBands) bands over n pairs in place. Mid/side bands: the encoder, the
// mid filter, the side passed, the decoder. Stereo bands: both channels filtered.
void runMidSideChain(EqLaneBand* bands, std::size_t count, EqLaneBand::v2d* pairs, Index n);
void runStereoChain(EqLaneBand* bands, std::size_t count, EqLaneBand::v2d* pairs, Index n);

} // namespace PRT::patch
