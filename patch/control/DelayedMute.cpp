/*
 * Turns applied values into mute writes: zero travels through the engine's clock with a token, any
 * other value writes at once, and the clock handler ignores tokens that a later apply or set has
 * outdated.
 */
#include "control/DelayedMute.h"

namespace PRT::patch {

DelayedMute::~DelayedMute() = default;

void DelayedMute::initialize()
{
    _pending.reset();
    ControlPatcher::initialize();
}

void DelayedMute::apply(double value)
{
    // Taken before the branch, so a nonzero value also voids a mute still waiting.
    const double token = _pending.next();
    if (value != kCompareValue) {
        write(0);
        return;
    }
    if (EngineInterface* engine = getEngine())
        engine->scheduleClockEventWithValue(static_cast<PatcherEventTarget*>(this), kMuteClock,
                                            patcherTime + muteDelay, token);
}

void DelayedMute::set(std::uint64_t muted)
{
    _pending.next();
    write(muted);
}

void DelayedMute::processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value)
{
    updateTime(time);
    if (index == kMuteClock && hasValue && _pending.isLatest(value))
        write(1);
}

} // namespace PRT::patch
