#include "dsp/FilterLanes.h"

#include "dsp/LaneSteps.h"

#include <cstring>

namespace PRT::patch {

namespace {

using namespace vec;

// G groups of four channels: samples are read four at a time per channel, turned into one vector
// per sample, run through the recursion and turned back.
template <int G, typename Lanes>
PRT_VECTOR_INLINE void runLanes(Lanes& lanes, const double* const* in, double* const* out, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[G][4];
        loadTransposed(s, in, i);
        stepFour(lanes, s);
        storeTransposed(s, out, i);
    }
    for (; i < n; ++i) {
        v4d s[G];
        gatherSample(s, in, i);
        stepOne(lanes, s);
        scatterSample(s, out, i);
    }
}

// runLanes where groups P .. G - 1 filter the sum of `in` and `added` (loadTransposedSummed).
template <int G, int P, typename Lanes>
PRT_VECTOR_INLINE void runSummedLanes(Lanes& lanes, const double* const* in, const double* const* added,
                                      double* const* out, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4) {
        v4d s[G][4];
        loadTransposedSummed<G, P>(s, in, added, i);
        stepFour(lanes, s);
        storeTransposed(s, out, i);
    }
    for (; i < n; ++i) {
        v4d s[G];
        gatherSampleSummed<G, P>(s, in, added, i);
        stepOne(lanes, s);
        scatterSample(s, out, i);
    }
}

// BiquadLanes<G> whose groups all have group 0's coefficients (as filters set alike have): the
// coefficients are held once, which leaves registers to the groups' state.
template <int G>
struct SharedBiquadLanes {
    BiquadLanes<G> all;

    PRT_VECTOR_INLINE void load(Biquad* const* f) { all.load(f); }
    PRT_VECTOR_INLINE void step(int g, v4d& v)
    {
        const v4d x = v;
        const v4d y = ((all.c0[0] * x + all.c1[0] * all.x1[g]) + all.c2[0] * all.x2[g]) -
                      (all.d1[0] * all.y1[g] + all.d2[0] * all.y2[g]);
        all.x2[g] = all.x1[g];
        all.x1[g] = x;
        all.y2[g] = all.y1[g];
        all.y1[g] = y;
        v = y;
    }
    PRT_VECTOR_INLINE void save(Biquad* const* f) const { all.save(f); }
};

template <int G, typename Lanes = BiquadLanes<G>>
PRT_VECTOR_INLINE void biquadLanes(Biquad* const* f, const double* const* in, double* const* out, Index n)
{
    Lanes lanes;
    lanes.load(f);
    runLanes<G>(lanes, in, out, n);
    lanes.save(f);
}

template <int G, int P, typename Lanes = BiquadLanes<G>>
PRT_VECTOR_INLINE void summedBiquadLanes(Biquad* const* f, const double* const* in, const double* const* added,
                                         double* const* out, Index n)
{
    Lanes lanes;
    lanes.load(f);
    runSummedLanes<G, P>(lanes, in, added, out, n);
    lanes.save(f);
}

PRT_VECTOR_CLONES
void summed8Shared(Biquad* const* f, const double* const* in, const double* const* added, double* const* out, Index n)
{
    summedBiquadLanes<2, 0, SharedBiquadLanes<2>>(f, in, added, out, n);
}

PRT_VECTOR_CLONES
void summed8(Biquad* const* f, const double* const* in, const double* const* added, double* const* out, Index n)
{
    summedBiquadLanes<2, 0>(f, in, added, out, n);
}

PRT_VECTOR_CLONES
void summed16(Biquad* const* f, const double* const* in, const double* const* added, double* const* out, Index n)
{
    summedBiquadLanes<4, 2>(f, in, added, out, n);
}

#if PRT_WIDE_VECTORS
// The same four-wide lanes where AVX-512 gives them 32 registers instead of 16: far fewer of the
// recursions' coefficients and states go to memory and back every sample.
#define PRT_LANES_WIDE_TARGET __attribute__((target("avx512f,avx512vl")))

PRT_LANES_WIDE_TARGET
void summed16Wide(Biquad* const* f, const double* const* in, const double* const* added, double* const* out, Index n)
{
    summedBiquadLanes<4, 2>(f, in, added, out, n);
}

