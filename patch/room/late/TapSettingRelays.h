#pragma once

// "syncrelay": the eight early tap delays (samples) of the late control become the four-number
// sync list that every early voice decodes: each pair (x, y) is sent as 1 / P(x, y), P the
// elegant pairing. The pairing is exact only for whole numbers, so the delays are rounded to
// whole samples first.

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

// Takes the sync list on behalf of the early voices.
class SyncReceiver {
public:
    virtual ~SyncReceiver() = default;
    virtual void receiveSync(const list& sync, MillisecondTime time) = 0;
};

class TapSettingRelays : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void sendsTo(SyncReceiver* receiver) { _receiver = receiver; }

    // Eight tap delays, samples: pairs from the last to the first; e0 sends.
    void receive(const list& taps);
    // 1 / P(x, y), or 0 when P is 0.
    static double pairReciprocal(double x, double y);

    std::array<double, 4> slots{}; // s0..s3
    std::array<double, 4> kept{};  // each relay's odd element y
    list sync;                     // the last list sent

private:
    SyncReceiver* _receiver = nullptr;
};

} // namespace PRT::patch
