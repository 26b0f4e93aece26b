#include "control/SwitchSequencer.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

SwitchSequencer::~SwitchSequencer() { reportPatcherDestroyed(kName); }

void SwitchSequencer::initialize()
{
    applyDelay = endDelay = kInitialDelay;
    ControlPatcher::initialize();
}

namespace {

// Far below a sample at 192 kHz, far above the rounding of the engine's summed block times.
constexpr double kBoundaryEpsilonMs = 1e-6;

} // namespace

double SwitchSequencer::applyTime(double blockStart) const
{
    const double fadeEnd = patcherTime + applyDelay;
    const double blockMs = maxBlockSize > 0 && sampleRate > 0 ? double(maxBlockSize) * 1000.0 / sampleRate : 0.0;
    if (!(blockMs > 0) || !std::isfinite(blockMs) || !std::isfinite(blockStart))
        return fadeEnd; // not prepared: the plain delay
    // The engine runs every event due within a block at that block's start, so an apply at the
    // fade's end would switch up to a block before the dip is over: it goes to the first block
    // boundary at or after the fade's end, just past it so it falls into the block it starts.
    const double k = std::max(0.0, std::ceil((fadeEnd - blockStart) / blockMs - 1e-9));
    return blockStart + k * blockMs + kBoundaryEpsilonMs;
}

void SwitchSequencer::start(double durationMs, double value)
{
    applyDelay = durationMs;
    endDelay = durationMs;
    if (EngineInterface* engine = getEngine())
        engine->scheduleClockEventWithValue(static_cast<PatcherEventTarget*>(this), kApplyClock,
                                            applyTime(engine->getCurrentTime()), std::trunc(value));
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
