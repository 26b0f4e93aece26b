#include "room/TapMix.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

using namespace vec;

// The two fixed mixes of taps t0..t7 at one sample (V = double) or four (V = v4d).
template <typename V>
PRT_VECTOR_INLINE void mixAt(const V* t, V& sum0, V& sum1)
{
    sum1 = ((t[0] + t[3]) + (-0.5 * t[1])) + t[5] + t[6];
    sum0 = (((-0.3 * t[0]) + t[1]) + t[2]) + t[4] + t[7];
}

// Sample i of both mixes (V samples from i on) from the taps x, and with Send each tap added
// into its send (into 0 with Start). The sums and sends are signals of their own, never a tap.
template <typename V, bool Send, bool Start>
PRT_VECTOR_INLINE void mixStep(const V* x, SampleValue* sum0, SampleValue* sum1, SampleValue* const* sends, Index i)
{
    V m0, m1;
    mixAt(x, m0, m1);
    store(sum0 + i, m0);
    store(sum1 + i, m1);
    if constexpr (Send) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            V s{}; // a sum from 0: an added -0 gives +0
            if constexpr (!Start)
                load(s, sends[k] + i);
            s += x[k];
            store(sends[k] + i, s);
        }
    }
}

// Sends may share one scratch buffer, so every tap is loaded before anything is written.
template <typename V, bool Send, bool Start>
PRT_VECTOR_INLINE void mixSignalsStep(const SampleValue* const* t, SampleValue* sum0, SampleValue* sum1,
                                      SampleValue* const* sends, Index i)
{
    V x[8];
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k)
        load(x[k], t[k] + i);
    mixStep<V, Send, Start>(x, sum0, sum1, sends, i);
}

template <bool Send, bool Start>
PRT_VECTOR_INLINE void mixRun(const SampleValue* const* t, SampleValue* sum0, SampleValue* sum1,
                              SampleValue* const* sends, Index n)
{
    Index i = 0;
    for (; i + 4 <= n; i += 4)
        mixSignalsStep<v4d, Send, Start>(t, sum0, sum1, sends, i);
    for (; i < n; ++i)
        mixSignalsStep<double, Send, Start>(t, sum0, sum1, sends, i);
}

PRT_VECTOR_CLONES
void mixTaps(const SampleValue* const* t, SampleValue* sum0, SampleValue* sum1, SampleValue* const* sends, bool start,
             Index n)
{
    if (!sends)
        mixRun<false, false>(t, sum0, sum1, sends, n);
    else if (start)
        mixRun<true, true>(t, sum0, sum1, sends, n);
    else
        mixRun<true, false>(t, sum0, sum1, sends, n);
}

// Taps k at samples j.. (V of them) read from line memory: a[k] + j and the sample after it,
// interpolated and then scaled as the line's own read does.
template <typename V>
PRT_VECTOR_INLINE void readTaps(const double* const* a, const double* frac, const double* gain, Index j, V* x)
{
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        V y0, y1, f, g;
        load(y0, a[k] + j);
        load(y1, a[k] + j + 1);
        splat(f, frac[k]);
        splat(g, gain[k]);
        x[k] = (y0 + f * (y1 - y0)) * g;
    }
}

// Samples [i, end) of the mixes and sends from taps in line memory. Between the places where some
// tap's pair of samples wraps around the buffer, every tap reads consecutive samples; the sample
// where one wraps is read on its own.
template <bool Start>
PRT_VECTOR_INLINE void mixLineRun(const TapMix::LineTaps& taps, SampleValue* sum0, SampleValue* sum1,
                                  SampleValue* const* sends, Index i, Index end)
{
    const double* samples = taps.samples;
    const std::uint64_t mask = taps.mask;
    std::uint64_t p[8];
    for (int k = 0; k < 8; ++k)
        p[k] = taps.start[k];
    while (i < end) {
        Index len = end - i;
        for (int k = 0; k < 8; ++k)
            len = std::min(len, Index(mask - p[k]));
        if (len == 0) {
            double x[8];
            for (int k = 0; k < 8; ++k) {
                const double a = samples[p[k]], b = samples[(p[k] + 1) & mask];
                const double y = a + taps.frac[k] * (b - a);
                x[k] = y * taps.gain[k];
                p[k] = (p[k] + 1) & mask;
            }
            mixStep<double, true, Start>(x, sum0, sum1, sends, i);
            ++i;
            continue;
        }
        const double* a[8];
        for (int k = 0; k < 8; ++k)
            a[k] = samples + p[k];
        Index j = 0;
        for (; j + 4 <= len; j += 4) {
            v4d x[8];
            readTaps(a, taps.frac, taps.gain, j, x);
            mixStep<v4d, true, Start>(x, sum0, sum1, sends, i + j);
        }
        for (; j < len; ++j) {
            double x[8];
            readTaps(a, taps.frac, taps.gain, j, x);
            mixStep<double, true, Start>(x, sum0, sum1, sends, i + j);
        }
        for (int k = 0; k < 8; ++k)
            p[k] += std::uint64_t(len);
        i += len;
    }
}

