#pragma once

// Switch sequencer: "xfade[1]" carries the "Mode" switch sequence, "xfade" the "Contour" one.
// A sequence is two clock events on the runtime clock: the apply clock at the first block start
// at least T ms after the start, carrying the value, and the end clock T ms after the apply. The
// sequencer only keeps the delays and schedules; what an apply or an end does is its owner's (the
// top level dips and restores the output fader and runs the apply broadcast). No sequence is cancelled: every
// start is applied in call order and followed by its own end.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class SwitchSequencer;

// What the steps of a sequence do; implemented by the top level.
class SwitchSteps {
public:
    virtual ~SwitchSteps() = default;
    // The apply clock fell due with the value the start carried.
    virtual void sequenceApply(SwitchSequencer& sequencer, double value) = 0;
    // The end clock fell due.
    virtual void sequenceEnd(SwitchSequencer& sequencer) = 0;
};

class SwitchSequencer : public ControlPatcher {
public:
    static constexpr ClockIndex kApplyClock = 1329140575;
    static constexpr ClockIndex kEndClock = -1357044121;
    static constexpr double kInitialDelay = 3; // ms, replaced by every start

    // `name` is the child's patch name, `buttonTag` the object tag of its button.
    SwitchSequencer(const char* name, const char* buttonTag) : kName(name), _buttonTag(buttonTag) {}
    ~SwitchSequencer() override;

    void initialize() override;
    using PatcherBase::initialize;

    // At this patcher's time (the caller stamps it): both delays := T, and the apply clock is
    // scheduled carrying trunc(value) at the first block start at or after T ms later (see
    // applyTime), so the switch comes only once the fader's dip is over.
    void start(double durationMs, double value);
    // When the apply of a start at patcherTime runs, given the current block's start: the first
    // boundary of this patcher's blocks at or after patcherTime + applyDelay, plus a hair; the
    // plain patcherTime + applyDelay while the block length is unknown.
    double applyTime(double blockStart) const;

    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    const char* const kName;
    // Milliseconds from a start to its apply, and from an apply to its end.
    double applyDelay = kInitialDelay;
    double endDelay = kInitialDelay;
    SwitchSteps* steps = nullptr;

private:
    const char* const _buttonTag;
};

} // namespace PRT::patch
