/*
 * Extends the biquad bank so that initialisation, preparation and each block also reach two
 * children: a settings pair enters p_obj_12, which feeds p_obj_3, which serves the bank's filters.
 */
#include "room/SendFilter.h"

#include "PRT_PatcherState.h"

namespace PRT::patch {

SendFilter::SendFilter()
    : p_obj_3(1, 8, "CONTOUR/p_obj-7/p_obj-3/loadbang_obj-3"), p_obj_12({12, 6, 0.09, {-12, 0, -3, -6}})
{
}

void SendFilter::initialize()
{
    BiquadBank::initialize();
    initializeChild(p_obj_3, 0);
    initializeChild(p_obj_12, 0);
    p_obj_3.serve(filters.data(), filters.size());
    p_obj_12.feeds(p_obj_3);
}

void SendFilter::prepareToProcess(double rate, Index maxFrames, bool force)
{
    BiquadBank::prepareToProcess(rate, maxFrames, force);
    p_obj_3.prepareToProcess(rate, maxFrames, force);
    p_obj_12.prepareToProcess(rate, maxFrames, force);
}

void SendFilter::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index n)
{
    BiquadBank::process(inputs, numInputs, outputs, numOutputs, n);
    p_obj_3.process(nullptr, 0, nullptr, 0, n);
    p_obj_12.process(nullptr, 0, nullptr, 0, n);
}

void SendFilter::endLaneBlock(Index n)
{
    // Matches process step for step, with passBlock in the place of the bank's own filtering, so a
    // change to the children's part of one belongs in the other too.
    passBlock(n);
    p_obj_3.process(nullptr, 0, nullptr, 0, n);
    p_obj_12.process(nullptr, 0, nullptr, 0, n);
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
    // The pair comes without a time, so the child first takes this patcher's current one.
    p_obj_12.updateTime(patcherTime);
    p_obj_12.receivePair(pair);
}

} // namespace PRT::patch
