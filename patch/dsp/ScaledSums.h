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
// For two channels at once, s = a[i] * ga + b[i] * gb faded from a[i] by a constant g:
// out[i] = (1 - g) a[i] + g s, without storing s (scaledSum, then a constant crossfade, in one
// pass). `out` may be `a`.
void crossfadeScaledSums(double g, const double* a1, double ga1, const double* b1, double gb1, double* out1,
                         const double* a2, double ga2, const double* b2, double gb2, double* out2, Index n);
// The same with each channel's result then scaled twice, out[i] = (y * t) * v: the bits of
// crossfadeScaledSums, then scaleTwice, in one pass.
void crossfadeScaledSumsTwice(double g, const double* a1, double ga1, const double* b1, double gb1, double* out1,
                              double t1, double v1, const double* a2, double ga2, const double* b2, double gb2,
                              double* out2, double t2, double v2, Index n);

} // namespace PRT::patch
