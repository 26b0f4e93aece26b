#pragma once

// "latecontrol": the control patch of the late reverberation. The decay and size values of the
// room settings run its settings map, whose results set the direct-path filter, both delay banks,
// the loop's decay filters and, through the tap-setting relays, the early reflections' taps.

#include "room/TiltCoefficients.h"
#include "room/late/BiquadBank.h"
#include "room/late/DelayBank.h"
#include "room/late/LateDecayFilters.h"
#include "room/late/LateDelayTimeGroups.h"
#include "room/late/LateSettingsMap.h"
#include "room/late/TapSettingRelays.h"

namespace PRT::patch {

class LateControl : public ControlPatcher {
public:
    LateControl();

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames) override;
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void getPreset(PatcherStateInterface& state) override;

    // The banks of "late" its results go to.
    void connect(BiquadBank& directFilter, BiquadBank& loopFilter, DelayBank& directDelays, DelayBank& loopDelays);
    void sendsSyncTo(SyncReceiver* receiver) { p_obj_4.sendsTo(receiver); }
    void startup();

    LateSettingsMap p_obj_27;       // latemap
    LateDecayFilters p_obj_35;      // lateexpr
    LateDelayTimeGroups p_obj_36;   // latefanout
    TiltCoefficients p_obj_29;      // first band list -> the direct-path filter "p_obj-52"
    TiltCoefficients p_obj_7;       // second band list -> no filter listens
    TapSettingRelays p_obj_4;       // syncrelay
};

} // namespace PRT::patch
