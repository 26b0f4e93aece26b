#pragma once

// Delayed-mute patcher "p_obj-109": silences a part of the patch while "Contour" is 0. An applied
// 0 sets its owner's mute flags after a fixed delay, any other value clears them at once. Two
// instances exist: the top level's (1 ms, the room model's mute word) and the one inside the
// output stage's "EXT" chain (500 ms, the chain's five stage flags). Each owner connects the
// writer of its own flags.
//
// A pending mute acts only if no later apply came after it (LatestClock): "Contour" 0 then 2
// within the delay leaves the flags clear, as 2 asks.

#include "PRT_PatchSupport.h"
#include "control/LatestClock.h"

namespace PRT::patch {

class DelayedMute : public ControlPatcher {
public:
    static constexpr const char* kName = "p_obj-109";
    static constexpr ClockIndex kMuteClock = -1357044121;
    static constexpr double kCompareValue = 0;
    // Writes the owner's flags (1 muted, 0 running). `source` carries the time of the step: the
    // owner takes it before writing, so that what follows starts at the step's sample.
    using Writer = void (*)(void* owner, const DelayedMute& source, std::uint64_t muted);

    explicit DelayedMute(double muteDelayMs) : muteDelay(muteDelayMs) {}
    ~DelayedMute() override;

    void connect(Writer writer, void* owner)
    {
        _writer = writer;
        _owner = owner;
    }

    void initialize() override;
    using PatcherBase::initialize;

    // Applies a "Contour" value at this patcher's time (the caller stamps it first): 0 schedules
    // the mute `muteDelay` ms later, anything else clears the flags now.
    void apply(double value);
    // Sets the flags at once (a "valin" on the toggle that shows them); pending mutes are void.
    void set(std::uint64_t muted);

    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;

    // Milliseconds from an applied 0 to the mute.
    const double muteDelay;

private:
    void write(std::uint64_t muted)
    {
        if (_writer)
            _writer(_owner, *this, muted);
    }

    LatestClock _pending;
    Writer _writer = nullptr;
    void* _owner = nullptr;
};

} // namespace PRT::patch
