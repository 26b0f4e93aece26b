#pragma once

// The audio patch: the top-level patcher. It owns the whole tree of child patchers by value,
// gives every object its initial value, queues the start-up work, sizes the signal buffers and
// runs the signal graph of one block: room model, renderer input selection, renderer, output
// stage and fader, then the control-only children.

#include "room/RoomModel.h"
#include "PRTSubpatcher_12557.h"
#include "PRTSubpatcher_12558.h"
#include "PRT_PatchSupport.h"
#include "control/ControlChildren.h"
#include "control/HeadOrientationGate.h"
#include "control/LatestClock.h"
#include "renderer/RendererChild.h"

#include <array>
#include <cstdint>
#include <utility>

namespace PRT {

// The patch runs inside an engine that is not part of it (the runtime's).
struct EXTERNALENGINE {};

template <typename EngineKind>
class toppatcher;

template <>
class toppatcher<EXTERNALENGINE> : public PatcherBase, public patch::SettingsOutlets, public patch::SwitchSteps {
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
    static constexpr Index kRoomBuffer = 9; // room channels 1..8 in signals 9..16
    static constexpr Index kNumChildren = 12;
    static constexpr Index kNumRendererInputs = 40;
    static constexpr Index kNumRoomChannels = 8;

    static constexpr MessageTag kTagHeadOrientation = StringHasher::hash32("HT-to-PRT");
    static constexpr MessageTag kTagPositions = StringHasher::hash32("positions-to-PRT");
    static constexpr MessageTag kTagValin = StringHasher::hash32("valin");
    static constexpr MessageTag kTagFormat = StringHasher::hash32("format");
    static constexpr MessageTag kTagListin = StringHasher::hash32("listin");
    static constexpr MessageTag kTagStartupBang = StringHasher::hash32("startupbang");
    static constexpr ClockIndex kClockPlayDefaultLayout = -871642103;
    static constexpr ClockIndex kClockStartupToStore = 892732297;
    static constexpr ClockIndex kClockRateLimiter = patch::HeadOrientationGate::kRateClock;
    static constexpr ClockIndex kClockExtOn = -217479832;
    // Switch sequence durations: the dip, the wait before the apply and after it (ms).
    static constexpr double kModeSequenceMs = 150;
    static constexpr double kContourSequenceMs = 30;
    // A "Contour" above the threshold switches the "EXT" chain on this many ms after its apply.
    static constexpr double kExtThreshold = 0;
    static constexpr double kExtOnDelayMs = 1;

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
    // while the room switch is at least 0.5 the next eight take room channels 1..8; the rest read
    // `silence`. The renderer reads its sources where they are (it reads every input before it
    // writes any output), so nothing is copied.
    static void selectRendererInputs(const SampleValue* const* speakers, const SampleValue* const* roomChannels,
                                     double speakerCount, double roomSwitch, const SampleValue* silence,
                                     const SampleValue** rendererInputs);

    // --- setters: each runs after the common steps (constrain, store, report, note a change) ---
    void param_03_value_set(double value); // "Mode"
    void param_05_value_set(double value); // "Contour"
    void param_04_value_set(double value); // "Limiter"
    void param_01_value_set(double value); // "Head Tracker"
    void param_02_value_set(double value); // "Volume"
    // "Orientation" box: the value (format 6: unchanged) becomes the rotation's orientation angle.
    void numberobj_25_value_set(double value);
    // "EXT" on/off number: clamped to [0, 1], the box's value becomes the chain's switch ramp target.
    void numberobj_26_value_set(double value);
    // Receive "PARAM-limiters": the limiter's crossfade ramp and indicator take the value.
    void p_161_target_PARAMu45limiters_number_set(double value);
    // Receive "inputfade": the output fader ramps to the value (1 dipped, 0 full level).
    void p_160_target_inputfade_number_set(double value);
    // A number at the rotation's layout inlet.
    void p_163_in1_number_set(double value);