PRT_LANES_WIDE_TARGET
void biquad16Wide(Biquad* const* f, const double* const* in, double* const* out, Index n)
{
    biquadLanes<4>(f, in, out, n);
}

bool wideLanes() { return wideVectors() && __builtin_cpu_supports("avx512vl"); }
#endif

PRT_VECTOR_CLONES
void biquad8(Biquad* const* f, const double* const* in, double* const* out, Index n) { biquadLanes<2>(f, in, out, n); }

PRT_VECTOR_CLONES
void biquad16(Biquad* const* f, const double* const* in, double* const* out, Index n) { biquadLanes<4>(f, in, out, n); }

PRT_VECTOR_CLONES
void biquad16Shared(Biquad* const* f, const double* const* in, double* const* out, Index n)
{
    biquadLanes<4, SharedBiquadLanes<4>>(f, in, out, n);
}

// Filters k and k + 4 have bitwise the same coefficients for every k in [from, to - 4).
bool sameCoefficientGroups(Biquad* const* f, std::size_t from, std::size_t to)
{
    for (std::size_t k = from + 4; k < to; ++k) {
        const Biquad& a = *f[k - 4];
        const Biquad& b = *f[k];
        const double ca[5] = {a.a0, a.a1, a.a2, a.b1, a.b2}, cb[5] = {b.a0, b.a1, b.a2, b.b1, b.b2};
        if (std::memcmp(ca, cb, sizeof ca) != 0)
            return false;
    }
    return true;
}

PRT_VECTOR_CLONES
void onePole8(double* y, const double* a, const double* b, const double* const* in, double* const* out, Index n)
{
    OnePoleLanes<2> lanes;
    lanes.load(y, a, b);
    runLanes<2>(lanes, in, out, n);
    lanes.save(y);
}

} // namespace

void processBiquadLanes(Biquad* const* filters, const double* const* in, double* const* out, std::size_t count,
                        Index n)
{
    if (count == 16)
        biquad16(filters, in, out, n);
    else if (count == 8)
        biquad8(filters, in, out, n);
    else
        for (std::size_t k = 0; k < count; ++k)
            filters[k]->process(in[k], out[k], n);
}

void processBiquadLanesSummed(Biquad* const* filters, const double* const* in, const double* const* added,
                              std::size_t plain, double* const* out, std::size_t count, Index n, bool widest)
{
#if PRT_WIDE_VECTORS
    const bool wide = widest && wideLanes();
#else
    (void)widest;
#endif
    // Eight summed lanes, and the sixteen plain ones beside them, whose coefficients repeat every
    // four lanes hold them once (16 summed and plain lanes gain nothing from it).
    if (count == 8 && plain == 0 && sameCoefficientGroups(filters, 0, 8))
        summed8Shared(filters, in, added, out, n);
    else if (count == 8 && plain == 0)
        summed8(filters, in, added, out, n);
#if PRT_WIDE_VECTORS
    else if (count == 16 && plain == 8 && wide)
        summed16Wide(filters, in, added, out, n);
    else if (count == 24 && plain == 16 && wide) {
        biquad16Wide(filters, in, out, n);
        summed8(filters + 16, in + 16, added, out + 16, n);
    }
#endif
    else if (count == 16 && plain == 8)
        summed16(filters, in, added, out, n);
    else if (count == 24 && plain == 16) {
        // 24 lanes in one pass spill more than two passes cost.
        if (sameCoefficientGroups(filters, 0, 16))
            biquad16Shared(filters, in, out, n);
        else
            biquad16(filters, in, out, n);
        if (sameCoefficientGroups(filters, 16, 24))
            summed8Shared(filters + 16, in + 16, added, out + 16, n);
        else
            summed8(filters + 16, in + 16, added, out + 16, n);
    }
    else
        for (std::size_t k = 0; k < count; ++k) {
            if (k < plain)
                filters[k]->process(in[k], out[k], n);
            else
                filters[k]->processSum(in[k], added[k - plain], out[k], n);
        }
}

void processOnePoleLanes(double* y, const double* a, const double* b, const double* const* in, double* const* out,
                         Index n)
{
    onePole8(y, a, b, in, out, n);
}

} // namespace PRT::patch
