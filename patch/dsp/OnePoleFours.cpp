/*
 * Runs one-pole low-passes over a block in groups of four samples, then the leftover samples one
 * at a time, for one filter or for two in one loop. Each pass copies a filter's coefficients and
 * memory into a local OnePoleFours through begin(), advances that copy, and hands the memory back
 * through end(). The passes that add dry signals share one template over an input source, which
 * either loads an array or reads a delay ring while writing new samples into it. A ring source
 * must be asked for its samples in rising order, since later reads depend on earlier writes.
 */
#include "dsp/OnePoleFours.h"

#include "dsp/RingReads.h"
#include "dsp/StretchRead.h"

#include <algorithm>

namespace PRT::patch {

PRT_VECTOR_CLONES
void processOnePoleFours(OnePole& f, const double* in, double* out, Index n, double rate)
{
    // An empty block returns before begin(), so a pending recompute of the coefficients stays
    // pending.
    if (n == 0)
        return;
    OnePoleFours run(f.begin(rate));
    Index i = 0;
    // For n = 10 the groups start at 0 and 4, and samples 8 and 9 are left to the loop below.
    for (; i + 4 <= n; i += 4) {
        vec::v4d x, y;
        vec::load(x, in + i);
        run.step(x, y);
        vec::store(out + i, y);
    }
    // step() leaves the memory in every lane, so stepOne() can carry on from lane 0.
    for (; i < n; ++i)
        out[i] = run.stepOne(in[i]);
    f.end(run.run());
}

// f and g must be different objects: both memories are taken before the loop, so with one filter
// the second end() would overwrite the first.
PRT_VECTOR_CLONES
void processOnePoleFoursPair(OnePole& f, const double* inF, double* outF, OnePole& g, const double* inG,
                             double* outG, Index n, double rate)
{
    if (n == 0)
        return;
    OnePoleFours rf(f.begin(rate));
    OnePoleFours rg(g.begin(rate));
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::v4d xf, xg, yf, yg;
        vec::load(xf, inF + i);
        vec::load(xg, inG + i);
        rf.stepBeside(xf, yf);
        rg.stepBeside(xg, yg);
        vec::store(outF + i, yf);
        vec::store(outG + i, yg);
    }
    for (; i < n; ++i) {
        const double yf = rf.stepOne(inF[i]);
        const double yg = rg.stepOne(inG[i]);
        outF[i] = yf;
        outG[i] = yg;
    }
    f.end(rf.run());
    g.end(rg.run());
}

namespace {

// A filter's input from an array.
struct ArrayInput {
    const double* in;
    PRT_VECTOR_INLINE void four(Index i, vec::v4d& x) { vec::load(x, in + i); }
    PRT_VECTOR_INLINE double one(Index i) { return in[i]; }
};

// A filter's input read from a ring (see RingTap), the tap's input written behind the reads. The
// tap's members are copied in: the ring's stores could alias a tap in memory, which would then be
// loaded again after each of them.
class TapInput {
public:
    // n bounds the stretches, so that none runs past the block's last sample.
    PRT_VECTOR_INLINE TapInput(const RingTap& tap, Index n)
        : ring(tap.ring), in(tap.in), mask(tap.mask), position(tap.position), delay(tap.delay), n(n)
    {
        vec::splat(D, tap.delay);
    }
    PRT_VECTOR_INLINE void four(Index i, vec::v4d& x)
    {
        // `end` starts at 0, so the first group has to call renew(), which sets the pointers used
        // below.
        if (i + 4 <= end || renew(i)) {
            // Within a stretch, which also ends before the writes wrap.
            vec::v4d a, b, w;
            vec::load(a, at + i);
            vec::load(b, at + i + 1);
            x = a + f * (b - a);
            // Stored after both loads: with a delay of 5.25, lane 3 of a group at write position p
            // reads p - 3 and p - 2, behind the group's own writes at p to p + 3.
            vec::load(w, in + i);
            vec::store(writeAt + i, w);
            return;
        }
        // Here the stretch is shorter than the group, so indices are masked. `end` stays below i +
        // 4, which makes the next group try renew() again.
        rings::FourReads(position + std::int32_t(i), mask, D).read(ring, mask, x);
        // In a ring of 8 (mask 7) with q = 6, the four samples land at 6, 7, 0 and 1.
        const std::int32_t q = (position + std::int32_t(i)) & mask;
        for (std::int32_t k = 0; k < 4; ++k)
            ring[(q + k) & mask] = in[i + Index(k)];
    }
    PRT_VECTOR_INLINE double one(Index i)
    {
        // readOne() expects a write position already wrapped into the ring.
        const std::int32_t q = (position + std::int32_t(i)) & mask;
        const double x = rings::readOne(ring, mask, q, delay);
        ring[q] = in[i];
        return x;
    }

private:
    // The stretch from sample i on (see StretchRead), and whether the group from i lies within it
    // (else the group takes reads of its own).
    PRT_VECTOR_INLINE bool renew(Index i)
    {
        const std::int32_t q = (position + std::int32_t(i)) & mask;
        const StretchRead read(q, mask, delay);
        // Whichever comes first ends the stretch: the block, the writes' wrap or the read's own
        // limit. With mask 1023 and q = 1018, 6 samples remain before the wrap, so at most one
        // group fits; the next, at q = 1022, takes the masked path.
        end = i + std::min({n - i, Index(mask + 1 - q), read.length(mask)});
        double fraction;
        at = read.start(ring, mask, i, fraction);
        vec::splat(f, fraction);
        writeAt = ring + q - i;
        return i + 4 <= end;
    }

