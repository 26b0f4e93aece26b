#include "room/SendFilter.h"

#include "dsp/FilterLanes.h"

#include "PRT_PatcherState.h"

namespace PRT::patch {

SendFilter::SendFilter()
    : p_obj_3(1, 8, "CONTOUR/p_obj-7/p_obj-3/loadbang_obj-3"), p_obj_12({12, 6, 0.09, {-12, 0, -3, -6}})
{
}

void SendFilter::initialize()
{
    resetTimes();
    for (Biquad& f : filters)
        f = Biquad{};
    initializeChild(p_obj_3, 0);
    initializeChild(p_obj_12, 0);
    p_obj_3.serve(filters.data(), filters.size());
    p_obj_12.feeds(p_obj_3);
    PatcherBase::initialize();
}

void SendFilter::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    for (Biquad& f : filters)
        if (changed || force || !f.isSetUp)
            f.clearState();
    p_obj_3.prepareToProcess(rate, maxFrames, force);
    p_obj_12.prepareToProcess(rate, maxFrames, force);
}

void SendFilter::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index n)
{
    beginProcess(n);
    const double* in[8];
    double* out[8];
    for (Index k = 0; k < 8; ++k) {
        in[k] = inputOrZero(inputs, numInputs, k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    processFilterBank(filters.data(), in, out, 8, n);
    p_obj_3.process(nullptr, 0, nullptr, 0, n);
    p_obj_12.process(nullptr, 0, nullptr, 0, n);
    endProcess();
}

void SendFilter::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    p_obj_3.processBangMessage(tag, objectId, time);
}

void SendFilter::getPreset(PatcherStateInterface& state)
{
    PatcherStateInterface& children = state.getSubState("__sps");
    children.getSubState("p_obj-3");
    children.getSubState("p_obj-12");
}

void SendFilter::receiveSettings(const list& pair)
{
    p_obj_12.updateTime(patcherTime);
    p_obj_12.receivePair(pair);
}

} // namespace PRT::patch
