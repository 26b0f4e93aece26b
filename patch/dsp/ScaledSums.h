#pragma once

// Two short sample loops the output stage's chains run on whole blocks, in run-time clones so
// that they take the widest vectors the processor has; per sample the operations are those of
// the plain loops, so the results are the same bits.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

// out[i] = a[i] * ga + b[i] * gb; `out` may be `a` or `b`.
void scaledSum(const double* a, double ga, const double* b, double gb, double* out, Index n);
// x[i] = (x[i] * g) * h, in place.
void scaleTwice(double* x, double g, double h, Index n);

} // namespace PRT::patch
