#include "dsp/CrossfadeRamp.h"

#include "dsp/GlideSteps.h"
#include "dsp/ScaledSums.h"
#include "dsp/Vectors.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

namespace {

// Sample i of both pairs: out = (1 - g) from + g to, times its scale if scaled.
template <bool kScaled>
PRT_VECTOR_INLINE void crossfadeSample(double g, Index i, const double* from1, const double* to1, double* out1,
                                       double scale1, const double* from2, const double* to2, double* out2,
                                       double scale2)
{
    double y1 = (1 - g) * from1[i] + g * to1[i];
    double y2 = (1 - g) * from2[i] + g * to2[i];
    if constexpr (kScaled) {
        y1 = y1 * scale1;
        y2 = y2 * scale2;
    }
    out1[i] = y1;
    out2[i] = y2;
}

// out = (1 - g) from + g to for both pairs with one g, four samples at once: the operations of
// the sample loop, so the same bits. Each four are read before they are written. Scaled: each
// pair's result times its scale after.
template <bool kScaled>
PRT_VECTOR_CLONES void crossfadeConstant(double g, const double* from1, const double* to1, double* out1, double scale1,
                                         const double* from2, const double* to2, double* out2, double scale2, Index n)
{
    using namespace vec;
    v4d keep, take, s1, s2;
    splat(keep, 1 - g);
    splat(take, g);
    splat(s1, scale1);
    splat(s2, scale2);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d a, b, c, d;
        load(a, from1 + i);
        load(b, to1 + i);
        load(c, from2 + i);
        load(d, to2 + i);
        v4d y1 = keep * a + take * b;
        v4d y2 = keep * c + take * d;
        if constexpr (kScaled) {
            y1 = y1 * s1;
            y2 = y2 * s2;
        }
        store(out1 + i, y1);
        store(out2 + i, y2);
    }
    for (; i < n; ++i)
        crossfadeSample<kScaled>(g, i, from1, to1, out1, scale1, from2, to2, out2, scale2);
}

// CrossfadeRamp::crossfade, scaled or not (see crossfadeConstant).
// out[i] = x for the n samples, in the widest stores the processor has.
PRT_VECTOR_CLONES void fillConstant(double* out, double x, Index n)
{
    for (Index i = 0; i < n; ++i)
        out[i] = x;
}

template <bool kScaled>
void crossfadeRun(CrossfadeRamp& ramp, double* gains, const PatcherBase& owner, const double* from1, const double* to1,
                  double* out1, double scale1, const double* from2, const double* to2, double* out2, double scale2,
                  Index n)
{
    if (ramp.pending() == 0) {
        // Nothing pending: every value of the block is `value`.
        crossfadeConstant<kScaled>(std::min(std::max(ramp.value, 0.0), 1.0), from1, to1, out1, scale1, from2, to2,
                                   out2, scale2, n);
        return;
    }
    ramp.fill(gains, n, double(owner.samplesProcessed));
    for (Index i = 0; i < n; ++i) {
        const double g = std::min(std::max(gains[i], 0.0), 1.0);
        crossfadeSample<kScaled>(g, i, from1, to1, out1, scale1, from2, to2, out2, scale2);
    }
}

} // namespace

void CrossfadeRamp::setTarget(double target, double position, double counter, double rate)
{
    double start = count > 0 ? segments[count - 1].target : value;
    for (std::size_t k = 0; k < count; ++k) {
        Segment& s = segments[k];
        if (s.end > position) {
            // Cut where the ramp stands at the event; what followed is dropped.
            s.target = s.target - (s.end - position) * s.increment;
            s.end = position;
            start = s.target;
            count = k + 1;
            break;
        }
    }
    if (count + 2 > kCapacity) {
        // A flood of targets within one block: jump to where the ramp stands at the event, at the
        // block's start, rather than lose the new target.
        value = start;
        count = 0;
    }
    const bool flat = count > 0 ? segments[count - 1].end < position : holdsUntilEvent && counter < position;
    if (flat)
        push({start, 0.0, position});
    double samples = rampTime * rate * 0.001;
    if (!(samples > 0))
        samples = 1;
    push({target, (target - start) / samples, position + samples});
}

void CrossfadeRamp::crossfade(double* gains, const PatcherBase& owner, const double* from1, const double* to1,
                              double* out1, const double* from2, const double* to2, double* out2, Index n)
{
    crossfadeRun<false>(*this, gains, owner, from1, to1, out1, 1.0, from2, to2, out2, 1.0, n);
}

void CrossfadeRamp::crossfadeScaled(double* gains, const PatcherBase& owner, const double* from1, const double* to1,
                                    double* out1, double scale1, const double* from2, const double* to2, double* out2,
                                    double scale2, Index n)
{
    crossfadeRun<true>(*this, gains, owner, from1, to1, out1, scale1, from2, to2, out2, scale2, n);
}

void CrossfadeRamp::fill(double* out, Index n, double counter)
{
    double g = value;
    Index i = 0;
    std::size_t done = 0;
    while (done < count && i < n) {
        const Segment& s = segments[done];
        double remaining = s.end - counter - double(i);
        if (remaining > 0 && i < n) {
            // The values while `remaining` counts down by one each sample and stays above 0.
            const double steps = std::ceil(remaining);
            const Index c = steps < double(n - i) ? Index(steps) : n - i;
            g = glideInto(out + i, g, s.increment, c);
            i += c;
            remaining -= double(c);
        }
        if (remaining <= 0) {
            g = s.target;
            ++done;
        }
    }
    fillConstant(out + i, g, n - i);
    value = g;
    if (done > 0) {
        for (std::size_t k = done; k < count; ++k)
            segments[k - done] = segments[k];
        count -= done;
    }
}

void CrossfadeRamp::fillPair(CrossfadeRamp& a, double* outA, CrossfadeRamp& b, double* outB, Index n, double counter)
{
    if (!a.glidesThrough(n, counter) || !b.glidesThrough(n, counter)) {
        a.fill(outA, n, counter);
        b.fill(outB, n, counter);
        return;
    }
    // As fill: each value, then the step; neither segment ends within the block.
    a.value = glideInto(outA, a.value, a.segments[0].increment, n);
    b.value = glideInto(outB, b.value, b.segments[0].increment, n);
}

void CrossfadeRamp::fillPairScaled(CrossfadeRamp& a, double* outA, CrossfadeRamp& b, double* outB, Index n,
                                   double counter, double g, double h)
{
    if (a.count == 0 && b.count == 0) {
        // Both at rest: every value of the block is the same product.
        fillConstant(outA, (a.value * g) * h, n);
        fillConstant(outB, (b.value * g) * h, n);
        return;
    }
    if (!a.glidesThrough(n, counter) || !b.glidesThrough(n, counter)) {
        fillPair(a, outA, b, outB, n, counter);
        scaleTwice(outA, g, h, n);
        scaleTwice(outB, g, h, n);
        return;
    }
    a.value = glideIntoScaled(outA, a.value, a.segments[0].increment, n, g, h);
    b.value = glideIntoScaled(outB, b.value, b.segments[0].increment, n, g, h);
}

bool CrossfadeRamp::skipPair(CrossfadeRamp& a, CrossfadeRamp& b, Index n, double counter)
{
    const auto passes = [&](const CrossfadeRamp& r) { return r.count == 0 || r.glidesThrough(n, counter); };
    if (!passes(a) || !passes(b))
        return false;
    for (CrossfadeRamp* r : {&a, &b})
        if (r->count > 0)
            r->value = glideAfter(r->value, r->segments[0].increment, n);
    return true;
}

} // namespace PRT::patch
