#pragma once

// Four doubles in one vector, for sample loops that run four samples or four channels at once,
// and the run-time clones of such loops: an AVX2 clone that the loader picks where the processor
// has it. Every clone performs the same operations per element in the same order (no fused
// multiply-add: the AVX2 target does not enable it and contraction is off), so all clones give
// identical results. No clones under ThreadSanitizer: its runtime is not ready when the loader
// runs a clone's resolver, and the program dies before main.

#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define PRT_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
// The same plus a clone for AVX-512 processors, for loops whose live vectors outgrow AVX2's 16
// registers: there they have 32 (still four-wide vectors, no fused multiply-add: contraction is
// off).
#define PRT_VECTOR_CLONES_WIDE __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
// Eight doubles in one vector (v8d), in functions of their own compiled for AVX-512 and called
// only where wideVectors() says the processor has it, next to a four-wide path for the others.
#define PRT_WIDE_VECTORS 1
#define PRT_WIDE_VECTOR_TARGET __attribute__((target("avx512f")))
#else
#define PRT_VECTOR_CLONES
#define PRT_VECTOR_CLONES_WIDE
#define PRT_WIDE_VECTORS 0
#endif

// Inlined into each clone, so the clone's instruction set applies.
#define PRT_VECTOR_INLINE __attribute__((always_inline)) inline

namespace PRT::patch::vec {

using v4d = double __attribute__((vector_size(32)));
using v4i = long long __attribute__((vector_size(32)));

// By reference: a vector passed by value would depend on the instruction set's calling convention.
PRT_VECTOR_INLINE void load(v4d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
PRT_VECTOR_INLINE void store(double* p, const v4d& v) { std::memcpy(p, &v, sizeof v); }
// From lane 0 of a vector rather than as {x, x, x, x}: GCC builds the latter in the AVX2 clone
// from two 128-bit halves (a load, a duplicate and an insert), the former with one broadcast.
PRT_VECTOR_INLINE void splat(v4d& v, double x)
{
    const v4d first = {x};
    v = __builtin_shufflevector(first, first, 0, 0, 0, 0);
}
// Four interleaved pairs at p (a0 b0 a1 b1 ...): their first and their second members.
PRT_VECTOR_INLINE void loadPairs(v4d& a, v4d& b, const double* p)
{
    v4d first, second;
    load(first, p);
    load(second, p + 4);
    a = __builtin_shufflevector(first, second, 0, 2, 4, 6);
    b = __builtin_shufflevector(first, second, 1, 3, 5, 7);
}

// True where the AVX-512 functions may run.
inline bool wideVectors()
{
#if PRT_WIDE_VECTORS
    return __builtin_cpu_supports("avx512f");
#else
    return false;
#endif
}

using v8d = double __attribute__((vector_size(64)));
PRT_VECTOR_INLINE void load(v8d& v, const double* p) { std::memcpy(&v, p, sizeof v); }
PRT_VECTOR_INLINE void store(double* p, const v8d& v) { std::memcpy(p, &v, sizeof v); }
PRT_VECTOR_INLINE void splat(v8d& v, double x) { v = v8d{x, x, x, x, x, x, x, x}; }

// The same for one double, so that a loop body written once over V = v4d or V = double serves
// both the vector steps and the samples left over after them, with the same operations.
PRT_VECTOR_INLINE void load(double& v, const double* p) { v = *p; }
PRT_VECTOR_INLINE void store(double* p, const double& v) { *p = v; }
PRT_VECTOR_INLINE void splat(double& v, double x) { v = x; }

} // namespace PRT::patch::vec
