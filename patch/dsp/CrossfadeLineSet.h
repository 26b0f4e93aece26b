#pragma once

// Eight crossfading delay lines with a gain after each, as the early reflection taps and the
// late reverberation's delay banks hold them: each line's memory is a data reference of the
// owner under the line's index, and all eight are named, sized, prepared and read alike.

#include "dsp/CrossfadeDelayLine.h"

#include <array>

namespace PRT::patch {

struct CrossfadeLineSet {
    static constexpr Index kNumLines = 8;

    // Names line k's data reference names[k] (index k), with no delay, no crossfade and no gains.
    void resetLines(const char* const* names);
    DataRef* lineDataRef(DataRefIndex index);
    // Object initialisation and allocation before any preparation.
    void initializeLines(double rate, double maximumMs);
    void allocateLines(PatcherBase& owner);
    // Preparation: every line after a change of rate or block size (`all`), otherwise the ones
    // not yet set up.
    void setUpLines(double rate, double maximumMs, double crossfadeMs, PatcherBase& owner, bool all);
    void rereadLine(DataRefIndex index);

    // A delay-time list (samples) or a gain list: value j sets line j + 1.
    void setDelays(const list& delays);
    void setGains(const list& values);
    // The fixed gains (8 - k) / 8 of lines k = 0..7.
    void setFixedGains();

    // Line k from in[k] to out[k], times its gain where `scaled`.
    void processLines(const double* const* in, double* const* out, bool scaled, Index n);

    std::array<CrossfadeDelayLine, kNumLines> lines;
    std::array<double, kNumLines> gains{}; // factor after each line
};

} // namespace PRT::patch
