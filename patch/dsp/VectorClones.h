#pragma once

// Hot sample loops of the room model get an AVX2 clone that the loader picks where the processor
// has it. Every clone performs the same operations per element in the same order (no fused
// multiply-add: the AVX2 target does not enable it and contraction is off), so all clones give
// identical results.

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__)
#define PRT_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define PRT_VECTOR_CLONES
#endif