PRT_VECTOR_CLONES
void mixLine(const TapMix::LineTaps& taps, SampleValue* sum0, SampleValue* sum1, SampleValue* const* sends,
             bool start, Index i, Index end)
{
    if (start)
        mixLineRun<true>(taps, sum0, sum1, sends, i, end);
    else
        mixLineRun<false>(taps, sum0, sum1, sends, i, end);
}
} // namespace

TapMix::TapMix()
    : p_obj_29(1, 4, "CONTOUR/early/p_obj-28/p_obj-29/loadbang_obj-3"), p_obj_4({12, 6, 0.12, {-12, 0, -3, -6}})
{
}

TapMix::~TapMix()
{
    for (SampleValue*& sum : _sums)
        freeSignal(sum);
}

void TapMix::initialize()
{
    resetTimes();
    for (Biquad& f : filters)
        f = Biquad{};
    initializeChild(p_obj_29, 0);
    initializeChild(p_obj_4, 0);
    p_obj_29.serve(filters.data(), filters.size());
    p_obj_4.feeds(p_obj_29);
    PatcherBase::initialize();
}

void TapMix::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force, _sums[0], _sums[1]);
    for (Biquad& f : filters)
        if (changed || force || !f.isSetUp)
            f.clearState();
    p_obj_29.prepareToProcess(rate, maxFrames, force);
    p_obj_4.prepareToProcess(rate, maxFrames, force);
}

void TapMix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                     Index numOutputs, Index n)
{
    mix(inputs, numInputs, n);
    processPair(filters[1], _sums[1], outputOrScratch(outputs, numOutputs, 1), filters[0], _sums[0],
                outputOrScratch(outputs, numOutputs, 0), n);
    finish(n);
}

void TapMix::mix(const SampleValue* const* inputs, Index numInputs, Index n)
{
    beginProcess(n);
    const SampleValue* t[8];
    for (Index k = 0; k < 8; ++k)
        t[k] = inputOrZero(inputs, numInputs, k);
    mixTaps(t, _sums[0], _sums[1], nullptr, false, n);
}

void TapMix::mixAndSend(const SampleValue* const* taps, SampleValue* const* sends, bool startSends, Index n)
{
    beginProcess(n);
    mixTaps(taps, _sums[0], _sums[1], sends, startSends, n);
}

void TapMix::mixLineAndSend(const LineTaps& taps, SampleValue* const* sends, bool startSends, Index from, Index count)
{
    mixLine(taps, _sums[0], _sums[1], sends, startSends, from, from + count);
}

void TapMix::filterLanes(SampleValue* const* outputs, Index numOutputs, Biquad** f, const double** in, double** out)
{
    f[0] = &filters[1];
    in[0] = _sums[1];
    out[0] = outputOrScratch(outputs, numOutputs, 1);
    f[1] = &filters[0];
    in[1] = _sums[0];
    out[1] = outputOrScratch(outputs, numOutputs, 0);
}

void TapMix::finish(Index n)
{
    p_obj_29.process(nullptr, 0, nullptr, 0, n);
    p_obj_4.process(nullptr, 0, nullptr, 0, n);
    endProcess();
}

void TapMix::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    p_obj_29.processBangMessage(tag, objectId, time);
}

} // namespace PRT::patch
