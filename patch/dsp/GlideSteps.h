#pragma once

// A linear glide as the sample loop produces it: each value the one before plus the step, rounded.
// Within one binade every such sum rounds on the same grid, so where the rounding of the step is
// not a tie, value k is g + k r exactly (r the step as the first sum rounds it) and a stretch of
// values is written four at a time without waiting on the value before. Near a binade's edge, at a
// tie, at zero and at non-finite values the glide goes sample by sample. Bit for bit the loop
// `out[i] = g; g += step;`.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

// out[i] = g, then g += step, for n samples; returns g after the last step.
double glideInto(double* out, double g, double step, Index n);
// The same with each value written as (value * a) * b.
double glideIntoScaled(double* out, double g, double step, Index n, double a, double b);
// Only the g those return, for a caller that needs none of the values.
double glideAfter(double g, double step, Index n);

// How many steps from g the glide takes on one grid: the values g + j r for j = 1 ... the result
// are those of the sample loop; 0 where that is not known. `r` receives the rounded step.
Index gridSteps(double g, double step, double& r);

} // namespace PRT::patch
