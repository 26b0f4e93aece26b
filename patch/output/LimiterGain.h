#pragma once

// The limiter's gain computer on one sample: for one channel (V = double) or for both channels side
// by side (V = LimiterPair, lane 0 left, lane 1 right). Its choices are selections, not branches,
// so both forms do the same operations on each channel and give the same bits; the pair takes one
// vector operation where the two channels took two, and no branch waits on a comparison.

#include "dsp/Vectors.h"

#include <algorithm>
#include <cstdint>
#include <emmintrin.h>

namespace PRT::patch {

using LimiterPair = double __attribute__((vector_size(16)));
using LimiterPairMask = std::int64_t __attribute__((vector_size(16)));

namespace limiter {

PRT_VECTOR_INLINE double select(bool m, double a, double b) { return m ? a : b; }
PRT_VECTOR_INLINE LimiterPair select(const LimiterPairMask& m, const LimiterPair& a, const LimiterPair& b)
{
    return m ? a : b;
}

// std::min and std::max: (b < a) ? b : a and (a < b) ? b : a, NaNs included.
PRT_VECTOR_INLINE double smaller(double a, double b) { return std::min(a, b); }
PRT_VECTOR_INLINE double larger(double a, double b) { return std::max(a, b); }
PRT_VECTOR_INLINE LimiterPair smaller(const LimiterPair& a, const LimiterPair& b)
{
    return LimiterPair(_mm_min_pd(__m128d(b), __m128d(a)));
}
PRT_VECTOR_INLINE LimiterPair larger(const LimiterPair& a, const LimiterPair& b)
{
    return LimiterPair(_mm_max_pd(__m128d(b), __m128d(a)));
}

template <typename V>
PRT_VECTOR_INLINE V splat(double x)
{
    if constexpr (sizeof(V) == sizeof(double))
        return x;
    else
        return V{x, x};
}

} // namespace limiter

template <typename V>
struct LimiterGain {
    V c, c8, r, thr, lookahead; // smoothing, its eighth root, release factor, threshold, hold length
    V G, v, u, hold;            // target gain, the two smoothing stages, samples without overload

    // The gain that brings detector value `d` to the threshold, at most 1. It does not depend on
    // the state, so a loop may work it out ahead of the recursion (the division is long).
    PRT_VECTOR_INLINE V toThreshold(const V& d) const { return limiter::smaller(thr / d, limiter::splat<V>(1.0)); }

    // Sample with detector value `d` and the lookahead line's output `delayed`: the gain before the
    // sample into `gain`, the limited sample returned.
    PRT_VECTOR_INLINE V step(const V& d, const V& delayed, V& gain) { return step(d, toThreshold(d), delayed, gain); }
    // The same with toThreshold(d) given.
    PRT_VECTOR_INLINE V step(const V& d, const V& toThreshold, const V& delayed, V& gain)
    {
        return limit(delayed, advance(d, toThreshold, gain));
    }
    // The limited sample from the lookahead line's output and the factor that advance returned
    // for it: no state, so a loop may leave it to a pass of its own.
    PRT_VECTOR_INLINE V limit(const V& delayed, const V& factor) const
    {
        const V y = delayed * factor;
        return limiter::smaller(limiter::larger(y, -thr), thr);
    }
    // The recursion alone, one sample: the gain before the sample into `gain`; returns the factor
    // of the lookahead line's output, min(u, v).
    PRT_VECTOR_INLINE V advance(const V& d, const V& toThreshold, V& gain)
    {
        using limiter::larger;
        using limiter::select;
        using limiter::smaller;
        using limiter::splat;
        gain = G;
        v = (v - G) * c + G;
        u = (u - v) * c8 + v;
        const V factor = smaller(u, v);
        // Overload: the gain that brings the detector to the threshold, the hold restarts. Else
        // after the hold the gain rises by the release factor (from at least 0.001). At most 1,
        // taken on each choice before choosing: all but the comparison with the detector stays
        // off the gain's own recursion. (A detector of 0 never overloads: no threshold is below
        // 0. And the gain never exceeds 1 between samples.)
        const V one = splat<V>(1.0);
        const V counted = hold + one;
        const V released = smaller(larger(G, splat<V>(0.001)) * r, one);
        const V kept = select(counted > lookahead, released, G);
        const auto over = d * G > thr;
        hold = select(over, splat<V>(0.0), counted);
        G = select(over, toThreshold, kept);
        return factor;
    }
};

} // namespace PRT::patch
