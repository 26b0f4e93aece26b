#pragma once

// An interpolating delay line whose delay changes by a linear crossfade between the old and the
// new read position. The early reflection taps and both delay banks of the late reverberation are
// built from it; its memory is a power-of-two buffer behind a data reference of its owner.

#include "PRT_PatchSupport.h"
#include "dsp/OnePoleFours.h"

#include <cmath>
#include <cstdint>

namespace PRT::patch {

class FadeFractions;

class CrossfadeDelayLine {
public:
    // Names the data reference and gives it its view; the index is the line's within its owner.
    void declare(const char* name, DataRefIndex index) { storage.declare(name, index); }

    // Object initialisation: the maximum delay and the buffer request for `rate` (Hz) and
    // `maximumMs`, before any memory exists.
    void initializeObject(double rate, double maximumMs);
    // Allocates what `initializeObject` requested and announces it under `index` of `owner`.
    void allocate(PatcherBase& owner, DataRefIndex index) { storage.allocateAndAnnounce(owner, index); }

    // Preparation: ramp length, maximum delay and a cleared buffer for `rate`; announces the
    // buffer. Delay time, crossfade state and gains carry on.
    void setUp(double rate, double maximumMs, double crossfadeMs, PatcherBase& owner, DataRefIndex index);
    // Re-reads the buffer after its data reference changed.
    void reread() { storage.buffer->reInit(); }

    // Runs n samples; `in` and `out` may not overlap.
    void process(const double* in, double* out, Index n);
    // The same with each sample read times `gain`, as a separate pass over the output would.
    void processScaled(const double* in, double gain, double* out, Index n);
    // The same with a delay per sample (`delays`, samples): each change starts a crossfade from
    // the delay in use, and a glide moves the tap in steps of one crossfade length. `fades`, where
    // given and built for rampLength, gives the crossfades' fractions without a division.
    void processModulated(const double* in, const double* delays, double* out, Index n,
                          const FadeFractions* fades = nullptr);
    // The same with one delay for all n samples: the bits of a block of n copies of `delay`.
    void processModulated(const double* in, double delay, double* out, Index n, const FadeFractions* fades = nullptr);
    // The same over the delays of a glide, (g_j * a) * b for sample j with g_0 = `start` and
    // g_{j+1} = g_j + step: the bits of those delays filled into an array first. Only the delays
    // the line reads are worked out (one where a crossfade ends within the block, none while
    // one runs through it).
    void processGliding(const double* in, double start, double step, double a, double b, double* out, Index n,
                        const FadeFractions* fades = nullptr);

    // A settled line (no crossfade, delay unchanged, written before, with its memory) reads at
    // one fixed place behind its write position: `offset` ahead of it modulo the buffer, with
    // `frac` between that sample and the next, in runs of at most `run` samples that read only
    // what was written before the run.
    struct SettledRead {
        std::uint64_t offset = 0;
        double frac = 0;
        Index run = 1;
    };
    // False unless the next block reads settled from its first sample on.
    bool settledRead(SettledRead& r) const;
    // `count` samples of a settled read times `gain` from `samples` (a buffer of this line's size)
    // at write position `position`; and the matching write of `count` inputs.
    void readSettled(const double* samples, std::uint64_t position, const SettledRead& r, double gain, double* out,
                     Index count) const;
    // The same without the gain (as `process` reads).
    void readSettled(const double* samples, std::uint64_t position, const SettledRead& r, double* out,
                     Index count) const;
    void writeSettled(double* samples, std::uint64_t position, const double* in, Index count);

    // Where processModulated(in, delay, out, n) would read the whole block at the delay in use
    // (settled), at least 5 samples back: the read as a ring tap over `in` (see RingTap), and
    // true. The caller reads and writes the block through the tap and then calls wroteAhead(n).
    // Else false.
    bool readsAhead(double delay, const double* in, Index n, RingTap& tap) const;
    void wroteAhead(Index n);
    // Whether processModulated would run the next n samples as one crossfade, from the delay in
    // use to the one before it: it reads none of their delays then.
    bool fadesThrough(Index n) const
    {
        return lastDelay != -1 && rampCounter > 0 && std::ceil(rampCounter) >= double(n);
    }

    // The delay read at the next sample, in samples (fractional).
    void setDelay(double samples) { delayTime = samples; }

    DelayLine storage;             // the data reference and its view (one channel)
    double delayTime = 0;          // requested delay, samples
    double lastDelay = -1;         // delay in use, samples; -1 until the first sample
    double crossfadeDelay = 0;     // delay being faded out, samples
    double rampCounter = 0;        // fade samples still to run
    std::int64_t rampLength = 0;   // fade length, samples
    std::uint64_t writePosition = 0;
    std::uint64_t previousPosition = 0;
    bool isSetUp = false;

    std::uint64_t maximumDelay() const { return storage.length; }

private:
    template <bool Scaled>
    void run(const double* in, double* out, double gain, Index n);
    // The modulated path over the delays a source gives (an array, or one value for the block).
    template <class Delays>
    void runModulated(const double* in, const Delays& delays, double* out, Index n, const FadeFractions* fades);
    SettledRead settledReadFor(std::uint64_t frames) const;
    // The last settledReadFor and what it was made from: a settled line asks for the same read
    // every block, and the conversions of a fresh one cost more than the comparisons.
    struct SettledMemo {
        double delay = 0;
        std::uint64_t frames = 0; // 0: none made
        std::uint64_t length = 0;
        SettledRead read;
    };
    mutable SettledMemo _settledMemo;
    // One sample of the modulated path, with every check (the first samples after a rebuild).
    void step(double x, double d, double* samples, std::uint64_t frames, double rampSamples, double& out);
    // Inline: the modulated path reads twice per sample while it crossfades.
    double read(double delay, const double* samples, std::uint64_t frames) const
    {
        if (!samples || frames == 0)
            return 0.0;
        const double maximum = double(storage.length);
        const double minimum = writePosition != previousPosition ? 1.0 : 0.0;
        // Above the maximum reads at the maximum; below the minimum (and NaN) at the minimum, so
        // the read never leaves the line.
        const double d = delay > maximum ? maximum : (delay >= minimum ? delay : minimum);
        const double r = double(writePosition + frames) - d;
        // r is not negative while the maximum fits the buffer; truncation is the floor there.
        const double j = r >= 0 ? double(std::uint64_t(r)) : std::floor(r);
        const double frac = r - j;
        const std::uint64_t k = std::uint64_t(j);
        const double a = samples[k & storage.mask];
        const double b = samples[(k + 1) & storage.mask];
        return a + frac * (b - a);
    }
};

} // namespace PRT::patch