    // --- apply broadcasts: an applied "Mode" / "Contour" value reaches every stage it sets ---
    void send_45_input_number_set(double value);
    void send_48_input_number_set(double value);

    // --- settings store outlets, relayed to their receivers ---
    void eventoutlet_75_in1_list_set(const list& l) override;
    void eventoutlet_76_in1_list_set(const list& l) override;
    void eventoutlet_77_in1_list_set(const list& l) override;
    void eventoutlet_78_in1_list_set(const list& l) override;
    void eventoutlet_79_in1_list_set(const list& l) override;
    void eventoutlet_80_in1_list_set(const list& l) override;
    void eventoutlet_81_in1_list_set(const list& l) override;
    void eventoutlet_82_in1_list_set(const list& l) override;
    void eventoutlet_83_in1_list_set(const list& l) override;
    void eventoutlet_87_in1_list_set(const list& l) override;
    // Receive "EQ": an equaliser band list (band key first) for the output stage's bands.
    void p_161_target_EQ_list_set(const list& bandList) override;

    // --- switch sequence steps ---
    void sequenceApply(patch::SwitchSequencer& sequencer, double value) override;
    void sequenceEnd(patch::SwitchSequencer& sequencer) override;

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
    double storedLength = 0; // items of the last speaker position list
    list setSelector; // item 0: the "Mode" value
    double lengthDivisor = 2;
    // Read once per block by the renderer input selection.
    double speakerCount = 8;
    double roomChannelSwitch = 1.0;
    // "EXT" switch rule: a later apply voids a pending switch-on.
    patch::LatestClock extOnPending;

    // --- block state ---
    std::array<SampleValue*, kNumSignals> signals{};
    // The renderer's 40 sources in the last block.
    std::array<const SampleValue*, kNumRendererInputs> rendererInputs{};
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
    // Room model mute word: `contour.muted`, written by "p_obj-109" (and "valin" on "toggle_obj-98").
    PRTSubpatcher_12553 p_obj_109;
    PRTSubpatcher_ZEF zef;
    PRTSubpatcher_12555 contour;
    PRTSubpatcher_12556 xfade_2;
    PRTSubpatcher_12557 post;
    PRTSubpatcher_12558 store;
    PRTSubpatcher_12559 matrixrot;
    PRTSubpatcher_12560 add;
    PRTSubpatcher_12561 xfade_1{"xfade[1]", "xfade[1]/button_obj-117"};
    PRTSubpatcher_12562 remove;
    PRTSubpatcher_12563 routing;
    PRTSubpatcher_12564 xfade{"xfade", "xfade/button_obj-117"};

    // Gate, rate limiter and change filter in front of the rotation's angle inlet.
    patch::HeadOrientationGate headOrientation{*this, matrixrot};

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
    // A bang at "positions-to-PRT": the path again from the stored copies.
    void repeatPositions();
    void playDefaultLayout();
    void storeStartup();
    // A switch sequence starts at this patcher's time.
    void startSequence(patch::SwitchSequencer& sequencer, double durationMs, double value);
    // The "EXT" switch rule of a "Contour" apply.
    void switchExt(double value);
    // A message for one of the eight number boxes, or null.
    NumberBox* numberBox(MessageTag objectId);
    void handleValin(MessageTag objectId, double value);
    list* messageBox(MessageTag objectId);
    // Brings a child to this patcher's time and its own sample offset.
    void stampChild(PatcherBase& target) { target.updateTime(patcherTime); }
    // The inports are the top level's own: no child answers their tags, so a message there is not
    // handed down the tree (the head orientation comes every block and the room alone has dozens
    // of objects to walk); the children only take its time, as a handed-down message would give.
    static bool isInport(MessageTag tag) { return tag == kTagHeadOrientation || tag == kTagPositions; }
    void stampChildren(MillisecondTime time);

    // A number handed on as a one-item list (room made in preparation).
    list _numberList;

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
