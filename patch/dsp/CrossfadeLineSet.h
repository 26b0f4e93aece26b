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
    // Every line from the one input `in` to out[k], times its gain (the early taps). Lines that
    // were cleared together and have only ever been written with the same input hold the same
    // samples at the same place: while all eight are settled, only line 0's memory is written
    // and all eight read from it. The others' memory catches up before any line runs on its own.
    void processLinesOnOneInput(const double* in, double* const* out, Index n);

    std::array<CrossfadeDelayLine, kNumLines> lines;
    std::array<double, kNumLines> gains{}; // factor after each line

    // For an owner that reads the settled taps of processLinesOnOneInput itself: true when the
    // next block would take that function's settled path (all eight lines then read line 0's
    // memory, reads[k] line k's read), false where it would run each line on its own memory.
    bool sharedSettledReads(CrossfadeDelayLine::SettledRead* reads) const;
    // After such an owner ran the block on line 0's memory itself, up to write position `w`.
    void endSharedBlock(std::uint64_t w);

    // For an owner that reads and writes each line's own memory itself in pieces of at most
    // `run` samples (the longest piece that reads only what earlier pieces wrote): every line
    // settled at one write position `position` of buffers of one size (`mask` + 1 samples).
    struct SettledLines {
        double* samples[kNumLines];
        CrossfadeDelayLine::SettledRead reads[kNumLines];
        std::uint64_t mask = 0;
        std::uint64_t position = 0;
        Index run = 0;
    };
    // True, with `s` filled in and every line's own memory current, when the next block would take
    // each line's settled path from its first sample on; false where some line runs its general
    // path (nothing changes then).
    bool beginSettledLines(SettledLines& s);
    // After such an owner wrote every line up to write position `w` (each from its own input).
    void endSettledLines(std::uint64_t w);

private:
    // Lines 1..7's own memory back to line 0's samples.
    void catchUp();
    // Every line reads settled from the next sample on, all at line 0's write position in buffers
    // of line 0's size.
    bool alignedSettledReads(CrossfadeDelayLine::SettledRead* reads) const;
    void moveWritePositions(std::uint64_t w);

    bool _sameHistory = false; // every line holds the same samples at the same write position
    bool _shared = false;      // lines 1..7's own memory lags: line 0's holds their samples
};

} // namespace PRT::patch
