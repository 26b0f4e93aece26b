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

} // namespace PRT::patch
