#include "room/TapMix.h"

namespace PRT::patch {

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
    beginProcess(n);
    const SampleValue* t[8];
    for (Index k = 0; k < 8; ++k)
        t[k] = inputOrZero(inputs, numInputs, k);
    for (Index i = 0; i < n; ++i) {
        _sum1[i] = ((t[0][i] + t[3][i]) + (-0.5 * t[1][i])) + t[5][i] + t[6][i];
        _sum0[i] = (((-0.3 * t[0][i]) + t[1][i]) + t[2][i]) + t[4][i] + t[7][i];
    }
    filters[1].process(_sum1, outputOrScratch(outputs, numOutputs, 1), n);
    filters[0].process(_sum0, outputOrScratch(outputs, numOutputs, 0), n);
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
