#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace prt_test {

// The bits of a double, for comparisons that tell -0 from +0 and one NaN from another.
inline std::uint64_t bits(double x)
{
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double fromBits(std::uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Whether n doubles hold the same bits (none always do; memcmp may not be given null).
inline bool sameBits(const double* a, const double* b, std::size_t n)
{
    return n == 0 || std::memcmp(a, b, n * sizeof(double)) == 0;
}

// How many of n doubles differ in their bits, position by position.
inline std::size_t bitMismatches(const double* a, const double* b, std::size_t n)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i)
        count += bits(a[i]) != bits(b[i]);
    return count;
}

} // namespace prt_test
