#pragma once

// Buses that are sums of many scaled signals, each written once: the terms are added in the
// order given, starting from 0, exactly as clearing the bus and adding term after term would,
// but a few samples at a time in registers instead of reading and writing the bus per term.

#include "PRT_PatchSupport.h"

#include <cstddef>

namespace PRT::patch {

// pan * (ring * x[i])
struct PannedTerm {
    const double* x;
    double ring;
    double pan;
};

// ga * a[i] + gb * b[i]
struct MixTerm {
    const double* a;
    double ga;
    const double* b;
    double gb;
};

// out[i] = the sum of the terms at i (0 with no term).
void sumPanned(const PannedTerm* terms, std::size_t count, double* out, Index n);
// sumPanned for `buses` buses at once: bus b from the counts[b] terms in terms[b] into out[b].
// Where `sharedWithNext` is given and sharedWithNext[b] > 0, the first sharedWithNext[b] terms of
// bus b are bit for bit the first terms of bus b + 1 (which then shares none with its own next):
// the sum of those is formed once and goes on into both buses.
void sumPannedBuses(const PannedTerm* const* terms, const std::size_t* counts, double* const* out, std::size_t buses,
                    Index n, const std::size_t* sharedWithNext = nullptr);
void sumMixes(const MixTerm* terms, std::size_t count, double* out, Index n);
void sumSignals(const double* const* x, std::size_t count, double* out, Index n);
// out[i] = a[i] + b[i] (out may be a or b).
void addSignals(const double* a, const double* b, double* out, Index n);
// True when every x[i] is finite and so small that no running sum of them can overflow: then
// their sum in any order is finite.
bool finiteAndSmall(const double* x, Index n);

} // namespace PRT::patch
