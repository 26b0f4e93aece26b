#include "dsp/ScaledSums.h"

#include "dsp/Vectors.h"

namespace PRT::patch {

PRT_VECTOR_CLONES
void scaledSum(const double* a, double ga, const double* b, double gb, double* out, Index n)
{
    for (Index i = 0; i < n; ++i)
        out[i] = a[i] * ga + b[i] * gb;
}

PRT_VECTOR_CLONES
void scaleTwice(double* x, double g, double h, Index n)
{
    for (Index i = 0; i < n; ++i)
        x[i] = x[i] * g * h;
}

} // namespace PRT::patch