    double* const ring;
    const double* const in;
    const std::int32_t mask, position;
    const double delay;
    const Index n;
    vec::v4d D = {}, f = {};
    // Sample i of the stretch is interpolated between at[i] and at[i + 1].
    const double* at = nullptr;
    double* writeAt = nullptr; // the ring shifted so that sample i of the stretch writes at index i
    Index end = 0;
};

// processOnePoleFoursPairIntoSums over inputs from any source.
template <class Input>
PRT_VECTOR_INLINE void pairIntoSums(OnePole& f, Input& inF, const double* dryF, double gdF, double gwF, double* outF,
                                    OnePole& g, Input& inG, const double* dryG, double gdG, double gwG, double* outG,
                                    Index n, double rate)
{
    if (n == 0)
        return;
    OnePoleFours rf(f.begin(rate));
    OnePoleFours rg(g.begin(rate));
    vec::v4d vgdF, vgwF, vgdG, vgwG;
    vec::splat(vgdF, gdF);
    vec::splat(vgwF, gwF);
    vec::splat(vgdG, gdG);
    vec::splat(vgwG, gwG);
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        vec::v4d xf, xg, yf, yg, df, dg;
        // Ask each source once per group: for a ring, four() also writes the group's new samples.
        inF.four(i, xf);
        inG.four(i, xg);
        rf.stepBeside(xf, yf);
        rg.stepBeside(xg, yg);
        vec::load(df, dryF + i);
        vec::load(dg, dryG + i);
        vec::store(outF + i, df * vgdF + yf * vgwF);
        vec::store(outG + i, dg * vgdG + yg * vgwG);
    }
    for (; i < n; ++i) {
        const double yf = rf.stepOne(inF.one(i));
        const double yg = rg.stepOne(inG.one(i));
        outF[i] = dryF[i] * gdF + yf * gwF;
        outG[i] = dryG[i] * gdG + yg * gwG;
    }
    f.end(rf.run());
    g.end(rg.run());
}

} // namespace

PRT_VECTOR_CLONES
void processOnePoleFoursPairIntoSums(OnePole& f, const double* inF, const double* dryF, double gdF, double gwF,
                                     double* outF, OnePole& g, const double* inG, const double* dryG, double gdG,
                                     double gwG, double* outG, Index n, double rate)
{
    ArrayInput sourceF{inF}, sourceG{inG};
    pairIntoSums(f, sourceF, dryF, gdF, gwF, outF, g, sourceG, dryG, gdG, gwG, outG, n, rate);
}

PRT_VECTOR_CLONES
void processOnePoleFoursPairFromRingsIntoSums(OnePole& f, const RingTap& tapF, const double* dryF, double gdF,
                                              double gwF, double* outF, OnePole& g, const RingTap& tapG,
                                              const double* dryG, double gdG, double gwG, double* outG, Index n,
                                              double rate)
{
    // The taps' positions are not moved here; for the ring to continue, the next block's taps must
    // start n samples further on.
    TapInput sourceF(tapF, n), sourceG(tapG, n);
    pairIntoSums(f, sourceF, dryF, gdF, gwF, outF, g, sourceG, dryG, gdG, gwG, outG, n, rate);
}

} // namespace PRT::patch
