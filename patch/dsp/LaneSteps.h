#pragma once

// The pieces of filters that run side by side in vector lanes (see FilterLanes.h): moving four
// samples of four channels between channel-major memory and one vector per sample, and the
// per-sample steps of biquads and one-poles held in lanes. Inlined into each run-time clone, so
// the clone's instruction set applies; every lane computes what its filter's own sample loop
// computes, in the same order.

#include "dsp/Biquad.h"
#include "dsp/Vectors.h"

#include <cmath>

namespace PRT::patch::vec {

// Four samples of four channels (one vector per channel) into four vectors of one sample each,
// and back (the transpose is its own inverse).
PRT_VECTOR_INLINE void transpose(v4d& a, v4d& b, v4d& c, v4d& d)
{
    const v4d t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6);
    const v4d t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const v4d t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6);
    const v4d t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Channels laid one after another in one memory, `Stride` samples apart: channel k at base +
// k Stride, all addressed from one base instead of a pointer per channel to load. Stands wherever
// the steps below take an array of channel pointers.
template <Index Stride, typename T = double>
struct StridedChannels {
    T* base;
    PRT_VECTOR_INLINE T* operator[](Index k) const { return base + k * Stride; }
};

// Four samples of 4 G channels (an array of channel pointers or StridedChannels), from
// channel-major memory into one vector per sample and group (s[g][t] holds sample i + t of
// channels 4 g .. 4 g + 3), and back.
template <int G, typename Channels>
PRT_VECTOR_INLINE void loadTransposed(v4d (&s)[G][4], const Channels& in, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l)
            load(s[g][l], in[4 * g + l] + i);
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
    }
}

// loadTransposed where groups P .. G - 1 take in[c][i] + added[c - 4 P][i] for their channels c:
// the sum of two signals, added before it enters the lanes.
template <int G, int P>
PRT_VECTOR_INLINE void loadTransposedSummed(v4d (&s)[G][4], const double* const* in, const double* const* added,
                                            Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l) {
            load(s[g][l], in[4 * g + l] + i);
            if (g >= P) {
                v4d b;
                load(b, added[4 * (g - P) + l] + i);
                s[g][l] = s[g][l] + b;
            }
        }
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
    }
}

template <int G, typename Channels>
PRT_VECTOR_INLINE void storeTransposed(v4d (&s)[G][4], const Channels& out, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l)
            store(out[4 * g + l] + i, s[g][l]);
    }
}

// G groups of biquads, filter W g + l in lane l of group g (W lanes per vector: four in v4d, eight
// in v8d).
template <int G, typename V = v4d>
struct BiquadLanes {
    static constexpr int W = int(sizeof(V) / sizeof(double));
    V c0[G], c1[G], c2[G], d1[G], d2[G], x1[G], x2[G], y1[G], y2[G];

    PRT_VECTOR_INLINE void load(Biquad* const* f)
    {
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            #pragma GCC unroll 16
            for (int l = 0; l < W; ++l) {
                const Biquad& b = *f[W * g + l];
                c0[g][l] = b.a0;
                c1[g][l] = b.a1;
                c2[g][l] = b.a2;
                d1[g][l] = b.b1;
                d2[g][l] = b.b2;
                x1[g][l] = b.x1;
                x2[g][l] = b.x2;
                y1[g][l] = b.y1;
                y2[g][l] = b.y2;
            }
    }
    // One sample of group g: x in, y out.
    PRT_VECTOR_INLINE void step(int g, V& v)
    {
        const V x = v;
        const V y = ((c0[g] * x + c1[g] * x1[g]) + c2[g] * x2[g]) - (d1[g] * y1[g] + d2[g] * y2[g]);
        x2[g] = x1[g];
        x1[g] = x;
        y2[g] = y1[g];
        y1[g] = y;
        v = y;
    }
    // The state back into the filters, cleared where it turned non-finite.
    PRT_VECTOR_INLINE void save(Biquad* const* f) const
    {
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            #pragma GCC unroll 16
            for (int l = 0; l < W; ++l) {
                Biquad& b = *f[W * g + l];
                if (std::isfinite(x1[g][l] + x2[g][l] + y1[g][l] + y2[g][l])) {
                    b.x1 = x1[g][l], b.x2 = x2[g][l], b.y1 = y1[g][l], b.y2 = y2[g][l];
                } else {
                    b.x1 = b.x2 = b.y1 = b.y2 = 0;
                }
            }
    }
};

// G groups of one-pole low-passes y = y b + x a, memory and coefficients per lane (W lanes per
// vector, as above).
template <int G, typename V = v4d>
struct OnePoleLanes {
    static constexpr int W = int(sizeof(V) / sizeof(double));
    V y[G], a[G], b[G];

    PRT_VECTOR_INLINE void load(const double* memory, const double* ca, const double* cb)
    {
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            #pragma GCC unroll 16
            for (int l = 0; l < W; ++l) {
                y[g][l] = memory[W * g + l];
                a[g][l] = ca[W * g + l];
                b[g][l] = cb[W * g + l];
            }
    }
    PRT_VECTOR_INLINE void step(int g, V& v) { v = y[g] = y[g] * b[g] + v * a[g]; }
    // A memory that turned non-finite starts again from 0.
    PRT_VECTOR_INLINE void save(double* memory) const
    {
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            #pragma GCC unroll 16
            for (int l = 0; l < W; ++l)
                memory[W * g + l] = std::isfinite(y[g][l]) ? y[g][l] : 0.0;
    }
};

// Four samples of every group through the lanes (s as loadTransposed leaves it), sample after
// sample, the groups side by side; and one sample of every group.
template <int G, typename Lanes>
PRT_VECTOR_INLINE void stepFour(Lanes& lanes, v4d (&s)[G][4])
{
    #pragma GCC unroll 16
    for (int t = 0; t < 4; ++t)
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g)
            lanes.step(g, s[g][t]);
}

template <int G, typename Lanes>
PRT_VECTOR_INLINE void stepOne(Lanes& lanes, v4d (&s)[G])
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        lanes.step(g, s[g]);
}

// Sample i of channels 4 g .. 4 g + 3 as one vector, and back.
template <int G, typename Channels>
PRT_VECTOR_INLINE void gatherSample(v4d (&s)[G], const Channels& in, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        const double x[4] = {in[4 * g][i], in[4 * g + 1][i], in[4 * g + 2][i], in[4 * g + 3][i]};
        load(s[g], x);
    }
}

template <int G, int P>
PRT_VECTOR_INLINE void gatherSampleSummed(v4d (&s)[G], const double* const* in, const double* const* added, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        double x[4] = {in[4 * g][i], in[4 * g + 1][i], in[4 * g + 2][i], in[4 * g + 3][i]};
        if (g >= P)
            for (int l = 0; l < 4; ++l)
                x[l] = x[l] + added[4 * (g - P) + l][i];
        load(s[g], x);
    }
}

template <int G, typename Channels>
PRT_VECTOR_INLINE void scatterSample(const v4d (&s)[G], const Channels& out, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l)
            out[4 * g + l][i] = s[g][l];
}

} // namespace PRT::patch::vec
