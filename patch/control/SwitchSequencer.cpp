#include "control/SwitchSequencer.h"

#include <cmath>

namespace PRT::patch {

SwitchSequencer::~SwitchSequencer() { reportPatcherDestroyed(kName); }

void SwitchSequencer::initialize()
{
    applyDelay = endDelay = kInitialDelay;
    ControlPatcher::initialize();
}

void SwitchSequencer::start(double durationMs, double value)
{
    applyDelay = durationMs;
    endDelay = durationMs;
    if (EngineInterface* engine = getEngine())
        engine->scheduleClockEventWithValue(static_cast<PatcherEventTarget*>(this), kApplyClock,
                                            patcherTime + applyDelay, std::trunc(value));
}

void SwitchSequencer::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue value)
{
    updateTime(time);
    if (index == kApplyClock) {
        if (EngineInterface* engine = getEngine())
            engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), kEndClock, patcherTime + endDelay);
        if (steps)
            steps->sequenceApply(*this, value);
    } else if (index == kEndClock) {
        if (steps)
            steps->sequenceEnd(*this);
    }
}

ConstCharPointer SwitchSequencer::resolveTag(MessageTag tag) const
{
    if (tag == StringHasher::hash32("bangin"))
        return "bangin";
    if (tag == StringHasher::hash32("bangout"))
        return "bangout";
    if (tag == StringHasher::hash32(_buttonTag))
        return _buttonTag;
    return nullptr;
}

} // namespace PRT::patch
