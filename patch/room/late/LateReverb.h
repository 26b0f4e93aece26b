#pragma once

// "late": the eight-channel late reverberation of the room model. Its input is the filtered
// reverb send of "CONTOUR". A direct path (input filter, Hadamard mix, short delay lines, filter)
// and a feedback loop (Hadamard mix of the short lines and the returning loop signal, long delay
// lines, decay filters) meet in a Householder output mix; the loop, low-passed, returns through
// a history of exactly one block. Its control patch sets every delay and filter from the room
// settings.

#include "PRT_PatchSupport.h"
#include "room/late/BiquadBank.h"
#include "room/late/DelayBank.h"
#include "room/late/LateControl.h"
#include "room/late/LateLevels.h"
#include "room/late/MixingMatrices.h"
#include "room/late/OnePoleBank.h"

#include <array>
#include <vector>

namespace PRT::patch {

// The patch's names for the late reverberation's classes.
using PRTSubpatcher_12420 = BiquadBank;
using PRTSubpatcher_12421 = HouseholderMix;
using PRTSubpatcher_12422 = BiquadBank;
using PRTSubpatcher_12423 = DelayBank;
using PRTSubpatcher_12424 = HadamardMix;
using PRTSubpatcher_12425 = LateLevels;
using PRTSubpatcher_12426 = GainStage;
using PRTSubpatcher_12427 = PassThrough8;
using PRTSubpatcher_12428 = BiquadBank;
using PRTSubpatcher_12429 = DelayBank;
using PRTSubpatcher_12430 = HadamardMix;
using PRTSubpatcher_12431 = LateControl;
using PRTSubpatcher_12432 = PassThrough8;
using PRTSubpatcher_12433 = OnePoleBank;
using PRTSubpatcher_12414 = LateSettingsMap;
using PRTSubpatcher_12415 = LateDecayFilters;
using PRTSubpatcher_12416 = LateDelayTimeGroups;
using PRTSubpatcher_12419 = TapSettingRelays;

class LateReverb : public PatcherBase {
public:
    LateReverb();

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    Index getNumSignalInParameters() const override { return 8; }
    Index getNumSignalOutParameters() const override { return 8; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Inputs 0..7 the send, 8..15 added to the loop; outputs 0..7 the late part of the room
    // channels, 8..15 the loop signal as it leaves the history (only where given).
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // process with outputs 0..7 written as early[k] + the late part (the room channels in one pass).
    void processAdding(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                       Index numOutputs, Index frames, const SampleValue* const* early);
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void getPreset(PatcherStateInterface& state) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& state) override;

    // Object initialisation, data references and start-up events, driven by the top level.
    void initializeObjects();
    void allocateDataRefs();
    void startup();

    // The room settings list [level, tilt, decay, size]: size and decay to the settings map, then
    // tilt and level to the late levels, each only if present.
    void receiveRoomSettings(const list& values);
    // The damping cutoff list (Hz).
    void receiveCutoff(const list& values) { p_obj_3.receiveCutoffList(values); }

    // The settled blocks run eight-wide where the processor allows it (the default), or four-wide
    // with `false`; the counts tell how many settled blocks each width ran.
    void setWideNetwork(bool wide) { _wideNetwork = wide; }
    struct NetworkCounts {
        std::uint64_t narrow = 0, wide = 0;
    };
    const NetworkCounts& settledBlocks() const { return _settledBlocks; }

    BiquadBank p_obj_1;       // input filter
    HouseholderMix p_obj_6;   // output mix
    BiquadBank p_obj_52;      // direct-path filter
    DelayBank p_obj_59;       // short lines, at most 35 ms, fixed gains
    HadamardMix p_obj_60;     // input mix
    LateLevels p_obj_4;       // level and tilt -> the input filter
    GainStage p_obj_2;        // the loop into the output mix, 1 / sqrt(8)
    PassThrough8 p_obj_39;    // sigin8
    BiquadBank p_obj_33;      // decay filters of the loop
    DelayBank p_obj_32;       // long lines, at most 160 ms
    HadamardMix p_obj_53;     // loop mix
    LateControl p_obj_95;     // control patch
    PassThrough8 p_obj_62;    // sigout8
    OnePoleBank p_obj_3;      // loop low-pass; its output is the next block's history

private:
    template <typename F>
    void forEachChild(F&& f);
    template <typename F>
    void forEachChild(F&& f) const;

    // b, c, e, v: 4 x 8 signals of one block (the filter banks' outputs stay inside the fused
    // stages).
    enum : std::size_t { kB = 0, kC = 8, kE = 16, kV = 24, kNumSignals = 32 };
    // The block signals, then the history (the loop's one-pole output of the previous block, per
    // channel), in one allocation: each starts a cache line further along the 4 KiB page than the
    // one before, so that streams of the same sample index do not share the low address bits (the
    // processor then takes a load for a possible reload of a recent store and waits).
    static constexpr std::size_t kHistory = kNumSignals;
    void growSignals(Index frames);
    // The block while both delay banks read settled (see runSettledNetwork).
    void processSettled(const SampleValue* const* x, const SampleValue* const* p, SampleValue* const* out,
                        SampleValue* const* outputs, Index numOutputs, const SampleValue* const* early,
                        Biquad* const* input, Biquad* const* direct, Biquad* const* decay,
                        CrossfadeLineSet::SettledLines& shortLines, CrossfadeLineSet::SettledLines& longLines, Index n);
    void clearNonFiniteHistory(const bool* finite, Index n);
    bool _wideNetwork = true;
    NetworkCounts _settledBlocks;
    std::vector<SampleValue> _memory;
    std::array<SampleValue*, kNumSignals + 8> _signal{};
    Index _capacity = 0;
};

} // namespace PRT::patch
