// Index permutations that scramble the impulse responses of a ".bino" HRIR set.
//
// This header is self-contained (standard library only) so that the tool writing the sets and
// the reader in castor::hrirtools share one generator: a set stored with one multiplier can
// only be restored with the same one.
//
// Shape of the generator for size n:
//   order := 0 .. n-1; for l = 0 .. n-1: swap(order[l], order[trunc(fmod(l * multiplier, n))]).
//   S := the n x n permutation matrix with S(i, order[i]) = 1, and the permutation is S * S,
//   i.e. a 1 at (i, perm[i]) with perm[i] = order[order[i]].
// A stored ear is P * L * Q for the measured N x T responses L, P from (N) and Q from (T):
//   stored(i, q[k]) = L(p[i], k).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace castor {

// Multiplier of the shipped sets' generator. Changing it makes every stored set unreadable.
inline constexpr double kBinoPermutationSeed = 2654.4357694972;

// The swap order before squaring (the positions of the ones in S).
inline std::vector<std::uint64_t> binoPermutationOrder(std::uint64_t n,
                                                       double multiplier = kBinoPermutationSeed) {
    std::vector<std::uint64_t> order(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) order[i] = i;
    const double dn = static_cast<double>(n);
    for (std::uint64_t l = 0; l < n; ++l) {
        const double r = std::fmod(static_cast<double>(l) * multiplier, dn);
        auto partner = static_cast<std::uint64_t>(r);
        if (!(r >= 0.0) || partner >= n) partner = l;  // only a negative or NaN multiplier gets here
        std::swap(order[l], order[partner]);
    }
    return order;
}

// perm[i] is the column of the one in row i of the permutation matrix (S * S above).
inline std::vector<std::uint64_t> binoPermutation(std::uint64_t n,
                                                  double multiplier = kBinoPermutationSeed) {
    const std::vector<std::uint64_t> order = binoPermutationOrder(n, multiplier);
    std::vector<std::uint64_t> perm(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) perm[i] = order[order[i]];
    return perm;
}

// Writer side: stored := P * measured * Q for one ear, both row-major N x T.
// `stored` must not alias `measured`.
inline void binoScramble(const float* measured, float* stored, std::uint64_t n, std::uint64_t t,
                         double multiplier = kBinoPermutationSeed) {
    const std::vector<std::uint64_t> p = binoPermutation(n, multiplier);
    const std::vector<std::uint64_t> q = binoPermutation(t, multiplier);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t k = 0; k < t; ++k) stored[i * t + q[k]] = measured[p[i] * t + k];
}

// Inverse of binoScramble (what the reader's restoring step computes with sparse products).
inline void binoUnscramble(const float* stored, float* measured, std::uint64_t n, std::uint64_t t,
                           double multiplier = kBinoPermutationSeed) {
    const std::vector<std::uint64_t> p = binoPermutation(n, multiplier);
    const std::vector<std::uint64_t> q = binoPermutation(t, multiplier);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t k = 0; k < t; ++k) measured[p[i] * t + k] = stored[i * t + q[k]];
}

}  // namespace castor
