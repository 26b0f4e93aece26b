#include "output/CrossfeedPasses.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

using Pair = double __attribute__((vector_size(16)));

// One line over the block: `atten` x (w D samples back, read as the line's interpolation with a
// zero fraction); the first D samples reach back into the ring.
PRT_VECTOR_INLINE void runLine(const double* ring, std::int32_t mask, std::int32_t p, std::int32_t D, double atten,
                               const double* w, double* line, Index n)
{
    const Index head = std::min<Index>(n, Index(D));
    for (Index i = 0; i < head; ++i) {
        const auto k = std::int32_t(i);
        const double a = ring[(p + k - D) & mask];
        const double b = k + 1 >= D ? w[k + 1 - D] : ring[(p + k + 1 - D) & mask];
        line[i] = atten * (a + 0.0 * (b - a));
    }
    const double* const from = w - D;
    for (Index i = head; i < n; ++i)
        line[i] = atten * (from[i] + 0.0 * (from[i + 1] - from[i]));
}

} // namespace

PRT_VECTOR_CLONES
void runCrossfeedLines(const CrossfeedLines& k, const double* in1, const double* in2, const double* back,
                       double* w1, double* line1, double* w2, double* line2, Index n)
{
    const double feedback1 = k.feedback1, feedback2 = k.feedback2;
    for (Index i = 0; i < n; ++i)
        w1[i] = in1[i] + feedback1 * back[i];
    runLine(k.ring1, k.mask1, k.p1, k.D, k.atten1, w1, line1, n);
    for (Index i = 0; i < n; ++i)
        w2[i] = in2[i] + feedback2 * line1[i];
    runLine(k.ring2, k.mask2, k.p2, k.D, k.atten2, w2, line2, n);
}

void runCrossfeedSums(CrossfeedSums& s, const double* line1, const double* line2, const double* in1,
                      const double* in2, const double* add1, const double* add2, double* out1, double* out2, Index n)
{
    // Lane 0 path 1's low-pass (heard on output 2), lane 1 path 2's (heard on output 1).
    const Pair a = {s.a[0], s.a[1]}, b = {s.b[0], s.b[1]}, gain = {s.gain1, s.gain2};
    Pair m = {s.memory[0], s.memory[1]};
    for (Index i = 0; i < n; ++i) {
        m = Pair{line1[i], line2[i]} * a + m * b;
        Pair out = Pair{in2[i], in1[i]} + m * gain;
        if (add1)
            out = out + Pair{add2[i], add1[i]};
        out2[i] = out[0];
        out1[i] = out[1];
    }
    s.memory[0] = m[0];
    s.memory[1] = m[1];
}

} // namespace PRT::patch
