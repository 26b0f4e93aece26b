#pragma once

// A linear ramp to each new target over a fixed time. Pending segments live on the owner's
// running sample count, so a target that arrives during a ramp turns it where it stands at the
// event's sample, and a ramp keeps its length in samples across blocks. The "EXT" chain's switch
// (30 ms) and the modulated delay's delay times (2000 ms) run on it.

#include "PRT_PatchSupport.h"

#include <array>
#include <cstddef>

namespace PRT::patch {

class CrossfadeRamp {
public:
    struct Segment {
        double target;    // value reached at `end`
        double increment; // per sample
        double end;       // position on the owner's running sample count (not necessarily whole)
    };
    // Each target leaves at most two segments behind the ones it keeps; one block would need this
    // many targets at rising positions to fill the store (see setTarget).
    static constexpr std::size_t kCapacity = 64;

    // `holdUntilEvent`: with nothing pending, a target at a later sample of the block waits for
    // that sample (a flat segment first); without it such a ramp starts at the block's first sample.
    CrossfadeRamp(double rampMs, bool holdUntilEvent) : rampTime(rampMs), holdsUntilEvent(holdUntilEvent) {}

    // Back to `start` with nothing pending.
    void reset(double start)
    {
        value = start;
        count = 0;
    }

    // A new target at `position` (running count plus the event's offset in the coming block);
    // `counter` is the running count at the start of that block, `rate` the sample rate in Hz.
    void setTarget(double target, double position, double counter, double rate);

    // A target at the owner's current event: its running count plus the event's offset in the
    // coming block.
    void setTargetNow(double target, const PatcherBase& owner)
    {
        const double counter = double(owner.samplesProcessed);
        setTarget(target, counter + double(owner.sampleOffset), counter, owner.sampleRate);
    }

    // The ramp's values for the n samples from running count `counter` on; `value` follows.
    void fill(double* out, Index n, double counter);
    // Two ramps' fills: each ramp's values as fill gives them.
    static void fillPair(CrossfadeRamp& a, double* outA, CrossfadeRamp& b, double* outB, Index n, double counter);
    // fillPair with every value then scaled twice, (value * g) * h as scaleTwice gives it: in the
    // same pass where both glide through the block.
    static void fillPairScaled(CrossfadeRamp& a, double* outA, CrossfadeRamp& b, double* outB, Index n,
                               double counter, double g, double h);
    // Both ramps moved on by n samples as fillPair moves them, for a caller that needs none of the
    // values: true where each rests or glides through the block; else false, and neither moved.
    static bool skipPair(CrossfadeRamp& a, CrossfadeRamp& b, Index n, double counter);
    // Whether the ramp rests or glides through the n samples from `counter` on, as skipPair asks;
    // `step` receives the glide's increment per sample (from `value` on), 0 where it rests.
    bool restsOrGlidesThrough(Index n, double counter, double& step) const
    {
        step = count > 0 ? segments[0].increment : 0.0;
        return count == 0 || glidesThrough(n, counter);
    }

    // The ramp over the owner's coming block as a crossfade: each value g, limited to [0, 1] (a NaN
    // stays NaN), gives out = (1 - g) from + g to for both pairs. `gains` is room for the ramp (n
    // samples; left unwritten while nothing is pending); outputs may be inputs.
    void crossfade(double* gains, const PatcherBase& owner, const double* from1, const double* to1, double* out1,
                   const double* from2, const double* to2, double* out2, Index n);
    // The same with each pair's result times its scale: out1 = ((1 - g) from1 + g to1) scale1, the
    // bits of crossfade's output times the scale.
    void crossfadeScaled(double* gains, const PatcherBase& owner, const double* from1, const double* to1, double* out1,
                         double scale1, const double* from2, const double* to2, double* out2, double scale2, Index n);

    std::size_t pending() const { return count; }
    const Segment& segment(std::size_t i) const { return segments[i]; }

    double rampTime;             // ms a ramp takes
    const bool holdsUntilEvent;
    double value = 0;            // where the ramp stands after the last sample produced

private:
    void push(const Segment& s) { segments[count++] = s; }
    // The first pending segment runs past the n samples from `counter` on.
    bool glidesThrough(Index n, double counter) const
    {
        return count > 0 && segments[0].end - counter - 0.0 > double(n);
    }

    std::array<Segment, kCapacity> segments{};
    std::size_t count = 0;
};

} // namespace PRT::patch
