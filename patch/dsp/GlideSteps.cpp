#include "dsp/GlideSteps.h"

#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace PRT::patch {

namespace {

// A stretch shorter than this goes sample by sample (and the grid is asked again after it).
constexpr Index kShortest = 8;
// Stands for "as long as the block" where the step rounds to nothing.
constexpr Index kEndless = Index(1) << 40;

// Values g + j r for j in [0, k) into out, scaled if kScaled, four at a time: j r and the sum are
// exact on the grid, so these are the sample loop's values.
template <bool kScaled>
PRT_VECTOR_INLINE void gridRun(double* out, double g, double r, Index k, double a, double b)
{
    using vec::v4d;
    v4d base, step, index = {0.0, 1.0, 2.0, 3.0}, four, eight, va, vb;
    vec::splat(base, g);
    vec::splat(step, r);
    vec::splat(four, 4.0);
    vec::splat(eight, 8.0);
    vec::splat(va, a);
    vec::splat(vb, b);
    const auto put = [&](Index at, const v4d& indices) __attribute__((always_inline)) {
        v4d v = base + indices * step;
        if constexpr (kScaled)
            v = (v * va) * vb;
        vec::store(out + at, v);
    };
    Index j = 0;
    // Eight values a step, so that the indices' own sums do not set the pace.
    for (; j + 8 <= k; j += 8) {
        put(j, index);
        put(j + 4, index + four);
        index = index + eight;
    }
    if (j + 4 <= k) {
        put(j, index);
        j += 4;
    }
    for (; j < k; ++j) {
        const double v = g + double(j) * r;
        out[j] = kScaled ? (v * a) * b : v;
    }
}

// kWrites false: only the value after the n steps, by the same sums.
template <bool kScaled, bool kWrites = true>
PRT_VECTOR_INLINE double glide(double* out, double g, double step, Index n, double a, double b)
{
    Index i = 0;
    while (i < n) {
        double r = 0;
        const Index k = std::min(gridSteps(g, step, r), n - i);
        if (k < kShortest) {
            for (const Index end = std::min(n, i + kShortest); i < end; ++i) {
                if constexpr (kWrites)
                    out[i] = kScaled ? (g * a) * b : g;
                g += step;
            }
            continue;
        }
        if constexpr (kWrites)
            gridRun<kScaled>(out + i, g, r, k, a, b);
        g = g + double(k) * r;
        i += k;
    }
    return g;
}

} // namespace

Index gridSteps(double g, double step, double& r)
{
    r = 0;
    const double m = std::fabs(g);
    if (!(m >= 0x1p-1000 && m < 0x1p1000) || !std::isfinite(step))
        return 0;
    // The binade [lo, 2 lo) of |g| from its exponent bits, and its grid's spacing u.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &m, sizeof bits);
    const std::uint64_t loBits = bits & (std::uint64_t(0x7ff) << 52);
    double lo = 0;
    std::memcpy(&lo, &loBits, sizeof lo);
    const double hi = 2 * lo, u = lo * 0x1p-52;
    if (!(std::fabs(step) < lo))
        return 0;
    const double t = g + step;
    if (!(std::fabs(t) >= lo && std::fabs(t) < hi) || (t < 0) != (g < 0))
        return 0;
    // Both on the grid, so exact; and so is step - r, at most half the spacing. At exactly half
    // the sum rounds to the even neighbour, which changes with each value.
    const double rounded = t - g;
    if (!(std::fabs(step - rounded) < 0.5 * u))
        return 0;
    r = rounded;
    // Magnitudes: |g| + j q. Every value up to the last stays a spacing inside the binade, so each
    // exact sum lies within the binade and rounds on its grid.
    const double q = g < 0 ? -r : r;
    if (q == 0)
        return kEndless;
    const double room = q > 0 ? (hi - u) - m : m - (lo + u); // exact: values of the grid
    if (!(room > 0))
        return 0;
    const double estimate = std::floor(room / std::fabs(q));
    Index k = estimate >= double(kEndless) ? kEndless : Index(estimate);
    // The quotient may have rounded up.
    const auto inside = [&](Index j) {
        const double v = m + double(j) * q;
        return v >= lo + u && v <= hi - u;
    };
    while (k > 0 && !inside(k))
        --k;
    return k;
}

PRT_VECTOR_CLONES
double glideInto(double* out, double g, double step, Index n)
{
    return glide<false>(out, g, step, n, 1.0, 1.0);
}

PRT_VECTOR_CLONES
double glideIntoScaled(double* out, double g, double step, Index n, double a, double b)
{
    return glide<true>(out, g, step, n, a, b);
}

double glideAfter(double g, double step, Index n) { return glide<false, false>(nullptr, g, step, n, 1.0, 1.0); }

} // namespace PRT::patch
