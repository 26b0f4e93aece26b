#pragma once

// "latefanout": spreads each pair of the time list (ms) over eight delay lines on a power curve.
// Group A (V4, V5) sets the decay filters' table and the loop delay bank, group B (V2, V3) the
// direct-path delay bank, group C (V0, V1) the early reflections' tap delays.

#include "room/late/DelayBank.h"
#include "room/late/LateDecayFilters.h"
#include "room/late/TapSettingRelays.h"

#include <array>

namespace PRT::patch {

class LateDelayTimeGroups : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    void connect(LateDecayFilters& table, DelayBank& loopBank, DelayBank& directBank, TapSettingRelays& taps)
    {
        _table = &table;
        _loopBank = &loopBank;
        _directBank = &directBank;
        _taps = &taps;
    }
    void startup();

    // [V0 .. V5] in ms, from the last element to the first; a missing shortest time leaves its
    // group silent, a missing longest time keeps the last one.
    void receive(const list& times);
    // The eight times of a group: shortest + (longest - shortest) x ((k - 1) / 7)^1.41, k = 1..8.
    static double curve(int k, double shortest, double longest);

    struct Group {
        double shortest = 0; // ms
        double longest = 1;  // ms
    };
    std::array<Group, 3> groups; // A, B, C
    double sampleRateFactor = 0; // Hz, the rate last reported

private:
    void runGroup(int group);

    LateDecayFilters* _table = nullptr;
    DelayBank* _loopBank = nullptr;
    DelayBank* _directBank = nullptr;
    TapSettingRelays* _taps = nullptr;
    list _milliseconds;
    list _samples;
};

} // namespace PRT::patch
