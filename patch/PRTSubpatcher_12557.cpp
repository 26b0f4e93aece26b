#include "PRTSubpatcher_12557.h"

#include <cstdio>

namespace PRT::patch {

// --- "LIM-2" --------------------------------------------------------------------------------

void LookaheadLimiter::initialize()
{
    resetTimes();
    gen_01_delay_1.line.declare("gen_01_delay_1_bufferobj", 0);
    gen_02_delay_1.line.declare("gen_02_delay_1_bufferobj", 1);
    PatcherBase::initialize();
}

DataRef* LookaheadLimiter::getDataRef(DataRefIndex index)
{
    return index == 0 ? &gen_01_delay_1.line.bufferobj : index == 1 ? &gen_02_delay_1.line.bufferobj : nullptr;
}

void LookaheadLimiter::allocateDataRefs()
{
    gen_01_delay_1.line.allocateAndAnnounce(*this, 0);
    gen_02_delay_1.line.allocateAndAnnounce(*this, 1);
}

// --- "p_obj-24" -----------------------------------------------------------------------------

void CrossfeedCore::initialize()
{
    delaytilde_27.declare("delaytilde_27_del_bufferobj", 0);
    delaytilde_28.declare("delaytilde_28_del_bufferobj", 1);
    StartupNode::initialize();
}

DataRef* CrossfeedCore::getDataRef(DataRefIndex index)
{
    return index == 0 ? &delaytilde_27.bufferobj : index == 1 ? &delaytilde_28.bufferobj : nullptr;
}

void CrossfeedCore::allocateDataRefs()
{
    delaytilde_27.allocateAndAnnounce(*this, 0);
    delaytilde_28.allocateAndAnnounce(*this, 1);
}

// --- "POST" ---------------------------------------------------------------------------------

PRTSubpatcher_12557::~PRTSubpatcher_12557() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12557::initialize()
{
    resetTimes();
    volumeGains = {1.0, 1.0, 1.0};
    musicMuted = movieMuted = 1;
    limiterSwitch = 1;
    initializeChild(ext, 0);
    initializeChild(lim2, 0);
    initializeChild(p_obj_9, 0);
    p_obj_24.setEngineAndPatcher(getEngine(), &p_obj_9);
    p_obj_24.initialize();
    PatcherBase::initialize();
}

void PRTSubpatcher_12557::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    // Settings lists are copied on the audio thread: their room is made here.
    for (list* l : {&lastEqBandList, &lastTrim, &lastLimiterSettings, &lastExtSettings, &lastCrossfeedSettings})
        reserveList(*l, 16);
    ext.prepareToProcess(rate, maxFrames, force);
    lim2.prepareToProcess(rate, maxFrames, force);
    p_obj_9.prepareToProcess(rate, maxFrames, force);
    p_obj_24.prepareToProcess(rate, maxFrames, force);
}

void PRTSubpatcher_12557::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                                  Index numOutputs, Index frames)
{
    beginProcess(frames);
    for (Index c = 0; c < 2; ++c) {
        const SampleValue* in = inputOrZero(inputs, numInputs, c);
        SampleValue* out = outputOrScratch(outputs, numOutputs, c);
        if (out != in)
            std::copy_n(in, frames, out);
    }
    std::fill_n(outputOrScratch(outputs, numOutputs, 2), frames, 0.0);
    endProcess();
}

void PRTSubpatcher_12557::p_161_target_EQ_list_set(const list& bandList)
{
    lastEqBandList = bandList;
    ext.receiveEqBandList(patcherTime, bandList);
}
void PRTSubpatcher_12557::eventoutlet_82_in1_list_set(const list& trim) { lastTrim = trim; }
void PRTSubpatcher_12557::eventoutlet_83_in1_list_set(const list& limiterSettings)
{
    lastLimiterSettings = limiterSettings;
}
void PRTSubpatcher_12557::eventoutlet_87_in1_list_set(const list& extSettings)
{
    lastExtSettings = extSettings;
    ext.updateTime(patcherTime);
    ext.eventoutlet_87_in1_list_set(extSettings);
}
void PRTSubpatcher_12557::eventoutlet_81_in1_list_set(const list& crossfeedSettings)
{
    lastCrossfeedSettings = crossfeedSettings;
}

} // namespace PRT::patch
