#include "dsp/FilterLanes.h"

#include "dsp/Vectors.h"

#include <cmath>

namespace PRT::patch {

namespace {

using namespace vec;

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

// Four samples of 4 G channels, from channel-major memory into one vector per sample and group
// (s[g][t] holds sample i + t of channels 4 g .. 4 g + 3), and back.
template <int G>
PRT_VECTOR_INLINE void loadTransposed(v4d (&s)[G][4], const double* const* in, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l)
            load(s[g][l], in[4 * g + l] + i);
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
    }
}

template <int G>
PRT_VECTOR_INLINE void storeTransposed(v4d (&s)[G][4], double* const* out, Index i)
{
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l)
            store(out[4 * g + l] + i, s[g][l]);
    }
}

// G groups of four channels: samples are read four at a time per channel, turned into one vector
// per sample, run through the recursion and turned back.
template <int G>
PRT_VECTOR_INLINE void biquadLanes(Biquad* const* f, const double* const* in, double* const* out, Index n)
{
    v4d c0[G], c1[G], c2[G], d1[G], d2[G], x1[G], x2[G], y1[G], y2[G];
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l) {
            const Biquad& b = *f[4 * g + l];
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
    // x in, y out.
    const auto step = [&](int g, v4d& v) {
        const v4d x = v;
        const v4d y = ((c0[g] * x + c1[g] * x1[g]) + c2[g] * x2[g]) - (d1[g] * y1[g] + d2[g] * y2[g]);
        x2[g] = x1[g];
        x1[g] = x;
        y2[g] = y1[g];
        y1[g] = y;
        v = y;
    };
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[G][4];
        loadTransposed(s, in, i);
        #pragma GCC unroll 16
        for (int t = 0; t < 4; ++t)
            #pragma GCC unroll 16
            for (int g = 0; g < G; ++g)
                step(g, s[g][t]);
        storeTransposed(s, out, i);
    }
    for (; i < n; ++i)
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            v4d y = {in[4 * g][i], in[4 * g + 1][i], in[4 * g + 2][i], in[4 * g + 3][i]};
            step(g, y);
            #pragma GCC unroll 16
            for (int l = 0; l < 4; ++l)
                out[4 * g + l][i] = y[l];
        }
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g)
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l) {
            Biquad& b = *f[4 * g + l];
            if (std::isfinite(x1[g][l] + x2[g][l] + y1[g][l] + y2[g][l])) {
                b.x1 = x1[g][l], b.x2 = x2[g][l], b.y1 = y1[g][l], b.y2 = y2[g][l];
            } else {
                b.x1 = b.x2 = b.y1 = b.y2 = 0;
            }
        }
}

PRT_VECTOR_CLONES
void biquad8(Biquad* const* f, const double* const* in, double* const* out, Index n) { biquadLanes<2>(f, in, out, n); }

PRT_VECTOR_CLONES
void biquad16(Biquad* const* f, const double* const* in, double* const* out, Index n) { biquadLanes<4>(f, in, out, n); }

PRT_VECTOR_CLONES
void onePole8(double* y, const double* a, const double* b, const double* const* in, double* const* out, Index n)
{
    v4d yv[2], av[2], bv[2];
    #pragma GCC unroll 16
    for (int g = 0; g < 2; ++g)
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l) {
            yv[g][l] = y[4 * g + l];
            av[g][l] = a[4 * g + l];
            bv[g][l] = b[4 * g + l];
        }
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[2][4];
        loadTransposed(s, in, i);
        #pragma GCC unroll 16
        for (int t = 0; t < 4; ++t)
            #pragma GCC unroll 16
            for (int g = 0; g < 2; ++g)
                s[g][t] = yv[g] = yv[g] * bv[g] + s[g][t] * av[g];
        storeTransposed(s, out, i);
    }
    for (; i < n; ++i)
        #pragma GCC unroll 16
        for (int g = 0; g < 2; ++g) {
            const v4d x = {in[4 * g][i], in[4 * g + 1][i], in[4 * g + 2][i], in[4 * g + 3][i]};
            yv[g] = yv[g] * bv[g] + x * av[g];
            #pragma GCC unroll 16
            for (int l = 0; l < 4; ++l)
                out[4 * g + l][i] = yv[g][l];
        }
    #pragma GCC unroll 16
    for (int g = 0; g < 2; ++g)
        #pragma GCC unroll 16
        for (int l = 0; l < 4; ++l)
            y[4 * g + l] = std::isfinite(yv[g][l]) ? yv[g][l] : 0.0;
}

} // namespace

void processBiquadLanes(Biquad* const* filters, const double* const* in, double* const* out, std::size_t count,
                        Index n)
{
    if (count == 16)
        biquad16(filters, in, out, n);
    else if (count == 8)
        biquad8(filters, in, out, n);
    else
        for (std::size_t k = 0; k < count; ++k)
            filters[k]->process(in[k], out[k], n);
}

void processOnePoleLanes(double* y, const double* a, const double* b, const double* const* in, double* const* out,
                         Index n)
{
    onePole8(y, a, b, in, out, n);
}

} // namespace PRT::patch
