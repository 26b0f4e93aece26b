#pragma once

// The one-pole low-pass four samples at a time, for loops where its recursion, which waits on
// itself every sample, is the longest chain. Within a group the outputs are a prefix sum of the
// scaled inputs (a x, plus b times the lane before, plus b^2 times the sum two lanes before) plus
// b, b^2, b^3, b^4 times the memory; the memory then moves on by b^4 alone, one multiply and one
// add per four samples. The rounding differs from the sample recursion by a few units in the last
// place; every path of an owner that must agree bit for bit runs this one, groups counted from
// the block's first sample and the samples after the last group by the sample recursion.
// Lanes that precede a non-finite input are not touched by it, as in the sample recursion.

#include "dsp/OnePole.h"
#include "dsp/Vectors.h"

#include <cstdint>

namespace PRT::patch {

struct OnePoleFours {
    using v4d = vec::v4d;
    v4d a, b, bb, powers, b4;
    v4d y; // the memory, in every lane
    double aOne, bOne;

    PRT_VECTOR_INLINE explicit OnePoleFours(const OnePole::Run& run) : aOne(run.a), bOne(run.b)
    {
        const double b2 = run.b * run.b;
        vec::splat(a, run.a);
        vec::splat(b, run.b);
        vec::splat(bb, b2);
        powers = v4d{run.b, b2, b2 * run.b, b2 * b2};
        vec::splat(b4, b2 * b2);
        vec::splat(y, run.y);
    }

    // Four outputs from four inputs.
    PRT_VECTOR_INLINE void step(const v4d& x, v4d& out)
    {
        const v4d zero = {0.0, 0.0, 0.0, 0.0};
        v4d p = x * a;
        p = p + b * __builtin_shufflevector(zero, p, 0, 4, 5, 6);
        p = p + bb * __builtin_shufflevector(zero, p, 0, 1, 4, 5);
        const v4d last = __builtin_shufflevector(p, p, 3, 3, 3, 3);
        out = p + powers * y;
        y = last + b4 * y; // the same operations as lane 3 of `out`
    }
    // The same bits, the memory taken from the output's last lane: fewer operations but a longer
    // wait on the recursion, for loops that run another recursion beside this one.
    PRT_VECTOR_INLINE void stepBeside(const v4d& x, v4d& out)
    {
        const v4d zero = {0.0, 0.0, 0.0, 0.0};
        v4d p = x * a;
        p = p + b * __builtin_shufflevector(zero, p, 0, 4, 5, 6);
        p = p + bb * __builtin_shufflevector(zero, p, 0, 1, 4, 5);
        out = p + powers * y;
        y = __builtin_shufflevector(out, out, 3, 3, 3, 3); // lane 3 of powers is b4
    }
    // One output by the sample recursion (after the last group).
    PRT_VECTOR_INLINE double stepOne(double x)
    {
        const double out = x * aOne + y[0] * bOne;
        vec::splat(y, out);
        return out;
    }
    PRT_VECTOR_INLINE OnePole::Run run() const { return {aOne, bOne, y[0]}; }
};

// `f` over n samples in groups of four from the first, the rest one at a time; `in` may be `out`.
void processOnePoleFours(OnePole& f, const double* in, double* out, Index n, double rate);
// Two filters so, side by side; each `in` may be its own `out`.
void processOnePoleFoursPair(OnePole& f, const double* inF, double* outF, OnePole& g, const double* inG,
                             double* outG, Index n, double rate);
// The same pair, each output then summed with a dry signal, out = dry gd + low-passed gw (the
// operations of scaledSum), in one pass: the sums fill the recursions' waits. The outputs may
// not share memory with the inputs.
void processOnePoleFoursPairIntoSums(OnePole& f, const double* inF, const double* dryF, double gdF, double gwF,
                                     double* outF, OnePole& g, const double* inG, const double* dryG, double gdG,
                                     double gwG, double* outG, Index n, double rate);

// A ring that a filter's input is read from, `delay` samples behind the write position
// `position` + i for sample i (rings::readOne's read), while in[i] is written at that position:
// sample by sample, read and then write. Four samples read before any of them writes, so the
// delay must be at least 5 (no read takes a write of its own four) and its ceiling at most the
// ring's length less 4 (no write reaches a sample still to be read).
struct RingTap {
    double* ring;
    std::int32_t mask; // the ring's length - 1, a power of two - 1
    std::int32_t position;
    double delay;
    const double* in;
};

// The same pair and sums with each filter's input read from a ring (the ring's input written as
// it goes): the bits of reading the rings into arrays first.
void processOnePoleFoursPairFromRingsIntoSums(OnePole& f, const RingTap& tapF, const double* dryF, double gdF,
                                              double gwF, double* outF, OnePole& g, const RingTap& tapG,
                                              const double* dryG, double gdG, double gwG, double* outG, Index n,
                                              double rate);

} // namespace PRT::patch
