#include "room/late/LateStages.h"

#include "dsp/LaneSteps.h"
#include "room/late/MatrixSteps.h"

#include <cmath>

namespace PRT::patch {

namespace {

using namespace vec;

// Lanes of one group back to four samples of each of its four channels: s[g][l] then holds
// channel 4 g + l.
PRT_VECTOR_INLINE void toChannels(v4d (&s)[2][4])
{
    #pragma GCC unroll 16
    for (int g = 0; g < 2; ++g)
        transpose(s[g][0], s[g][1], s[g][2], s[g][3]);
}

// The Hadamard mix of eight channels held as s[k / 4][k % 4] (four samples of channel k after
// toChannels, or one sample in lane k % 4 of group k / 4) into y at i.
template <typename Lanes, typename T>
PRT_VECTOR_INLINE void hadamardOfLanes(const Lanes& s, T gain, double* const* y, Index i)
{
    T in[8], out[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        in[k] = s[k / 4][k % 4];
    hadamard(in, gain, out);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        storeAny(y[k] + i, out[k]);
}

PRT_VECTOR_CLONES
void inputStage(Biquad* const* f, const double* const* x, double g, double* const* b, Index n)
{
    BiquadLanes<2> filters;
    filters.load(f);
    v4d gain;
    splat(gain, g);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[2][4];
        loadTransposed(s, x, i);
        stepFour(filters, s);
        toChannels(s);
        hadamardOfLanes(s, gain, b, i);
    }
    for (; i < n; ++i) {
        v4d s[2];
        gatherSample(s, x, i);
        stepOne(filters, s);
        hadamardOfLanes(s, g, b, i);
    }
    filters.save(f);
}

PRT_VECTOR_CLONES
void loopStage(Biquad* const* directFilters, const double* const* c, Biquad* const* decayFilters,
               const double* const* v, double g, const double* const* early, double* const* out, double* y,
               const double* a, const double* b, double* const* h, bool* finite, Index n)
{
    // The two banks are independent: their recursions run side by side.
    BiquadLanes<2> direct, decay;
    direct.load(directFilters);
    decay.load(decayFilters);
    OnePoleLanes<2> lowPass;
    lowPass.load(y, a, b);
    v4d gain;
    splat(gain, g);
    // Sum of h per lane, in sample order.
    v4d sum[2] = {};
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d d[2][4], w[2][4], l[2][4];
        loadTransposed(d, c, i);
        loadTransposed(w, v, i);
        #pragma GCC unroll 16
        for (int t = 0; t < 4; ++t)
            #pragma GCC unroll 16
            for (int q = 0; q < 2; ++q) {
                direct.step(q, d[q][t]);
                decay.step(q, w[q][t]);
                l[q][t] = w[q][t];
                lowPass.step(q, l[q][t]);
                sum[q] = sum[q] + l[q][t];
            }
        storeTransposed(l, h, i);
        toChannels(d);
        toChannels(w);
        v4d in[8], o[8];
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) {
            const v4d q = w[k / 4][k % 4] * gain;
            in[k] = d[k / 4][k % 4] + q;
        }
        householder(in, o);
        if (early)
            #pragma GCC unroll 16
            for (int k = 0; k < 8; ++k) {
                v4d ek;
                load(ek, early[k] + i);
                o[k] = ek + o[k];
            }
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            store(out[k] + i, o[k]);
    }
    for (; i < n; ++i) {
        v4d d[2], w[2], l[2];
        gatherSample(d, c, i);
        gatherSample(w, v, i);
        #pragma GCC unroll 16
        for (int q = 0; q < 2; ++q) {
            direct.step(q, d[q]);
            decay.step(q, w[q]);
            l[q] = w[q];
            lowPass.step(q, l[q]);
            sum[q] = sum[q] + l[q];
        }
        scatterSample(l, h, i);
        double in[8], o[8];
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) {
            const double q = w[k / 4][k % 4] * g;
            in[k] = d[k / 4][k % 4] + q;
        }
        householder(in, o);
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k)
            out[k][i] = early ? early[k][i] + o[k] : o[k];
    }
    direct.save(directFilters);
    decay.save(decayFilters);
    lowPass.save(y);
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        finite[k] = std::isfinite(sum[k / 4][k % 4]);
}

} // namespace

void filterThenHadamard(Biquad* const* f, const double* const* x, double g, double* const* b, Index n)
{
    inputStage(f, x, g, b, n);
}

void filterHouseholderAndOnePole(Biquad* const* directFilters, const double* const* c, Biquad* const* decayFilters,
                                 const double* const* v, double g, const double* const* early, double* const* out,
                                 double* y, const double* a, const double* b, double* const* h, bool* finite, Index n)
{
    loopStage(directFilters, c, decayFilters, v, g, early, out, y, a, b, h, finite, n);
}

} // namespace PRT::patch
