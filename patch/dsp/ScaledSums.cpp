/*
 * Mixes and scales blocks of samples in groups of four, with a plain loop for the remainder that
 * applies the same formulas in the same order. One pass adds two scaled signals, one scales a
 * buffer in place by two factors, and two crossfade a pair of signals towards such sums. Both
 * crossfades share one template, whose flag decides at compile time whether the two extra scales
 * are applied. No state is kept between calls.
 */
#include "dsp/ScaledSums.h"

#include "dsp/Vectors.h"

namespace PRT::patch {

// Four samples at a time, read before written, so that an output may be its input (the compiler
// would fall back to one sample at a time for outputs that alias inputs).

PRT_VECTOR_CLONES
void scaledSum(const double* a, double ga, const double* b, double gb, double* out, Index n)
{
    vec::v4d va, vb, vga, vgb;
    vec::splat(vga, ga);
    vec::splat(vgb, gb);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        // An output may equal an input, but not overlap it at an offset: with out = a + 1, the
        // second group would load a[4] after the first had overwritten it.
        vec::load(va, a + i);
        vec::load(vb, b + i);
        vec::store(out + i, va * vga + vb * vgb);
    }
    for (; i < n; ++i)
        out[i] = a[i] * ga + b[i] * gb;
}

PRT_VECTOR_CLONES
void scaleTwice(double* x, double g, double h, Index n)
{
    vec::v4d v, vg, vh;
    vec::splat(vg, g);
    vec::splat(vh, h);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::load(v, x + i);
        // Evaluated as (v * vg) * vh; folding g * h into one factor could round differently.
        vec::store(x + i, v * vg * vh);
    }
    for (; i < n; ++i)
        x[i] = x[i] * g * h;
}

namespace {

// crossfadeScaledSums, each result then times its two scales if kScaled: (y * t) * v, as
// scaleTwice would give it after the pass.
template <bool kScaled>
PRT_VECTOR_INLINE void crossfadeSums(double g, const double* a1, double ga1, const double* b1, double gb1, double* out1,
                                     double t1, double v1, const double* a2, double ga2, const double* b2, double gb2,
                                     double* out2, double t2, double v2, Index n)
{
    vec::v4d va1, vb1, va2, vb2, vga1, vgb1, vga2, vgb2, keep, take, vt1, vv1, vt2, vv2;
    vec::splat(vga1, ga1);
    vec::splat(vgb1, gb1);
    vec::splat(vga2, ga2);
    vec::splat(vgb2, gb2);
    vec::splat(keep, 1 - g);
    vec::splat(take, g);
    vec::splat(vt1, t1);
    vec::splat(vv1, v1);
    vec::splat(vt2, t2);
    vec::splat(vv2, v2);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::load(va1, a1 + i);
        vec::load(vb1, b1 + i);
        vec::load(va2, a2 + i);
        vec::load(vb2, b2 + i);
        const vec::v4d s1 = va1 * vga1 + vb1 * vgb1;
        const vec::v4d s2 = va2 * vga2 + vb2 * vgb2;
        // With g = 0.25, a = 2, ga = 0.5, b = 4 and gb = 1, the sum is 5 and the result 0.75 * 2 +
        // 0.25 * 5 = 2.75. The sum is computed even at g = 0, so a non-finite b still reaches the
        // output.
        vec::v4d y1 = keep * va1 + take * s1;
        vec::v4d y2 = keep * va2 + take * s2;
        if constexpr (kScaled) {
            y1 = (y1 * vt1) * vv1;
            y2 = (y2 * vt2) * vv2;
        }
        // Both results are stored only after all four inputs are loaded, so out1 may also be a2 or
        // b2.
        vec::store(out1 + i, y1);
        vec::store(out2 + i, y2);
    }
    for (; i < n; ++i) {
        const double s1 = a1[i] * ga1 + b1[i] * gb1;
        const double s2 = a2[i] * ga2 + b2[i] * gb2;
        double y1 = (1 - g) * a1[i] + g * s1;
        double y2 = (1 - g) * a2[i] + g * s2;
        if constexpr (kScaled) {
            y1 = (y1 * t1) * v1;
            y2 = (y2 * t2) * v2;
        }
        // The same order as in the groups: both results are complete before either store.
        out1[i] = y1;
        out2[i] = y2;
    }
}

} // namespace

PRT_VECTOR_CLONES
void crossfadeScaledSums(double g, const double* a1, double ga1, const double* b1, double gb1, double* out1,
                         const double* a2, double ga2, const double* b2, double gb2, double* out2, Index n)
{
    // The scales of 1.0 only fill the parameters; with kScaled false no sample is multiplied by
    // them.
    crossfadeSums<false>(g, a1, ga1, b1, gb1, out1, 1.0, 1.0, a2, ga2, b2, gb2, out2, 1.0, 1.0, n);
}

PRT_VECTOR_CLONES
void crossfadeScaledSumsTwice(double g, const double* a1, double ga1, const double* b1, double gb1, double* out1,
                              double t1, double v1, const double* a2, double ga2, const double* b2, double gb2,
                              double* out2, double t2, double v2, Index n)
{
    crossfadeSums<true>(g, a1, ga1, b1, gb1, out1, t1, v1, a2, ga2, b2, gb2, out2, t2, v2, n);
}

} // namespace PRT::patch
