#include "dsp/FilterLanes.h"

#include "dsp/LaneSteps.h"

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

template <int G>
PRT_VECTOR_INLINE void biquadLanes(Biquad* const* f, const double* const* in, double* const* out, Index n)
{
    BiquadLanes<G> lanes;
    lanes.load(f);
    runLanes<G>(lanes, in, out, n);
    lanes.save(f);
}

PRT_VECTOR_CLONES
void biquad8(Biquad* const* f, const double* const* in, double* const* out, Index n) { biquadLanes<2>(f, in, out, n); }

PRT_VECTOR_CLONES
void biquad16(Biquad* const* f, const double* const* in, double* const* out, Index n) { biquadLanes<4>(f, in, out, n); }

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

void processOnePoleLanes(double* y, const double* a, const double* b, const double* const* in, double* const* out,
                         Index n)
{
    onePole8(y, a, b, in, out, n);
}

} // namespace PRT::patch
