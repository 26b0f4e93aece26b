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
        vec::store(x + i, v * vg * vh);
    }
    for (; i < n; ++i)
        x[i] = x[i] * g * h;
}

PRT_VECTOR_CLONES
void crossfadeScaledSums(double g, const double* a1, double ga1, const double* b1, double gb1, double* out1,
                         const double* a2, double ga2, const double* b2, double gb2, double* out2, Index n)
{
    vec::v4d va1, vb1, va2, vb2, vga1, vgb1, vga2, vgb2, keep, take;
    vec::splat(vga1, ga1);
    vec::splat(vgb1, gb1);
    vec::splat(vga2, ga2);
    vec::splat(vgb2, gb2);
    vec::splat(keep, 1 - g);
    vec::splat(take, g);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::load(va1, a1 + i);
        vec::load(vb1, b1 + i);
        vec::load(va2, a2 + i);
        vec::load(vb2, b2 + i);
        const vec::v4d s1 = va1 * vga1 + vb1 * vgb1;
        const vec::v4d s2 = va2 * vga2 + vb2 * vgb2;
        vec::store(out1 + i, keep * va1 + take * s1);
        vec::store(out2 + i, keep * va2 + take * s2);
    }
    for (; i < n; ++i) {
        const double s1 = a1[i] * ga1 + b1[i] * gb1;
        const double s2 = a2[i] * ga2 + b2[i] * gb2;
        const double y1 = (1 - g) * a1[i] + g * s1;
        const double y2 = (1 - g) * a2[i] + g * s2;
        out1[i] = y1;
        out2[i] = y2;
    }
}

} // namespace PRT::patch
