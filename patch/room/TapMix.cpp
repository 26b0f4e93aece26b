#include "room/TapMix.h"

#include "dsp/Vectors.h"

namespace PRT::patch {

namespace {
// The two fixed mixes; the sums are work signals of their own, so the loop runs over arrays that
// cannot overlap.
PRT_VECTOR_CLONES
void mixTaps(const SampleValue* const* t, SampleValue* __restrict sum0, SampleValue* __restrict sum1, Index n)
{
    const SampleValue* __restrict t0 = t[0];
    const SampleValue* __restrict t1 = t[1];
    const SampleValue* __restrict t2 = t[2];
    const SampleValue* __restrict t3 = t[3];
    const SampleValue* __restrict t4 = t[4];
    const SampleValue* __restrict t5 = t[5];
    const SampleValue* __restrict t6 = t[6];
    const SampleValue* __restrict t7 = t[7];
    for (Index i = 0; i < n; ++i) {
        sum1[i] = ((t0[i] + t3[i]) + (-0.5 * t1[i])) + t5[i] + t6[i];
        sum0[i] = (((-0.3 * t0[i]) + t1[i]) + t2[i]) + t4[i] + t7[i];
    }
}
} // namespace

TapMix::TapMix()
    : p_obj_29(1, 4, "CONTOUR/early/p_obj-28/p_obj-29/loadbang_obj-3"), p_obj_4({12, 6, 0.12, {-12, 0, -3, -6}})
{
}

TapMix::~TapMix()
{
    freeSignal(_sum0);
    freeSignal(_sum1);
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
    prepareBase(rate, maxFrames, force, _sum0, _sum1);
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
    processPair(filters[1], _sum1, outputOrScratch(outputs, numOutputs, 1), filters[0], _sum0,
                outputOrScratch(outputs, numOutputs, 0), n);
    finish(n);
}

void TapMix::mix(const SampleValue* const* inputs, Index numInputs, Index n)
{
    beginProcess(n);
    const SampleValue* t[8];
    for (Index k = 0; k < 8; ++k)
        t[k] = inputOrZero(inputs, numInputs, k);
    mixTaps(t, _sum0, _sum1, n);
}

void TapMix::filterLanes(SampleValue* const* outputs, Index numOutputs, Biquad** f, const double** in, double** out)
{
    f[0] = &filters[1];
    in[0] = _sum1;
    out[0] = outputOrScratch(outputs, numOutputs, 1);
    f[1] = &filters[0];
    in[1] = _sum0;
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
