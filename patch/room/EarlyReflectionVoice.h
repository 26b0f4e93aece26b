#pragma once

// An "early" voice: the early reflections of one direction bus. It picks its own bus, runs it
// through the eight reflection taps, mixes the taps into two signals through the directional
// filter, and spreads those over its own room direction and the two neighbours of its ring. Its
// eight raw taps also go to the reverb send. "CONTOUR" owns eight voices, one per direction.

#include "dsp/SumKernels.h"
#include "room/DirectionTables.h"
#include "room/ReflectionTaps.h"
#include "room/SignalSet.h"
#include "room/TapMix.h"

#include <array>

namespace PRT::patch {

class EarlyReflectionVoice : public PatcherBase {
public:
    static constexpr Index kNumInputs = 8;
    static constexpr Index kNumOutputs = 16;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return 8; }
    Index getNumSignalOutParameters() const override { return 8; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Adds room outputs 0..7 and reverb-send outputs 8..15 into buffers the caller cleared.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The block in three steps, so that the container can run the tap-mix filters of all its
    // voices in one pass and sum the voices' taps as they come: `beginBlock` (false for a muted
    // voice, which then does nothing more) makes the eight taps (in `taps`, signals of the
    // caller's, unless settled taps go straight into the mix), mixes them and adds tap j into
    // sends[j] (into 0 where `startSends`); then the two filters `p_11.filterLanes` names with
    // mixOutputs() (in place), then `endBlockTerms`. process runs the three.
    bool beginBlock(const SampleValue* const* inputs, Index numInputs, Index frames, SampleValue* const* taps,
                    SampleValue* const* sends, bool startSends);
    // beginBlock in parts, so that the container can also mix the taps of all its voices in one
    // pass: `startBlock` (false for a muted voice) chooses the bus; then either `makeTaps` (the
    // rest of beginBlock) or, where `lineTaps` gives the taps of the whole block, the container
    // mixes them (TapMix::mixLinesAndSend) and `endLineBlock` writes the block into the lines.
    bool startBlock(const SampleValue* const* inputs, Index numInputs, Index frames);
    void makeTaps(SampleValue* const* taps, SampleValue* const* sends, bool startSends, Index frames);
    bool lineTaps(Index frames, TapMix::LineTaps& taps) const { return p_12.blockLineTaps(frames, taps); }
    void endLineBlock(Index frames);
    // The room outputs as terms for the caller to sum: {S, gain 0, M1, gain 1} for each room
    // output j with a gain, appended to room[j].
    void endBlockTerms(Index frames, MixTerm (*room)[8], std::size_t* roomCounts);
    // The tap mix's two outputs S and M1 (valid after beginBlock).
    SampleValue* const* mixOutputs() const { return _mixOut; }
    // For a block whose filtered mix is bit for bit `twin`'s: its outputs stand for this voice's.
    void shareMixOutputs(const EarlyReflectionVoice& twin)
    {
        _mixOut[0] = twin._mixOut[0];
        _mixOut[1] = twin._mixOut[1];
    }
    // The bus of the block (valid after startBlock).
    const SampleValue* bus() const { return _selected; }
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void getPreset(PatcherStateInterface& state) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& state) override;

    void initializeObjects();
    // Stamps the voice and schedules its children's and its own start-up events.
    void startup();
    void startupAction();

    // The settings store's direction spread (slot "t[2]").
    void receiveSpread(const list& values);
    void setSpread(double x);
    // The directional filter pair (receive "PARAM-early-dir").
    void receiveDirectionalFilter(const list& pair);
    // The tap settings of the late reverberation (receive "sync").
    void receiveSync(const list& sync);
    // A matrix triple [source, output, gain] of `count` values.
    void receiveTriple(double source, double output, double gain, std::uint64_t count);

    std::int64_t voiceNumber = 0;
    NumberBox numberobj_07;       // the direction spread as shown
    double busChoice = 1;         // k in [k, k + 1) reads direction bus k - 1
    // Spread matrix, 2 sources x 8 room outputs: gain in use and gain asked for.
    std::array<std::array<double, 8>, 2> gain{};
    std::array<std::array<double, 8>, 2> targetGain{};
    list message_obj_18;          // the last triple
    list syncList;                // the last "sync" list
    list directionalFilterPair;   // the last "PARAM-early-dir" pair

    VoiceSetup p_10;
    TapMix p_11;
    ReflectionTaps p_12;

private:
    // The taps T0..T7 of a block the voice runs on its own (process).
    SignalSet<8> _taps;
    SampleValue* _mixOut[2] = {nullptr, nullptr}; // the tap mix's outputs S and M1: its sums, filtered in place
    const SampleValue* _selected = nullptr;       // the bus of the block
    void takeMixOutputs();
};

} // namespace PRT::patch
