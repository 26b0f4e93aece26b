#pragma once

// "EXT": the output stage's chain between the equaliser banks and the output trim. It adds a
// processed copy of the stereo signal at a low level: the copy passes the diffuser "Blur~", the
// modulated delay "del" and the bands "EQ[2]", "EQ[1]", "EQ". A 30 ms ramp crossfades the output
// between the input and input plus copy; the top level turns it on for a "Contour" above 0 and
// off for 0, and the chain's delayed mute "p_obj-109" stops the five processing stages 500 ms
// after a 0 (a later apply voids a pending mute). Levels and the settings of "Blur~" and "del"
// come from the settings store's "EXT" list.

#include "PRT_PatchSupport.h"
#include "control/DelayedMute.h"
#include "dsp/CrossfadeRamp.h"
#include "eq/EqBand.h"
#include "eq/EqBank.h"
#include "output/AllpassDiffuser.h"
#include "output/ModulatedDelay.h"

#include <array>
#include <cstdint>

namespace PRT::patch {

class ExtChain : public PatcherBase {
public:
    static constexpr const char* kName = "EXT";
    static constexpr Index kNumChildren = 6;
    static constexpr Index kNumStages = 5;
    static constexpr ClockIndex kStartupEvent = 892732297;
    static constexpr double kSwitchRampMs = 30;
    static constexpr double kMuteDelayMs = 500;

    ExtChain();
    ~ExtChain() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // Two scales per output channel, each applied after the other: (y * first) * second.
    struct OutputScales {
        std::array<double, 2> first, second; // left, right
    };
    // One block as process() runs it, each output then scaled, in the chain's last pass.
    void processScaled(const SampleValue* inL, const SampleValue* inR, SampleValue* outL, SampleValue* outR, Index n,
                       const OutputScales& scales);

    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processTempoEvent(MillisecondTime time, double tempo) override;
    void processTransportEvent(MillisecondTime time, TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override;
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override;

    // --- what the top level does for the chain at its initialisation ---
    // Seeds and sizes "del", then "Blur~" (the caller holds the shared generator's lock).
    void initializeObjects();
    void allocateDataRefs();
    // Start-up events of "del", "Blur~" and "EXT", at the current time.
    void startup();

    // --- inputs from the rest of the patch (the caller stamps this object's time first) ---
    // The settings store's "EXT" list: see the item table in ExtChain.cpp.
    void eventoutlet_87_in1_list_set(const list& settings);
    // The top level's "EXT" on/off number: a 30 ms ramp from where the switch stands to `target`.
    void setSwitchTarget(double target);
    // The receive "EQ" for the chain's three bands ("EQ", "EQ[1]", "EQ[2]").
    void receiveEqBandList(MillisecondTime time, const list& values);

    // Mute flags of the processing stages in signal order ("Blur~", "del", "EQ[2]", "EQ[1]", "EQ").
    std::array<std::uint64_t, kNumStages> stageMuted() const;

    // --- members ---
    double item0 = 0;          // item 0 of the list, kept and unused
    double dryLeft = 0;        // share of the input in the processed path
    double dryRight = 0;
    double chainGainLeft = 0.17; // level of the chain's output in the processed path
    double chainGainRight = 0.17;
    CrossfadeRamp switchRamp{kSwitchRampMs, false};
    double switchTarget = 1;   // the last target handed to the switch ramp
    list loadmess_obj_5;       // start-up message for the switch ramp, [1]

    // Children in child order (initialisation, preparation, presets, tags, messages).
    DelayedMute p_obj_109{kMuteDelayMs};
    EqBand eq{kExtBandKeys[0]};
    EqBand eq1{kExtBandKeys[1]};
    EqBand eq2{kExtBandKeys[2]};
    ModulatedDelay del;
    AllpassDiffuser blur;

private:
    // The block between begin and end; `scales` null scales nothing.
    void run(const SampleValue* inL, const SampleValue* inR, SampleValue* outL, SampleValue* outR, Index n,
             const OutputScales* scales);
    void setStagesMuted(std::uint64_t muted);
    // Runs `stage` from (inL, inR) into (outL, outR), or writes zeros while it is muted.
    void runStage(PatcherBase& stage, const SampleValue* inL, const SampleValue* inR, SampleValue* outL,
                  SampleValue* outR, Index n);
    template <typename Visit>
    void forEachChild(Visit visit);

    // Work signals, maxBlock doubles each: two stereo pairs the stages hand the signal through,
    // and the switch ramp.
    SampleValue* _p0 = nullptr;
    SampleValue* _p1 = nullptr;
    SampleValue* _q0 = nullptr;
    SampleValue* _q1 = nullptr;
    SampleValue* _ramp = nullptr;
};

} // namespace PRT::patch
