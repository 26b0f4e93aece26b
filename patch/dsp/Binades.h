#pragma once

// The stretch of a ring read point that stays on one rounding grid, found from the double's
// exponent bits: frexp and ldexp are library calls, and the fade pass asks twice per stretch.

#include "PRT_PatchSupport.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace PRT::patch::rings {

// While a read point r = (q + m + 1) - D stays within one binade [2^e, 2^(e+1)) over a stretch
// of positions q, r rounds on one grid (q + m + 1 is a whole even multiple of its step), so
// r - (q + m + 1), the index's distance behind q and the fraction are the same for every q: the
// stretch reads from one index on with one fraction, without a conversion per sample. Below
// m + 1 the stretch also ends where the read's second sample would wrap (r >= m). The number of
// samples from r on that stay so (0 where none). m + 1 is a power of two.
inline Index samplesInBinade(double r, std::int32_t m)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &r, sizeof bits);
    const std::uint64_t exponent = (bits >> 52) & 0x7ff;
    double top = 0; // 2^e, the least power of two above |r|
    if (exponent == 0 || exponent == 0x7ff) {
        // Zero, subnormals, infinities and NaN: frexp's own answer.
        int e = 0;
        std::frexp(r, &e);
        top = std::ldexp(1.0, e);
    } else {
        const std::uint64_t topBits = (exponent + 1) << 52; // the largest binade's gives +inf, as ldexp
        std::memcpy(&top, &topBits, sizeof top);
    }
    if (top == double(m + 1))
        top = double(m);
    const double count = std::ceil(top - r); // exact: top and r share a binade
    return count <= 0 ? 0 : Index(count);
}

} // namespace PRT::patch::rings
