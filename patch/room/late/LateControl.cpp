/*
 * Wires the settings map to the objects that turn its results into filter coefficients and delay
 * times, and passes preparation, blocks and messages on to these children. Number and list
 * messages enter through p_obj_27, whose results travel on by the direct connections made in
 * initialize. The audio banks are attached separately by connect, and until then p_obj_35 and
 * p_obj_36 compute but have no bank to write to.
 */
#include "room/late/LateControl.h"

#include "PRT_PatcherState.h"

namespace PRT::patch {

LateControl::LateControl()
    : p_obj_29(4, 4, "CONTOUR/late/p_obj-95/p_obj-29/loadbang_obj-3"),
      p_obj_7(4, 4, "CONTOUR/late/p_obj-95/p_obj-7/loadbang_obj-3")
{
}

void LateControl::initialize()
{
    initializeChild(p_obj_27, 0);
    initializeChild(p_obj_35, 0);
    initializeChild(p_obj_36, 0);
    initializeChild(p_obj_29, 0);
    initializeChild(p_obj_7, 0);
    initializeChild(p_obj_4, 0);
    p_obj_27.connect(p_obj_29, p_obj_7, p_obj_36, p_obj_35);
    ControlPatcher::initialize();
}

// The children keep pointers to these banks, so the banks must outlive this object. p_obj_7 is
// given no filters. The loop bank comes before the direct bank in the call for p_obj_36, the
// reverse of the parameter order here, and swapping two of the same type would still compile.
void LateControl::connect(BiquadBank& directFilter, BiquadBank& loopFilter, DelayBank& directDelays,
                          DelayBank& loopDelays)
{
    p_obj_29.serve(directFilter.filters.data(), directFilter.filters.size());
    p_obj_35.serves(loopFilter);
    p_obj_36.connect(p_obj_35, loopDelays, directDelays, p_obj_4);
}

// p_obj_35 and p_obj_36 just schedule a bang here. They take the sample rate when it fires.
void LateControl::startup()
{
    p_obj_27.startup();
    p_obj_35.startup();
    p_obj_36.startup();
    p_obj_29.startup();
    p_obj_7.startup();
}

void LateControl::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    PatcherBase* children[] = {&p_obj_27, &p_obj_35, &p_obj_36, &p_obj_29, &p_obj_7, &p_obj_4};
    for (PatcherBase* child : children)
        child->prepareToProcess(rate, maxFrames, force);
}

void LateControl::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    PatcherBase* children[] = {&p_obj_27, &p_obj_35, &p_obj_36, &p_obj_29, &p_obj_7, &p_obj_4};
    // The children make no sound, so they get no buffers and the call serves to keep their clocks
    // in step with the block.
    for (PatcherBase* child : children)
        child->process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

void LateControl::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    p_obj_27.processNumMessage(tag, objectId, time, value);
}

void LateControl::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    p_obj_27.processListMessage(tag, objectId, time, values);
}

void LateControl::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    PatcherBase* children[] = {&p_obj_27, &p_obj_35, &p_obj_36, &p_obj_29, &p_obj_7, &p_obj_4};
    // Each child is offered the bang. p_obj_35 and p_obj_36, for instance, compare the object id
    // with their own load-bang path and otherwise do no more than take the time.
    for (PatcherBase* child : children)
        child->processBangMessage(tag, objectId, time);
}

ConstCharPointer LateControl::resolveTag(MessageTag tag) const
{
    const PatcherBase* children[] = {&p_obj_27, &p_obj_35, &p_obj_36, &p_obj_29, &p_obj_7, &p_obj_4};
    // The first child that knows the tag answers. Children that share a tag such as "startupbang"
    // return the same text, so their order does not matter for it.
    for (const PatcherBase* child : children)
        if (ConstCharPointer name = child->resolveTag(tag))
            return name;
    return nullptr;
}

void LateControl::getPreset(PatcherStateInterface& state)
{
    PatcherStateInterface& children = state.getSubState("__sps");
    for (const char* key : {"p_obj-27", "p_obj-35", "p_obj-36", "p_obj-29", "p_obj-7", "p_obj-4"})
        children.getSubState(key);
}

} // namespace PRT::patch
