#pragma once

// The audio patch: the top-level patcher. It owns the whole tree of child patchers by value,
// gives every object its initial value, queues the start-up work, sizes the signal buffers and
// runs the signal graph of one block: room model, renderer input selection, renderer, output
// stage and fader, then the control-only children.

#include "PRTSubpatcher_12553.h"
#include "room/RoomModel.h"
#include "PRTSubpatcher_12556.h"
#include "PRTSubpatcher_12557.h"
#include "PRTSubpatcher_12558.h"
#include "PRTSubpatcher_12559.h"
#include "PRTSubpatcher_12560.h"
#include "PRTSubpatcher_12561.h"
#include "PRTSubpatcher_12562.h"
#include "PRTSubpatcher_12563.h"
#include "PRTSubpatcher_12564.h"
#include "PRTSubpatcher_ZEF.h"
#include "PRT_PatchSupport.h"

#include <array>
#include <cstdint>
#include <utility>

namespace PRT {

// The patch runs inside an engine that is not part of it (the runtime's).
struct EXTERNALENGINE {};

template <typename EngineKind>
class toppatcher;

template <>
class toppatcher<EXTERNALENGINE> : public PatcherBase {
public:
    using PRTSubpatcher_12553 = patch::PRTSubpatcher_12553;
    using PRTSubpatcher_12554 = patch::PRTSubpatcher_12554;
    using PRTSubpatcher_ZEF = patch::PRTSubpatcher_ZEF;
    using PRTSubpatcher_12555 = patch::PRTSubpatcher_12555;
    using PRTSubpatcher_12556 = patch::PRTSubpatcher_12556;
    using PRTSubpatcher_12557 = patch::PRTSubpatcher_12557;
    using PRTSubpatcher_12558 = patch::PRTSubpatcher_12558;
    using PRTSubpatcher_12559 = patch::PRTSubpatcher_12559;
    using PRTSubpatcher_12560 = patch::PRTSubpatcher_12560;
    using PRTSubpatcher_12561 = patch::PRTSubpatcher_12561;
    using PRTSubpatcher_12562 = patch::PRTSubpatcher_12562;
    using PRTSubpatcher_12563 = patch::PRTSubpatcher_12563;
    using PRTSubpatcher_12564 = patch::PRTSubpatcher_12564;
    using NumberBox = patch::NumberBox;

    enum Parameter : ParameterIndex { Mode = 0, Contour = 1, Orientation = 2, Limiter = 3, HeadTracker = 4, Volume = 5 };
    static constexpr ParameterIndex kNumParameters = 6;
    static constexpr Index kNumInputs = 32;
    static constexpr Index kNumOutputs = 3;
    static constexpr Index kNumSignals = 48;
    static constexpr Index kNumChildren = 12;
    static constexpr Index kNumRendererInputs = 40;
    static constexpr Index kNumRoomChannels = 8;

    static constexpr MessageTag kTagHeadOrientation = StringHasher::hash32("HT-to-PRT");
    static constexpr MessageTag kTagPositions = StringHasher::hash32("positions-to-PRT");
    static constexpr ClockIndex kClockPlayDefaultLayout = -871642103;
    static constexpr ClockIndex kClockStartupToStore = 892732297;

    toppatcher();
    ~toppatcher() override;

