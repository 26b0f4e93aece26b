#pragma once

// The late reverberation's two mixing matrices on one sample (T = double) or four (T = v4d) of
// each of eight channels, and the loop that runs a matrix over a block; inlined into each run-time
// clone of the blocks that use them (the mixing stages and the fused late stages).

#include "room/late/MixingMatrices.h"

#include "dsp/Vectors.h"

#include <type_traits>

namespace PRT::patch::vec {

// The operations in the order the sample loop always had.
template <typename T>
PRT_VECTOR_INLINE void householder(const T* x, T* y)
{
    const T s = x[7] + x[6] + x[2] + x[3] + x[5] + x[4] + x[0] + x[1];
    const T m = -0.25 * s;
    #pragma GCC unroll 16
    for (Index k = 0; k < 8; ++k)
        y[k] = x[kMatrixOutputOrder[k]] + m;
}

template <typename T>
PRT_VECTOR_INLINE void hadamard(const T* x, T g, T* out)
{
    T a[4], b[4];
    #pragma GCC unroll 16
    for (int p = 0; p < 4; ++p) {
        a[p] = x[2 * p] + x[2 * p + 1];
        b[p] = x[2 * p] - x[2 * p + 1];
    }
    T c[2], d[2], e[2], f[2];
    #pragma GCC unroll 16
    for (int q = 0; q < 2; ++q) {
        c[q] = a[2 * q] + a[2 * q + 1];
        d[q] = a[2 * q] - a[2 * q + 1];
        e[q] = b[2 * q] + b[2 * q + 1];
        f[q] = b[2 * q] - b[2 * q + 1];
    }
    T y[8];
    y[0] = c[0] + c[1];
    y[4] = c[0] - c[1];
    y[2] = d[0] + d[1];
    y[6] = d[0] - d[1];
    y[1] = e[0] + e[1];
    y[5] = e[0] - e[1];
    y[3] = f[0] + f[1];
    y[7] = f[0] - f[1];
    #pragma GCC unroll 16
    for (Index k = 0; k < 8; ++k)
        out[k] = y[kMatrixOutputOrder[k]] * g;
}

// One double or four, by reference (see load).
PRT_VECTOR_INLINE void loadAny(double& v, const double* p) { v = *p; }
PRT_VECTOR_INLINE void loadAny(v4d& v, const double* p) { load(v, p); }
PRT_VECTOR_INLINE void storeAny(double* p, double v) { *p = v; }
PRT_VECTOR_INLINE void storeAny(double* p, const v4d& v) { store(p, v); }
PRT_VECTOR_INLINE void splatAny(double& v, double x) { v = x; }
PRT_VECTOR_INLINE void splatAny(v4d& v, double x) { splat(v, x); }

// Samples i.. (one or four, by V) of a matrix run: all eight inputs are read before any output is
// written, as in the sample loop. `input(k, i, v)` sets v to input k at i. With `addend`, output k
// is addend[k] + the matrix's output k.
template <typename V, typename Input, typename Matrix>
PRT_VECTOR_INLINE void matrixStep(Input& input, SampleValue* const* y, Index i, Matrix& matrix,
                                  const SampleValue* const* addend)
{
    V in[8], out[8];
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        input(k, i, in[k]);
    matrix(in, out);
    if (addend)
        #pragma GCC unroll 16
        for (int k = 0; k < 8; ++k) {
            V e;
            loadAny(e, addend[k] + i);
            out[k] = e + out[k];
        }
    #pragma GCC unroll 16
    for (int k = 0; k < 8; ++k)
        storeAny(y[k] + i, out[k]);
}

// Four samples at a time, then the rest one by one.
template <typename Input, typename Matrix>
PRT_VECTOR_INLINE void runMatrixOf(Input input, SampleValue* const* y, Index n, Matrix matrix,
                                   const SampleValue* const* addend = nullptr)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4)
        matrixStep<v4d>(input, y, i, matrix, addend);
    for (; i < n; ++i)
        matrixStep<double>(input, y, i, matrix, addend);
}

// The Householder mix of d[k] + w[k] g (the gain stage and the sum before the mix, per element in
// that order), with `addend` added after it where given: the output mix. d and w are arrays of
// channel pointers or StridedChannels.
template <typename D, typename W>
PRT_VECTOR_INLINE void householderOfSum(const D& d, const W& w, double g, SampleValue* const* y,
                                        const SampleValue* const* addend, Index n)
{
    runMatrixOf(
        [d, w, g](int k, Index i, auto& v) {
            std::remove_reference_t<decltype(v)> wk, gain, dk;
            loadAny(wk, w[k] + i);
            splatAny(gain, g);
            loadAny(dk, d[k] + i);
            const auto q = wk * gain;
            v = dk + q;
        },
        y, n, [](const auto* in, auto* out) __attribute__((always_inline)) { householder(in, out); }, addend);
}

// The Hadamard mix (gain g) of c[k] + (s[k] + p[k]), the two sums before it per element in that
// order: the loop mix. With `kept`, s[k] is also copied to kept[k] as it is read. c is an array
// of channel pointers or StridedChannels.
template <typename C>
PRT_VECTOR_INLINE void hadamardOfSum(const C& c, const SampleValue* const* s,
                                     const SampleValue* const* p, SampleValue* const* y, double g, Index n,
                                     SampleValue* const* kept = nullptr)
{
    // Inlined: left apart, the one-sample tail's mix is built for the default instruction set and
    // called from the vector clones.
    const auto mix = [g](const auto* in, auto* out) __attribute__((always_inline)) {
        std::remove_const_t<std::remove_pointer_t<decltype(in)>> gain;
        splatAny(gain, g);
        hadamard(in, gain, out);
    };
    const auto sum = [c, s, p, kept](int k, Index i, auto& v, auto keep) {
        std::remove_reference_t<decltype(v)> sk, pk, ck;
        loadAny(sk, s[k] + i);
        if constexpr (decltype(keep)::value)
            storeAny(kept[k] + i, sk);
        loadAny(pk, p[k] + i);
        loadAny(ck, c[k] + i);
        const auto added = sk + pk;
        v = ck + added;
    };
    if (kept)
        runMatrixOf([&sum](int k, Index i, auto& v) { sum(k, i, v, std::true_type{}); }, y, n, mix);
    else
        runMatrixOf([&sum](int k, Index i, auto& v) { sum(k, i, v, std::false_type{}); }, y, n, mix);
}

} // namespace PRT::patch::vec
