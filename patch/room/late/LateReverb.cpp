#include "room/late/LateReverb.h"

#include <cstdio>

namespace PRT::patch {

LateDelayBank::LateDelayBank(int firstLineNumber, double maximumMs, std::initializer_list<ClockIndex> startupTags)
    : StartupNode(startupTags), _maximumMs(maximumMs)
{
    for (Index k = 0; k < kNumLines; ++k)
        std::snprintf(_names[k], sizeof(_names[k]), "delaytilde_%02d_del_bufferobj", firstLineNumber + int(k));
}

void LateDelayBank::initialize()
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].declare(_names[k], DataRefIndex(k));
    StartupNode::initialize();
}

DataRef* LateDelayBank::getDataRef(DataRefIndex index)
{
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].bufferobj : nullptr;
}

void LateDelayBank::sizeLines()
{
    for (DelayLine& line : lines)
        line.sizeFor(sampleRate * _maximumMs * 0.001);
}

void LateDelayBank::allocateDataRefs()
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].allocateAndAnnounce(*this, DataRefIndex(k));
}

LateReverb::LateReverb()
    : p_obj_59(9, 35, {kLateStartupBang}), p_obj_32(17, 160, {}), p_obj_60({kLateStartupMessage}),
      p_obj_4_p_obj_29({kLateStartupBang}), p_obj_2({kLateStartupMessage}), p_obj_53({kLateStartupMessage}),
      p_obj_95_p_obj_35({kLateStartupBang}), p_obj_95_p_obj_36({kLateStartupBang}), p_obj_95_p_obj_29({kLateStartupBang}),
      p_obj_95_p_obj_7({kLateStartupBang})
{
}

template <typename F>
void LateReverb::forEachNode(F&& f)
{
    PatcherBase* nodes[] = {&p_obj_59,          &p_obj_32,          &p_obj_60,          &p_obj_4,
                            &p_obj_4_p_obj_29,  &p_obj_2,           &p_obj_53,          &p_obj_95_p_obj_27,
                            &p_obj_95_p_obj_35, &p_obj_95_p_obj_36, &p_obj_95_p_obj_29, &p_obj_95_p_obj_7,
                            &p_obj_3};
    for (PatcherBase* node : nodes)
        f(*node);
}

void LateReverb::initialize()
{
    resetTimes();
    p_obj_4_number_obj_8 = p_obj_4_number_obj_10 = p_obj_3_number_obj_5 = NumberBox{};
    forEachNode([this](PatcherBase& node) { initializeChild(node, 0); });
    PatcherBase::initialize();
}

void LateReverb::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    forEachNode([&](PatcherBase& node) { node.prepareToProcess(rate, maxFrames, force); });
}

void LateReverb::startup()
{
    StartupNode* rows[] = {&p_obj_59,          &p_obj_60,          &p_obj_4_p_obj_29,  &p_obj_2,
                           &p_obj_53,          &p_obj_95_p_obj_27, &p_obj_95_p_obj_35, &p_obj_95_p_obj_36,
                           &p_obj_95_p_obj_29, &p_obj_95_p_obj_7};
    for (StartupNode* row : rows)
        row->startup();
}

void LateReverb::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                         Index frames)
{
    beginProcess(frames);
    writeSilence(outputs, numOutputs, 16, frames, dummyBuffer);
    for (PatcherBase* node : {static_cast<PatcherBase*>(&p_obj_59), static_cast<PatcherBase*>(&p_obj_32)})
        node->process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

} // namespace PRT::patch