    // --- parameters ---
    ParameterIndex getNumParameters() const override;
    ConstCharPointer getParameterName(ParameterIndex index) const override;
    ConstCharPointer getParameterId(ParameterIndex index) const override;
    void getParameterInfo(ParameterIndex index, ParameterInfo* info) const override;
    ParameterValue getParameterValue(ParameterIndex index) override;
    void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) override;
    ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex index, ParameterValue value) const override;
    ParameterValue constrainParameterValue(ParameterIndex index, ParameterValue value) const override;

    // --- set-up and ports ---
    void initialize() override;
    using PatcherBase::initialize;
    Index getNumMidiInputPorts() const override { return 0; }
    Index getNumMidiOutputPorts() const override { return 0; }
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return kNumOutputs; }

    // --- processing ---
    void prepareToProcess(double sampleRate, Index maxBlockSize, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // --- state and queries ---
    void extractState(PatcherStateInterface&) override {}
    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    MessageIndex getNumMessages() const override { return 2; }
    const MessageInfo& getMessageInfo(MessageIndex index) const override;
    void sendParameter(ParameterIndex index, bool ignoreValue) override;

    // --- events ---
    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& payload) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processTempoEvent(MillisecondTime time, double tempo) override;
    void processTransportEvent(MillisecondTime time, TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override;
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override;

    // Lays the loudspeaker channels and the room channels onto the renderer's 40 inputs for one
    // block: inputs 1..c take speakers 1..c (c = the speaker count rounded half away from zero);
    // while the room switch is at least 0.5 the next eight take room channels 1..8; the rest are
    // silent. The choice is made once per block, then n samples are copied or cleared.
    static void selectRendererInputs(const SampleValue* const* speakers, const SampleValue* const* roomChannels,
                                     double speakerCount, double roomSwitch, SampleValue* const* rendererInputs,
                                     Index frames);

    // Sorts keys[low..high] ascending in place, applying every swap to `companion` as well.
    static void listquicksort(listbase<std::uint64_t, 0>& keys, listbase<std::uint64_t, 0>& companion,
                              std::int64_t low, std::int64_t high);

    // Name of each child in the fixed child order.
    static const char* childName(Index child);
    PatcherBase& child(Index index);
    const PatcherBase& child(Index index) const;

    // --- the top level's own control objects ---
    std::array<double, kNumParameters> parameterValues{};
    // Last value of each parameter that counted as a change of the preset.
    std::array<double, kNumParameters> lastChangedValues{};
    NumberBox number_obj_20;
    NumberBox number_obj_25;
    NumberBox number_obj_41;
    NumberBox number_obj_49;
    NumberBox number_obj_63;
    NumberBox number_obj_64;
    NumberBox number_obj_223; // "Orientation"
    NumberBox number_obj_461; // "Limiter"
    list message_obj_71;      // head-orientation reset list
    list message_obj_247;     // default speaker positions
    list message_obj_256;     // "Volume" display copy
    double toggle_obj_98 = 0;
    list loadmess_obj_67; // start-up list for the receive "store"
    list positionsInport; // last speaker position list
    list headOrientationInport;
    double headTrackerGate = 0;
    double rateLimitInterval = 0;
    list changeFilterLast;
    list setSelector; // item 0: the "Mode" value
    double lengthDivisor = 2;
    // Read once per block by the renderer input selection.
    double speakerCount = 8;
    double roomChannelSwitch = 1.0;

    // --- block state ---
    std::array<SampleValue*, kNumSignals> signals{};
    bool buffersAllocated = false;

    // --- transport ---
    SampleValue* tempoBuffer = nullptr;
    SampleValue* stateBuffer = nullptr;
    bool tempoNeedsReset = false;
    bool stateNeedsReset = false;
    double lastTempo = 120;
    double lastTransportState = 0;
    list beatTimeChanges;
    list timeSignatureChanges;
    double barOffset = 0;
    bool transportSetUpDone = false;

    // --- parameter start-up ---
    listbase<std::uint64_t, 0> startupParameters;
    listbase<std::uint64_t, 0> startupOrder;

    // --- the children, in their fixed order ---
    PRTSubpatcher_12553 p_obj_109;
    PRTSubpatcher_ZEF zef;
    PRTSubpatcher_12555 contour;
    PRTSubpatcher_12556 xfade_2;
    PRTSubpatcher_12557 post;
    PRTSubpatcher_12558 store;
    PRTSubpatcher_12559 matrixrot;
    PRTSubpatcher_12560 add;
    PRTSubpatcher_12561 xfade_1;
    PRTSubpatcher_12562 remove;
    PRTSubpatcher_12563 routing;
    PRTSubpatcher_12564 xfade;

private:
    void resetOwnState();
    void initializeObjects();
    void allocateDataRefs();
    void startupPass();
    void scheduleParameterStartup();

    // Every setter: constrain, store, report, note a change, then the parameter's own effect.
    void applyParameter(ParameterIndex index, double value);
    void applyParameterEffect(ParameterIndex index, double value);

    // The speaker position list path (inport "positions-to-PRT" and the default layout).
    void receivePositions(const list& positions);
    void receiveHeadOrientation(const list& orientation);
    // Brings a child to this patcher's time and its own sample offset.
    void stampChild(PatcherBase& target) { target.updateTime(patcherTime); }

    void growAndClear(Index oldMaximum, Index newMaximum);
    void trimTransportLists();
    double tempoAt(MillisecondTime time) const;
    double transportStateAt(MillisecondTime time) const;
    double beatTimeAt(MillisecondTime time) const;
    // Start of the (numerator, denominator, time) triple in force at `time`.
    std::uint64_t timeSignatureIndexAt(MillisecondTime time) const;
    void fillFrom(SampleValue* buffer, MillisecondTime time, double value);
    Index sampleOf(MillisecondTime time) const;

    template <std::size_t... I>
    bool prepareSignals(double rate, Index maxFrames, bool force, std::index_sequence<I...>)
    {
        return prepareBase(rate, maxFrames, force, signals[I]..., tempoBuffer, stateBuffer);
    }
};

} // namespace PRT
