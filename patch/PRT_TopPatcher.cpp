/*
 * Ties twelve child patchers into one processor and carries parameters, messages, presets,
 * transport and audio between them. A parameter value is constrained, stored, announced and then
 * acted on; "Mode" and "Contour" start a sequencer that calls back to apply the setting and to end
 * the fade. Audio runs through the room stage, the renderer input selection, "ZEF", "POST" and the
 * fader. initialize() and then prepareToProcess() come before process(), which answers with
 * silence until buffers exist. Children are given the current time before they are called, so that
 * what they do is dated correctly.
 */
#include "PRT_TopPatcher.h"

#include "PRT_PatcherState.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace PRT {

using namespace patch;

namespace {

// One parameter's fixed description. steps counts the discrete values, with 0 for a continuous
// range, and enumTexts, when set, holds that many texts. startupOrder is a sort key: larger keys
// are sent later at start-up.
struct ParameterRow {
    const char* name;
    double min;
    double max;
    double initial;
    std::int32_t steps;
    const ConstCharPointer* enumTexts;
    const char* unit;
    std::uint64_t startupOrder;
};

const ConstCharPointer kModeTexts[] = {"Music", "Movie"};
const ConstCharPointer kContourTexts[] = {"0", "1", "2", "3"};
const ConstCharPointer kLimiterTexts[] = {"off", "ON"};
const ConstCharPointer kHeadTrackerTexts[] = {"off", "on"};

// The row position is the parameter index used by parameterValues, kPresetOrder and
// applyParameterEffect(), so rows cannot be reordered alone. The large key of "Orientation" puts
// it behind the others at start-up.
const ParameterRow kParameters[toppatcher<EXTERNALENGINE>::kNumParameters] = {
    {"Mode", 0, 1, 0, 2, kModeTexts, "", 0},
    {"Contour", 0, 3, 1, 4, kContourTexts, "", 0},
    {"Orientation", -180, 180, 0, 0, nullptr, "", 2147483647},
    {"Limiter", 0, 1, 1, 2, kLimiterTexts, "", 0},
    {"Head Tracker", 0, 1, 0, 2, kHeadTrackerTexts, "", 0},
    {"Volume", -18, 18, 0, 0, nullptr, "dB", 0},
};

// Preset order of the parameters.
constexpr ParameterIndex kPresetOrder[] = {4, 5, 0, 3, 1, 2};

// Has to keep the order of the switch in child(). The names are also the keys of the children's
// preset entries, so renaming one makes setPreset() look for its state under a different key.
const char* const kChildNames[toppatcher<EXTERNALENGINE>::kNumChildren] = {
    "p_obj-109", "ZEF", "CONTOUR", "xfade[2]", "POST", "STORE", "matrixrot", "add", "xfade[1]", "remove", "routing",
    "xfade"};

// Names answered by resolveTag() before the children are asked; a tag is matched by hashing each
// entry.
const char* const kOwnTags[] = {
    "HT-to-PRT",       "positions-to-PRT", "valin",          "valout",         "listin",          "listout",
    "format",          "setup",            "startupbang",    "number_obj-20",  "number_obj-25",   "number_obj-41",
    "number_obj-49",   "number_obj-63",    "number_obj-64",  "number_obj-223", "number_obj-461",  "toggle_obj-98",
    "message_obj-71",  "message_obj-247",  "message_obj-256", "loadbang_obj-248", "loadmess_obj-67"};

const MessageInfo kMessages[2] = {{"HT-to-PRT", Inport}, {"positions-to-PRT", Inport}};

// NaN passes through unchanged, since both comparisons are false for it.
double clampTo(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

} // namespace

// Wires members together and sets no start values; those come from initialize(). The stored
// pointers refer to this object and its members, so they hold only while the object stays at its
// address.
toppatcher<EXTERNALENGINE>::toppatcher()
{
    // The control children act on each other and on the renderer's lists directly.
    p_obj_109.connect(
        [](void* owner, const DelayedMute& source, std::uint64_t muted) {
            // Runs when the mute object reports a new state. The time is taken from that object,
            // and contour.muted then decides in process() whether the room stage runs at all.
            auto& top = *static_cast<toppatcher*>(owner);
            top.updateTime(source.patcherTime);
            top.toggle_obj_98 = double(muted);
            top.contour.muted = std::int64_t(muted);
        },
        this);
    // Both sequencers report to this object; sequenceApply() tells them apart by address.
    xfade_1.steps = this;
    xfade.steps = this;
    store.outlets = this;
    add.rotation = &matrixrot;
    routing.remove = &remove;
    // These two children write straight into the renderer's lists, so their results need no
    // forwarding call here.
    remove.outputPairList = &zef.message_obj_24;
    matrixrot.positionList = &zef.message_obj_23;
}

// The signals are freed in this body, before the children's destructors run and report themselves.
toppatcher<EXTERNALENGINE>::~toppatcher()
{
    for (SampleValue*& signal : signals)
        releaseSignal(signal);
    releaseSignal(tempoBuffer);
    releaseSignal(stateBuffer);
    releaseSignal(zeroBuffer);
    releaseSignal(dummyBuffer);
    // The children follow in reverse order as members, then the lists.
}

const char* toppatcher<EXTERNALENGINE>::childName(Index index)
{
    return index < kNumChildren ? kChildNames[index] : "";
}

PatcherBase& toppatcher<EXTERNALENGINE>::child(Index index)
{
    // The cast is valid because this object is not const here; it keeps a single switch for both
    // overloads.
    return const_cast<PatcherBase&>(static_cast<const toppatcher&>(*this).child(index));
}

// The default case serves index 11 but also answers larger ones, so callers keep the index below
// kNumChildren.
const PatcherBase& toppatcher<EXTERNALENGINE>::child(Index index) const
{
    switch (index) {
    case 0: return p_obj_109;
    case 1: return zef;
    case 2: return contour;
    case 3: return xfade_2;
    case 4: return post;
    case 5: return store;
    case 6: return matrixrot;
    case 7: return add;
    case 8: return xfade_1;
    case 9: return remove;
    case 10: return routing;
    default: return xfade;
    }
}

// --- parameters -------------------------------------------------------------------------------

ParameterIndex toppatcher<EXTERNALENGINE>::getNumParameters() const
{
    // Own parameters come first and the children's follow in child order, the same numbering that
    // initialize() hands out as parameterOffset.
    ParameterIndex total = kNumParameters;
    for (Index c = 0; c < kNumChildren; ++c)
        total += child(c).getNumParameters();
    return total;
}

ConstCharPointer toppatcher<EXTERNALENGINE>::getParameterName(ParameterIndex index) const
{
    return index < kNumParameters ? kParameters[index].name : "bogus";
}

ConstCharPointer toppatcher<EXTERNALENGINE>::getParameterId(ParameterIndex index) const
{
    // Name and id are one string, so renaming a parameter changes its id as well.
    return getParameterName(index);
}

void toppatcher<EXTERNALENGINE>::getParameterInfo(ParameterIndex index, ParameterInfo* info) const
{
    // An unknown index leaves the caller's structure untouched.
    if (index >= kNumParameters || !info)
        return;
    const ParameterRow& p = kParameters[index];
    info->type = ParameterTypeNumber;
    info->ioType = IOTypeUndefined;
    info->min = p.min;
    info->max = p.max;
    info->initialValue = p.initial;
    info->exponent = 1;
    info->steps = p.steps;
    info->debug = false;
    info->saveable = true;
    info->transmittable = true;
    info->initialized = true;
    info->visible = true;
    // Without texts, enumValues keeps whatever the caller's structure held.
    if (p.enumTexts)
        info->enumValues = p.enumTexts;
    info->displayName = "";
    info->unit = p.unit;
    info->signalIndex = -1;
}

ParameterValue toppatcher<EXTERNALENGINE>::getParameterValue(ParameterIndex index)
{
    return index < kNumParameters ? parameterValues[index] : 0.0;
}

void toppatcher<EXTERNALENGINE>::setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time)
{
    if (index >= kNumParameters)
        return; // no child owns a parameter
    updateTime(time);
    applyParameter(index, value);
}

// Clamps first and then rounds stepped parameters. "Contour" 2.6 becomes 3 and "Volume" 25 becomes
// 18, while "Volume" -3.3 stays as it is. The limits of the stepped rows are whole numbers, so
// rounding cannot leave the range.
ParameterValue toppatcher<EXTERNALENGINE>::constrainParameterValue(ParameterIndex index, ParameterValue value) const
{
    if (index >= kNumParameters)
        return value;
    const ParameterRow& p = kParameters[index];
    const double v = clampTo(value, p.min, p.max);
    return p.steps > 0 ? roundHalfAway(v) : v;
}

ParameterValue toppatcher<EXTERNALENGINE>::convertToNormalizedParameterValue(ParameterIndex index,
                                                                             ParameterValue value) const
{
    if (index >= kNumParameters)
        return value;
    const ParameterRow& p = kParameters[index];
    double n = (clampTo(value, p.min, p.max) - p.min) / (p.max - p.min);
    // Snaps to the nearest of the evenly spaced positions. "Contour" has 4 steps, so s is 1/3:
    // value 1.4 gives n = 0.467, which is 1.4 steps, rounds to 1 and returns 0.333. A continuous
    // parameter skips this: "Orientation" 90 gives 270 / 360 = 0.75.
    if (p.steps > 1) {
        const double s = 1.0 / double(p.steps - 1);
        n = roundHalfAway(n / s) * s;
    }
    return n;
}

// The inverse mapping, with the same snapping. 0.4 for "Contour" is 1.2 steps, rounds to 1 and
// returns 1; 0.75 for "Volume" returns -18 + 27 = 9. An unknown index just gets its value clamped
// to 0..1.
ParameterValue toppatcher<EXTERNALENGINE>::convertFromNormalizedParameterValue(ParameterIndex index,
                                                                               ParameterValue value) const
{
    double n = clampTo(value, 0.0, 1.0);
    if (index >= kNumParameters)
        return n;
    const ParameterRow& p = kParameters[index];
    if (p.steps > 1) {
        const double s = 1.0 / double(p.steps - 1);
        n = roundHalfAway(n / s) * s;
    }
    return p.min + n * (p.max - p.min);
}

// With ignoreValue set the engine receives 0 and the flag instead of the current value.
void toppatcher<EXTERNALENGINE>::sendParameter(ParameterIndex index, bool ignoreValue)
{
    if (EngineInterface* engine = getEngine())
        engine->notifyParameterValueChanged(index, ignoreValue ? 0.0 : getParameterValue(index), ignoreValue);
}

void toppatcher<EXTERNALENGINE>::applyParameter(ParameterIndex index, double value)
{
    // A value that is not a finite number (automation, a saved state, the page) is refused: the
    // parameter and everything it drives stay as they are.
    if (!std::isfinite(value))
        return;
    const double v = constrainParameterValue(index, value);
    // Stored before the notification, because sendParameter() reads the value back through
    // getParameterValue().
    parameterValues[index] = v;
    sendParameter(index, false);
    // The preset counts as touched only when the value differs from the last one applied. After a
    // reset that last value is 0, whatever the parameter's initial value.
    if (v != lastChangedValues[index]) {
        if (EngineInterface* engine = getEngine())
            engine->presetTouched();
        lastChangedValues[index] = v;
    }
    // Runs for an unchanged value too, so sending "Mode" or "Contour" again starts its sequence
    // again.
    applyParameterEffect(index, v);
}

void toppatcher<EXTERNALENGINE>::applyParameterEffect(ParameterIndex index, double value)
{
    switch (index) {
    case Mode: param_03_value_set(value); break;
    case Contour: param_05_value_set(value); break;
    case Orientation: numberobj_25_value_set(value); break;
    case Limiter: param_04_value_set(value); break;
    case HeadTracker: param_01_value_set(value); break;
    case Volume: param_02_value_set(value); break;
    default: break;
    }
}

void toppatcher<EXTERNALENGINE>::param_03_value_set(double value)
{
    startSequence(xfade_1, kModeSequenceMs, value);
    // The renderer switches its HRIR set at once; the equaliser bank and the settings follow
    // at the sequence's apply.
    setSelector[0] = value;
    // The first entry carries the mode; the second keeps the 0 it got in resetOwnState().
    stampChild(zef);
    zef.message_obj_25 = setSelector;
}

void toppatcher<EXTERNALENGINE>::param_05_value_set(double value) { startSequence(xfade, kContourSequenceMs, value); }

void toppatcher<EXTERNALENGINE>::param_04_value_set(double value)
{
    // The box has the integer format from initializeObjects(), so a fraction is cut off: 0.7
    // switches to 0, not to 1.
    p_161_target_PARAMu45limiters_number_set(number_obj_461.set(clampTo(value, 0.0, 1.0)));
}

void toppatcher<EXTERNALENGINE>::param_01_value_set(double value)
{
    // The gate is stored for both states; the list is offered only on switching off, and not at
    // all if a "listin" message has left message_obj_71 empty.
    headOrientation.gate = value;
    // Switching head tracking off returns the rotation to yaw, pitch and roll 0.
    if (value == 0 && !message_obj_71.empty())
        headOrientation.offerList(message_obj_71);
}

void toppatcher<EXTERNALENGINE>::param_02_value_set(double value)
{
    // In place: the box has its storage since initialisation, so nothing allocates here.
    message_obj_256.length = 1;
    message_obj_256[0] = value;
    stampChild(post);
    // Decibels to a linear factor: 0 dB gives 1, 6 dB about 1.995 and -18 dB about 0.126.
    post.setVolumeGains(std::pow(10.0, 0.05 * value));
}

void toppatcher<EXTERNALENGINE>::numberobj_25_value_set(double value)
{
    number_obj_223.set(value);
    stampChild(matrixrot);
    // The clamp is needed because a "valin" message reaches this method without
    // constrainParameterValue(): 270 sent that way arrives as 180. The box keeps the unclamped
    // number.
    matrixrot.setOrientation(clampTo(number_obj_223.value, -180.0, 180.0));
}

void toppatcher<EXTERNALENGINE>::numberobj_26_value_set(double value)
{
    number_obj_49.set(clampTo(value, 0.0, 1.0));
    stampChild(post);
    // "EXT" is nested inside "POST" and gets its own time stamp, taken care of separately before
    // it is called.
    stampChild(post.ext);
    post.ext.setSwitchTarget(number_obj_49.value);
}

void toppatcher<EXTERNALENGINE>::p_161_target_PARAMu45limiters_number_set(double value)
{
    stampChild(post);
    post.setLimiterSwitch(value);
}

void toppatcher<EXTERNALENGINE>::p_160_target_inputfade_number_set(double value)
{
    stampChild(xfade_2);
    xfade_2.setTarget(value);
}

void toppatcher<EXTERNALENGINE>::p_163_in1_number_set(double value)
{
    stampChild(matrixrot);
    matrixrot.setLayoutNumber(value);
}

// --- switch sequences and apply broadcasts --------------------------------------------------------

void toppatcher<EXTERNALENGINE>::startSequence(SwitchSequencer& sequencer, double durationMs, double value)
{
    // Both sequences drive the one fader: the latest start's duration is its ramp time.
    xfade_2.rampTime = durationMs;
    // Common start of both switches. The fader's target goes to 1 here and back to 0 in
    // sequenceEnd(); the setting itself is changed in sequenceApply(), which the sequencer calls
    // with the value handed over here.
    stampChild(sequencer);
    p_160_target_inputfade_number_set(1);
    sequencer.start(durationMs, value);
}

void toppatcher<EXTERNALENGINE>::sequenceApply(SwitchSequencer& sequencer, double value)
{
    // The sequencer's time becomes this object's time, so a delayed switch-on scheduled by
    // switchExt() counts from the moment of the apply.
    updateTime(sequencer.patcherTime);
    // Address xfade means "Contour"; the other sequencer means "Mode". Both boxes have the integer
    // format, and set() returns the shaped value that is passed on.
    if (&sequencer == &xfade) {
        switchExt(value);
        send_48_input_number_set(number_obj_63.set(value));
    } else {
        send_45_input_number_set(number_obj_64.set(value));
    }
}

void toppatcher<EXTERNALENGINE>::sequenceEnd(SwitchSequencer& sequencer)
{
    // The new time is needed before the fader is retargeted, because the setter stamps the fader
    // with it.
    updateTime(sequencer.patcherTime);
    p_160_target_inputfade_number_set(0);
}

void toppatcher<EXTERNALENGINE>::switchExt(double value)
{
    // Every apply voids a pending switch-on: "Contour" 2 then 0 within the delay stays off.
    const double token = extOnPending.next();
    // Switching on waits for kExtOnDelayMs and sends the token along; processClockEvent() compares
    // it with the latest one when the event arrives. Switching off acts at once. Without an engine
    // nothing is scheduled and the switch stays where it was.
    if (value > kExtThreshold) {
        if (EngineInterface* engine = getEngine())
            engine->scheduleClockEventWithValue(this, kClockExtOn, patcherTime + kExtOnDelayMs, token);
    } else {
        numberobj_26_value_set(0);
    }
}

void toppatcher<EXTERNALENGINE>::send_45_input_number_set(double value)
{
    stampChild(post);
    // Value 0 gives the pair (0, 1) and value 1 gives (1, 0), so the two settings swap. Another
    // number, such as 2 sent to number_obj-64 by a "valin" message, gives (1, 1).
    post.setBankMutes(value != 0 ? 1 : 0, 1 - value != 0 ? 1 : 0);
    stampChild(store);
    store.applyModeValue(value);
}

void toppatcher<EXTERNALENGINE>::send_48_input_number_set(double value)
{
    // "Contour" 0 stands for no room: the switch becomes 0 and selectRendererInputs() then feeds
    // silence in place of the room channels. Values 1 to 3 all give 1.
    const double roomOn = value != 0 ? 1 : 0;
    number_obj_41.value = roomOn;
    roomChannelSwitch = roomOn;
    stampChild(p_obj_109);
    p_obj_109.apply(value);
    stampChild(post);
    stampChild(post.ext);
    // This p_obj_109 belongs to "EXT" and is separate from the one above; it takes the time just
    // stamped on its own parent.
    post.ext.p_obj_109.updateTime(post.ext.patcherTime);
    post.ext.p_obj_109.apply(value);
    stampChild(store);
    // The same value goes on to the store, "add" and "remove", each stamped right before its call,
    // so the settings, the positions and the output pairs change in one step.
    store.applyContourValue(value);
    stampChild(add);
    add.applyContour(value);
    stampChild(remove);
    remove.applyContour(value);
}

// --- settings store outlets -----------------------------------------------------------------------

void toppatcher<EXTERNALENGINE>::eventoutlet_75_in1_list_set(const list& l)
{
    // The list comes out of the store, so the receiver is given the store's time, not this
    // object's. The other outlet methods below do the same for the child they feed.
    contour.updateTime(store.patcherTime);
    contour.receiveSendFilterSettings(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_76_in1_list_set(const list& l)
{
    contour.updateTime(store.patcherTime);
    contour.receiveDirectionSpread(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_77_in1_list_set(const list& l)
{
    contour.updateTime(store.patcherTime);
    contour.receiveEarlyDirectionalFilter(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_78_in1_list_set(const list& l)
{
    contour.updateTime(store.patcherTime);
    contour.receiveRoomSettings(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_79_in1_list_set(const list& l)
{
    contour.updateTime(store.patcherTime);
    contour.receiveDampingCutoff(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_80_in1_list_set(const list& l)
{
    // The room elevation pair: "add" rejoins its speakers with the new rings, and "routing"
    // rebuilds the output pairs from the stored positions.
    add.updateTime(store.patcherTime);
    add.setRoomElevations(l);
    routing.updateTime(store.patcherTime);
    // The positions have not changed, but the list is sent again because "routing" works only when
    // it receives one.
    routing.p_167_in1_list_set(positionsInport);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_81_in1_list_set(const list& l)
{
    post.updateTime(store.patcherTime);
    post.eventoutlet_81_in1_list_set(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_82_in1_list_set(const list& l)
{
    post.updateTime(store.patcherTime);
    post.eventoutlet_82_in1_list_set(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_83_in1_list_set(const list& l)
{
    post.updateTime(store.patcherTime);
    post.eventoutlet_83_in1_list_set(l);
}

void toppatcher<EXTERNALENGINE>::eventoutlet_87_in1_list_set(const list& l)
{
    post.updateTime(store.patcherTime);
    post.eventoutlet_87_in1_list_set(l);
}

void toppatcher<EXTERNALENGINE>::p_161_target_EQ_list_set(const list& bandList)
{
    post.updateTime(store.patcherTime);
    post.p_161_target_EQ_list_set(bandList);
}

// --- initialisation ---------------------------------------------------------------------------

void toppatcher<EXTERNALENGINE>::resetOwnState()
{
    // Puts this object's own fields back to their start values; the children reset themselves in
    // their own initialize().
    resetTimes();
    for (ParameterIndex i = 0; i < kNumParameters; ++i) {
        parameterValues[i] = kParameters[i].initial;
        lastChangedValues[i] = 0;
    }
    NumberBox* boxes[] = {&number_obj_20, &number_obj_25, &number_obj_41,  &number_obj_49,
                          &number_obj_63, &number_obj_64, &number_obj_223, &number_obj_461};
    // This also sets the formats back to fractional, so initializeObjects() has to run afterwards
    // to restore the integer boxes.
    for (NumberBox* box : boxes)
        *box = NumberBox{};
    toggle_obj_98 = 0;
    headOrientation.reset();
    extOnPending.reset();
    positionsInport.length = 0;
    storedLength = 0;
    loadmess_obj_67 = list{0};
    setSelector = list{0, 0};
    // A layout holds two values per speaker, so the list length divided by this gives the speaker
    // count. The count of 8 below stands until the first layout arrives.
    lengthDivisor = 2;
    speakerCount = 8;
    roomChannelSwitch = 1.0;
    lastTempo = 120;
    lastTransportState = 0;
    tempoNeedsReset = stateNeedsReset = transportSetUpDone = false;
    // beatTimeChanges holds pairs of beat and time, timeSignatureChanges triples of numerator,
    // denominator and time. Each needs at least one entry, because beatTimeAt() and
    // timeSignatureIndexAt() use the first without testing for an empty list.
    beatTimeChanges = list{0, 0};
    timeSignatureChanges = list{4, 4, 0};
    barOffset = 0;
}

void toppatcher<EXTERNALENGINE>::initialize()
{
    resetOwnState();

    ParameterIndex offset = kNumParameters;
    for (Index c = 0; c < kNumChildren; ++c) {
        PatcherBase& kid = child(c);
        // The child needs its engine and parent before its own initialize() runs.
        kid.setEngineAndPatcher(getEngine(), this);
        kid.initialize();
        // Parameter numbers run on from this object's own; each child's block begins where the
        // previous child's ends.
        kid.parameterOffset = offset;
        offset += kid.getNumParameters();
    }

    // The order matters from here on. The children are already initialised, so the lists and
    // formats written now are not reset again; delay lines are sized here before
    // allocateDataRefs() gives them storage; start-up events are scheduled last, when the objects
    // they act on are ready.
    initializeObjects();
    allocateDataRefs();
    startupPass();
    scheduleParameterStartup();
    PatcherBase::initialize();
    // Set after the base initialisation, so that this value is the one that stands.
    muted = 0; // the engine does not mute the patcher it runs
}

void toppatcher<EXTERNALENGINE>::initializeObjects()
{
    // Top level.
    number_obj_20.format = NumberBox::kInteger;
    // Boxes with the integer format cut values toward zero, so a switch value such as 0.9 counts
    // as 0.
    number_obj_41.format = NumberBox::kInteger;
    message_obj_71 = list{0, 0, 0};
    message_obj_247 = list{-30, 0, 30, 0};
    message_obj_256 = list{0};
    number_obj_64.format = NumberBox::kInteger;
    number_obj_461.format = NumberBox::kInteger;
    number_obj_63.format = NumberBox::kInteger;
    number_obj_223.format = NumberBox::kFractional;
    number_obj_49.format = NumberBox::kInteger;
    number_obj_25.format = NumberBox::kInteger;

    // "ZEF": two default speakers, then the eight room directions.
    zef.message_obj_23 = list{-30, 0, 30, 0, -45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35};
    // One entry for each of the ten directions above: 0 for the two speakers and 1 for the eight
    // room directions.
    zef.message_obj_24 = list{0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
    zef.message_obj_25 = list{0, 0};
    zef.message_obj_26 = list{0};

    // "CONTOUR".
    for (auto& voice : contour.vpab) {
        voice.number_obj_170.format = NumberBox::kFractional;
        voice.number_obj_169.format = NumberBox::kFractional;
        voice.number_obj_59.format = NumberBox::kInteger;
        voice.number_obj_60.format = NumberBox::kInteger;
    }
    for (auto& voice : contour.early)
        voice.initializeObjects();
    contour.late.initializeObjects();

    // "xfade[2]".
    xfade_2.number_obj_164.format = NumberBox::kInteger;

    // "POST". The six random objects of "EXT" draw from the shared generator one after another.
    {
        // seedFromGlobal() changes the shared state without locking, so the lock covers the whole
        // run of draws and no other instance can draw in between. Nothing in this block may call
        // seedGlobalRandom(), which takes the same non-recursive mutex.
        GlobalRandomLock lock;
        post.ext.initializeObjects();
    }
    post.lim2.initializeObjects();
    CrossfeedCore& crossfeed = post.p_obj_9.p_obj_24;
    // A tenth of a second at the child's sample rate: at 48000 Hz that is 4800 samples, and
    // sizeFor() asks for 8192 frames.
    crossfeed.delaytilde_27.sizeFor(crossfeed.sampleRate * 0.1);
    crossfeed.delaytilde_28.sizeFor(crossfeed.sampleRate * 0.1);

    // "STORE".
    store.message_obj_27 = list{30};
    store.message_obj_88 = list{30};
    for (SettingsSlot& slot : store.slots)
        for (Index box = 0; box < slot.numBoxes(); ++box)
            slot.boxes[box] = builtInSettings(slot, box);

    // "add": the joined room directions; "routing": the room channels' output pairs.
    add.message_obj_5 = list{-45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35};
    routing.message_obj_240 = list{1, 1, 1, 1, 1, 1, 1, 1};
}

void toppatcher<EXTERNALENGINE>::allocateDataRefs()
{
    // Works through the delay lines once their sizes are known; allocateAndAnnounce() passes over
    // a line that asked for no storage.
    for (auto& voice : contour.early)
        voice.p_12.allocateDataRefs();
    contour.late.p_obj_59.allocateDataRefs();
    contour.late.p_obj_32.allocateDataRefs();
    post.ext.allocateDataRefs();
    post.lim2.allocateDataRefs();
    post.p_obj_9.p_obj_24.allocateDataRefs();
}

void toppatcher<EXTERNALENGINE>::startupPass()
{
    // scheduleStartup() dates its events with patcherTime, so the stamp has to come first.
    stampNow(*this);
    for (auto& voice : contour.vpab)
        voice.startup();
    for (auto& voice : contour.early)
        voice.startup();
    contour.late.startup();
    contour.p_obj_7.p_obj_3.startup();
    post.ext.startup();
    post.p_obj_9.p_obj_24.startup();
    store.startup();
    add.startup();
    // Neither action runs here. The events come back through processClockEvent(), which plays the
    // default layout and sends the start number to the store.
    scheduleStartup(*this, kClockPlayDefaultLayout);
    scheduleStartup(*this, kClockStartupToStore);
}

void toppatcher<EXTERNALENGINE>::scheduleParameterStartup()
{
    for (ParameterIndex i = 0; i < kNumParameters; ++i) {
        startupParameters.push(i);
        startupOrder.push(kParameters[i].startupOrder);
    }
    // The parameter indices follow their keys. The keys 0, 0, 2147483647, 0, 0, 0 leave the
    // indices as 0, 1, 3, 4, 5, 2, so "Orientation" is sent last. For an empty list the upper
    // bound is -1 and nothing is sorted.
    listquicksort(startupOrder, startupParameters, 0, std::int64_t(std::int32_t(startupOrder.size())) - 1);
    EngineInterface* engine = getEngine();
    if (!engine)
        return;
    for (std::uint64_t k = 0; k < startupOrder.size(); ++k)
        engine->scheduleParameterBang(startupParameters[k], 0.0);
}

// Sorts keys in ascending order in place and applies each swap to companion, so pairs stay
// together. Entries with equal keys may change their order. Bounds are inclusive and signed,
// because high can become low - 1.
void toppatcher<EXTERNALENGINE>::listquicksort(listbase<std::uint64_t, 0>& keys, listbase<std::uint64_t, 0>& companion,
                                               std::int64_t low, std::int64_t high)
{
    const auto swapBoth = [&](std::int64_t a, std::int64_t b) {
        const std::uint64_t key = keys[std::uint64_t(a)];
        keys[std::uint64_t(a)] = keys[std::uint64_t(b)];
        keys[std::uint64_t(b)] = key;
        const std::uint64_t other = companion[std::uint64_t(a)];
        companion[std::uint64_t(a)] = companion[std::uint64_t(b)];
        companion[std::uint64_t(b)] = other;
    };
    while (low < high) {
        // The last key is the pivot. i marks the end of the part that is not above it, and each
        // key found to belong there is swapped to the next place.
        const double pivot = double(keys[std::uint64_t(high)]);
        std::int64_t i = low - 1;
        for (std::int64_t j = low; j < high; ++j)
            if (double(keys[std::uint64_t(j)]) <= pivot)
                swapBoth(++i, j);
        swapBoth(i + 1, high);
        const std::int64_t p = i + 1;
        // Recursion takes the left part and the loop goes on with the right one, which saves a
        // second recursive call.
        listquicksort(keys, companion, low, p - 1);
        low = p + 1;
    }
}

// --- preparation and the block graph ------------------------------------------------------------

void toppatcher<EXTERNALENGINE>::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // Both comparisons are made before prepareSignals() takes over the new rate and size. On the
    // first call the old maximum is 0, so the buffers are cleared from their start.
    const Index oldMaximum = buffersAllocated ? maxBlockSize : 0;
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareSignals(rate, maxFrames, force, std::make_index_sequence<kNumSignals>{});
    if (maxFrames > oldMaximum)
        growAndClear(oldMaximum, maxFrames);
    // Lists from the processor arrive on the audio thread: room for every speaker (up to three
    // values each) and for yaw, pitch and roll.
    reserveList(positionsInport, 3 * kNumInputs);
    reserveList(_numberList, 4);
    reserveList(message_obj_247, 3 * kNumInputs);
    reserveList(message_obj_71, 8);
    reserveList(message_obj_256, 8);
    headOrientation.reserve();
    buffersAllocated = true;
    // An unchanged preparation keeps the present blockSize.
    if (changed)
        blockSize = maxFrames;

    // Gives the transport buffers one steady value across the block, after which no refill is
    // pending. The smaller of block size and capacity keeps the writes inside the buffers.
    if (changed || force || !transportSetUpDone) {
        const Index n = std::min(blockSize, signalCapacity());
        std::fill_n(tempoBuffer, n, lastTempo);
        tempoNeedsReset = false;
        std::fill_n(stateBuffer, n, lastTransportState);
        stateNeedsReset = false;
        transportSetUpDone = true;
    }

    // The children come last and get the same rate, size and force flag, even when nothing changed
    // at this level.
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).prepareToProcess(rate, maxFrames, force);
}

void toppatcher<EXTERNALENGINE>::growAndClear(Index oldMaximum, Index newMaximum)
{
    // Samples above the previous maximum held nothing valid; below it they are kept.
    const Index count = newMaximum - oldMaximum;
    for (SampleValue* signal : signals)
        std::fill_n(signal + oldMaximum, count, 0.0);
    for (SampleValue* buffer : {tempoBuffer, stateBuffer, zeroBuffer, dummyBuffer})
        std::fill_n(buffer + oldMaximum, count, 0.0);
}

// Fills the renderer's inputs with the speakers first and the room channels directly behind them.
// With 2 speakers and the room on, inputs 1 and 2 are speakers, inputs 3 to 10 are room channels 1
// to 8 and the rest are silent. With 32 speakers the room channels take inputs 33 to 40.
void toppatcher<EXTERNALENGINE>::selectRendererInputs(const SampleValue* const* speakers,
                                                      const SampleValue* const* roomChannels, double speakerCount,
                                                      double roomSwitch, const SampleValue* silence,
                                                      const SampleValue** rendererInputs)
{
    const double c = roundHalfAway(speakerCount);
    const double offset = roomSwitch >= 0.5 ? 0.0 : 100.0; // NaN: no room channels
    for (Index k = 1; k <= kNumRendererInputs; ++k) {
        const SampleValue* source = nullptr;
        if (double(k) <= c) {
            source = k <= kNumInputs ? speakers[k - 1] : roomChannels[k - kNumInputs - 1];
        } else {
            // d is the room channel number counted from 1. With the room off the added 100 makes d
            // at least 101, which fails the range test below, so no separate branch is needed.
            const double d = double(k) - c + offset;
            if (d >= 1 && d <= double(kNumRoomChannels))
                source = roomChannels[Index(d) - 1];
        }
        // A source that is null, either unassigned or absent from the arrays, becomes silence, so
        // the renderer gets a buffer for each input.
        rendererInputs[k - 1] = source ? source : silence;
    }
}

void toppatcher<EXTERNALENGINE>::process(const SampleValue* const* inputs, Index numInputs,
                                         SampleValue* const* outputs, Index numOutputs, Index n)
{
    if (!buffersAllocated || n > signalCapacity()) {
        // Outside what was prepared: never touch the signal buffers, answer with silence.
        zeroOutputs(outputs, 0, std::min(numOutputs, kNumOutputs), n);
        return;
    }

    beginProcess(n);

    // Channels the host did not supply are replaced by a zero input or a scratch output, so the
    // code below uses them without testing for null.
    std::array<const SampleValue*, kNumInputs> in;
    for (Index k = 0; k < kNumInputs; ++k)
        in[k] = inputOrZero(inputs, numInputs, k);
    std::array<SampleValue*, kNumOutputs> out;
    for (Index k = 0; k < kNumOutputs; ++k)
        out[k] = outputOrScratch(outputs, numOutputs, k);
    SampleValue* const* s = signals.data();

    p_obj_109.process(nullptr, 0, nullptr, 0, n);

    // Room stage: room channels 1..8 in buffers 9..16, or silence while the room model is muted.
    const SampleValue* room[kNumRoomChannels];
    // The choice is made here for all eight channels. While muted the room stage does not run, and
    // its buffers would still hold an earlier block.
    for (Index d = 0; d < kNumRoomChannels; ++d)
        room[d] = contour.muted != 0 ? zeroBuffer : s[kRoomBuffer + d];
    if (contour.muted != 0) {
        std::fill_n(dummyBuffer, n, 0.0);
    } else {
        std::array<const SampleValue*, PRTSubpatcher_12555::kNumInputs> roomIn;
        for (Index k = 0; k < kNumInputs; ++k)
            roomIn[k] = in[k];
        // The room stage has more inputs than there are speakers; the remaining ones are fed
        // silence.
        for (Index k = kNumInputs; k < roomIn.size(); ++k)
            roomIn[k] = zeroBuffer;
        std::array<SampleValue*, PRTSubpatcher_12555::kNumOutputs> roomOut;
        roomOut.fill(nullptr); // the send and loop outputs are not used here
        // The eight room channels come from outputs 0 and 9 to 15: output 0 goes to the first room
        // buffer, output 9 to the second and output 15 to the eighth.
        roomOut[0] = s[kRoomBuffer];
        for (Index k = 9; k <= 15; ++k)
            roomOut[k] = s[kRoomBuffer + k - 8];
        contour.process(roomIn.data(), roomIn.size(), roomOut.data(), roomOut.size(), n);
    }

    selectRendererInputs(in.data(), room, speakerCount, roomChannelSwitch, zeroBuffer, rendererInputs.data());

    // Renderer outputs 0 to 3 land in signals 6, 5, 4 and 3. stageIn below has to name them in the
    // same order, or the channels would be exchanged.
    SampleValue* rendererOut[4] = {s[6], s[5], s[4], s[3]};
    zef.process(rendererInputs.data(), rendererInputs.size(), rendererOut, 4, n);

    const SampleValue* stageIn[4] = {s[6], s[5], s[4], s[3]};
    // The first two results pass through the fader below. The third goes directly to the host's
    // third output and is not faded.
    SampleValue* stageOut[3] = {s[47], s[46], out[2]};
    post.process(stageIn, 4, stageOut, 3, n);

    const SampleValue* faderIn[2] = {s[47], s[46]};
    SampleValue* faderOut[2] = {out[0], out[1]};
    xfade_2.process(faderIn, 2, faderOut, 2, n);

    // These children carry no audio and are called without buffers, so that their clocks move
    // along with the block.
    PatcherBase* controlChildren[] = {&store, &matrixrot, &add, &xfade_1, &remove, &routing, &xfade};
    for (PatcherBase* control : controlChildren)
        control->process(nullptr, 0, nullptr, 0, n);

    // Comes at the end, once the block has been rendered with the per-sample tempo and transport
    // values.
    trimTransportLists();
    endProcess();
}

void toppatcher<EXTERNALENGINE>::trimTransportLists()
{
    // A change in the middle of a block leaves the old value in front of it. After a step from 120
    // to 90 the whole buffer is set to 90, so the next block starts with the new tempo throughout.
    if (tempoNeedsReset) {
        std::fill_n(tempoBuffer, blockSize, lastTempo);
        tempoNeedsReset = false;
    }
    if (stateNeedsReset) {
        std::fill_n(stateBuffer, blockSize, lastTransportState);
        stateNeedsReset = false;
    }
    const std::uint64_t beats = beatTimeChanges.size();
    // The last pair is enough to compute later beats. [0, 0, 2, 1000] shrinks to [2, 1000], which
    // keeps the list from growing with each event.
    if (beats >= 3) {
        const double a = beatTimeChanges[beats - 2];
        const double b = beatTimeChanges[beats - 1];
        beatTimeChanges[0] = a;
        beatTimeChanges[1] = b;
        beatTimeChanges.length = 2;
    }
    const std::uint64_t signatures = timeSignatureChanges.size();
    // The same for the triples: the newest signature moves to the front and the older ones go.
    if (signatures >= 4) {
        const double a = timeSignatureChanges[signatures - 3];
        const double b = timeSignatureChanges[signatures - 2];
        const double c = timeSignatureChanges[signatures - 1];
        timeSignatureChanges[0] = a;
        timeSignatureChanges[1] = b;
        timeSignatureChanges[2] = c;
        timeSignatureChanges.length = 3;
    }
}

// --- presets, tags, messages ----------------------------------------------------------------------

void toppatcher<EXTERNALENGINE>::getPreset(PatcherStateInterface& preset)
{
    stampNow(*this);
    preset.add("__presetid", "prt");
    // The parameter's name is the key, so setPreset() finds a value again whatever order the
    // entries are in.
    for (ParameterIndex index : kPresetOrder)
        preset.getSubState(kParameters[index].name).add("value", parameterValues[index]);
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).getPreset(children.getSubState(kChildNames[c]));
}

void toppatcher<EXTERNALENGINE>::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    updateTime(time);
    // The children are restored before the parameters, so the effects of the parameters act on
    // children that already have their saved state.
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).setPreset(time, children.getSubState(kChildNames[c]));
    for (ParameterIndex index : kPresetOrder) {
        PatcherStateInterface& entry = preset.getSubState(kParameters[index].name);
        // A parameter missing from the preset keeps its present value.
        if (entry.isEmpty() || !entry.containsValue("value"))
            continue;
        double value = 0;
        try {
            value = entry.getDouble("value");
        } catch (const std::exception&) {
            continue; // an entry without a number keeps the parameter as it is
        }
        // Saved values take the same path as live ones: they are clamped, rounded, announced and
        // acted on, and a value that is not finite is refused.
        applyParameter(index, value);
    }
}

ConstCharPointer toppatcher<EXTERNALENGINE>::resolveTag(MessageTag tag) const
{
    if (tag == 0)
        return "";
    if (ConstCharPointer own = resolveFromTable(tag, kOwnTags))
        return own;
    // The first child with an answer wins. A child has to return null for a tag it does not know;
    // even an empty string would end the search here.
    for (Index c = 0; c < kNumChildren; ++c)
        if (ConstCharPointer name = child(c).resolveTag(tag))
            return name;
    return "";
}

const MessageInfo& toppatcher<EXTERNALENGINE>::getMessageInfo(MessageIndex index) const
{
    return index < 2 ? kMessages[index] : NullMessageInfo;
}

void toppatcher<EXTERNALENGINE>::receivePositions(const list& positions)
{
    // Output pairs first, then the speaker count, the room model's voices and the positions
    // through "add" and the rotation.
    if (&positions != &positionsInport)
        positionsInport = positions;
    // A caller may pass positionsInport itself, which is why the copy above is conditional; from
    // here on the stored list is used.
    stampChild(routing);
    routing.p_167_in1_list_set(positionsInport);

    storedLength = double(positionsInport.size());
    // [-30, 0, 30, 0] has four values, and 4 / 2 gives 2 speakers. Five values give 2.5, which the
    // integer box cuts to 2; an empty list gives 0, which the clamp raises to 1.
    const double q = lengthDivisor != 0 ? storedLength / lengthDivisor : 0.0;
    speakerCount = clampTo(number_obj_20.set(q), 1, 32);

    stampChild(contour);
    contour.receivePositions(positionsInport);

    stampChild(add);
    add.p_164_in1_list_set(positionsInport);
}

// Answers a bang on the positions inlet by running the last layout again through the same
// children. The stored length gives the speaker count anew, replacing a count set by hand on
// number_obj-20, and "add" is handed the speakers it kept.
void toppatcher<EXTERNALENGINE>::repeatPositions()
{
    stampChild(routing);
    routing.p_167_in1_list_set(positionsInport);
    const double q = lengthDivisor != 0 ? storedLength / lengthDivisor : 0.0;
    speakerCount = clampTo(number_obj_20.set(q), 1, 32);
    stampChild(contour);
    contour.receivePositionsBang();
    stampChild(add);
    add.p_164_in1_list_set(add.storedSpeakers);
}

void toppatcher<EXTERNALENGINE>::playDefaultLayout()
{
    // An emptied message box plays nothing, so the present layout stays.
    if (!message_obj_247.empty())
        receivePositions(message_obj_247);
}

void toppatcher<EXTERNALENGINE>::storeStartup()
{
    // A member list is reused to carry the single number. If loadmess_obj_67 is empty the store
    // receives 0.
    _numberList.length = 1;
    _numberList[0] = number_obj_25.set(loadmess_obj_67.empty() ? 0.0 : loadmess_obj_67[0]);
    stampChild(store);
    store.receiveStore(_numberList);
}

void toppatcher<EXTERNALENGINE>::processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue,
                                                   ParameterValue value)
{
    updateTime(time);
    switch (index) {
    case kClockRateLimiter: headOrientation.clock(); break;
    case kClockPlayDefaultLayout: playDefaultLayout(); break;
    case kClockStartupToStore: storeStartup(); break;
    // The event acts only if its token is still the newest. A later switchExt() or a number set by
    // hand takes a new token, which turns this event into a no-op.
    case kClockExtOn:
        if (hasValue && extOnPending.isLatest(value))
            numberobj_26_value_set(1);
        break;
    default: break;
    }
}

void toppatcher<EXTERNALENGINE>::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    // The index is passed to each child in turn, as no child is singled out here.
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processDataViewUpdate(index, time);
}

NumberBox* toppatcher<EXTERNALENGINE>::numberBox(MessageTag objectId)
{
    // The hashes are compile-time constants, so two names with the same hash would be duplicate
    // case labels and would not compile. An unknown id gives null, and the callers then ignore the
    // message.
    switch (objectId) {
    case StringHasher::hash32("number_obj-20"): return &number_obj_20;
    case StringHasher::hash32("number_obj-25"): return &number_obj_25;
    case StringHasher::hash32("number_obj-41"): return &number_obj_41;
    case StringHasher::hash32("number_obj-49"): return &number_obj_49;
    case StringHasher::hash32("number_obj-63"): return &number_obj_63;
    case StringHasher::hash32("number_obj-64"): return &number_obj_64;
    case StringHasher::hash32("number_obj-223"): return &number_obj_223;
    case StringHasher::hash32("number_obj-461"): return &number_obj_461;
    default: return nullptr;
    }
}

list* toppatcher<EXTERNALENGINE>::messageBox(MessageTag objectId)
{
    switch (objectId) {
    case StringHasher::hash32("message_obj-247"): return &message_obj_247;
    case StringHasher::hash32("message_obj-71"): return &message_obj_71;
    case StringHasher::hash32("message_obj-256"): return &message_obj_256;
    default: return nullptr;
    }
}

void toppatcher<EXTERNALENGINE>::handleValin(MessageTag objectId, double value)
{
    switch (objectId) {
    // The box keeps the number as sent while the count in use is clamped: 40 leaves 40 in the box
    // and 32 speakers.
    case StringHasher::hash32("number_obj-20"): speakerCount = clampTo(number_obj_20.set(value), 1, 32); break;
    case StringHasher::hash32("number_obj-25"):
        _numberList.length = 1;
        _numberList[0] = number_obj_25.set(value);
        stampChild(store);
        store.receiveStore(_numberList);
        break;
    // Acts on the renderer's inputs alone; the room stage keeps running or stays muted as it was.
    case StringHasher::hash32("number_obj-41"): roomChannelSwitch = number_obj_41.set(value); break;
    case StringHasher::hash32("number_obj-49"):
        extOnPending.next(); // a value set by hand outlasts a pending switch-on
        numberobj_26_value_set(value);
        break;
    // Takes effect at once, without the fade of a sequence and without touching the "EXT" switch.
    // The same holds for number_obj-64 below.
    case StringHasher::hash32("number_obj-63"): send_48_input_number_set(number_obj_63.set(value)); break;
    case StringHasher::hash32("number_obj-64"): send_45_input_number_set(number_obj_64.set(value)); break;
    case StringHasher::hash32("number_obj-223"): numberobj_25_value_set(value); break;
    case StringHasher::hash32("number_obj-461"):
        p_161_target_PARAMu45limiters_number_set(number_obj_461.set(clampTo(value, 0.0, 1.0)));
        break;
    case StringHasher::hash32("toggle_obj-98"):
        // toggle_obj_98 is not written here; it follows through the callback set up in the
        // constructor.
        stampChild(p_obj_109);
        p_obj_109.set(value != 0 ? 1 : 0);
        break;
    default: break;
    }
}

void toppatcher<EXTERNALENGINE>::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                                   ParameterValue value)
{
    updateTime(time);
    // A single number counts as a one-value layout. 1 / 2 gives 0.5, the box makes it 0 and the
    // clamp raises it to one speaker.
    if (tag == kTagPositions) {
        _numberList.length = 1;
        _numberList[0] = value;
        receivePositions(_numberList);
    } else if (tag == kTagHeadOrientation) {
        headOrientation.inportNumber(value);
    } else if (!std::isfinite(value)) {
        // Number boxes and message boxes take no value that is not a finite number.
    } else if (tag == kTagValin) {
        handleValin(objectId, value);
    } else if (tag == kTagFormat) {
        if (NumberBox* box = numberBox(objectId))
            box->setFormat(value);
    } else if (tag == kTagListin) {
        if (list* box = messageBox(objectId)) {
            box->length = 1;
            (*box)[0] = value;
        }
    }
    // Inlet messages are dealt with above, so the children just receive the time. Other messages
    // are offered to each child as well, since the object id may belong to one of them.
    if (isInport(tag))
        stampChildren(time);
    else
        for (Index c = 0; c < kNumChildren; ++c)
            child(c).processNumMessage(tag, objectId, time, value);
}

void toppatcher<EXTERNALENGINE>::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                                    const list& payload)
{
    updateTime(time);
    if (tag == kTagPositions) {
        // The payload is copied into positionsInport, so later bangs do not depend on the caller's
        // list.
        receivePositions(payload);
    } else if (tag == kTagHeadOrientation) {
        headOrientation.inportList(payload);
    } else if (tag == kTagListin) {
        if (list* box = messageBox(objectId))
            *box = payload;
    }
    if (isInport(tag))
        stampChildren(time);
    else
        for (Index c = 0; c < kNumChildren; ++c)
            child(c).processListMessage(tag, objectId, time, payload);
}

void toppatcher<EXTERNALENGINE>::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == kTagPositions) {
        // A bang carries no data, so the stored positions are used again.
        repeatPositions();
    } else if (tag == kTagHeadOrientation) {
        headOrientation.inportBang();
    } else if (tag == kTagListin && objectId == StringHasher::hash32("message_obj-247")) {
        playDefaultLayout();
    } else if (tag == kTagListin && objectId == StringHasher::hash32("message_obj-71")) {
        if (!message_obj_71.empty())
            headOrientation.offerList(message_obj_71);
    } else if (tag == kTagStartupBang && objectId == StringHasher::hash32("loadbang_obj-248")) {
        playDefaultLayout();
    } else if (tag == kTagStartupBang && objectId == StringHasher::hash32("loadmess_obj-67")) {
        storeStartup();
    }
    if (isInport(tag))
        stampChildren(time);
    else
        for (Index c = 0; c < kNumChildren; ++c)
            child(c).processBangMessage(tag, objectId, time);
}

void toppatcher<EXTERNALENGINE>::stampChildren(MillisecondTime time)
{
    // Keeps the children's clocks level with this one after a message that was not passed on to
    // them.
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).updateTime(time);
}

// --- transport ------------------------------------------------------------------------------------

Index toppatcher<EXTERNALENGINE>::sampleOf(MillisecondTime time) const
{
    EngineInterface* engine = getEngine();
    const double now = engine ? engine->getCurrentTime() : patcherTime;
    // Milliseconds from now to a sample offset: at 48000 Hz an event 2.5 ms ahead is sample 120.
    // Past times count as sample 0. An offset outside the block becomes the largest Index, which
    // fails the callers' test against blockSize.
    const double k = std::trunc(std::max(0.0, time - now) * sampleRate / 1000.0);
    return k >= 0 && k < double(blockSize) ? Index(k) : std::numeric_limits<Index>::max();
}

double toppatcher<EXTERNALENGINE>::tempoAt(MillisecondTime time) const
{
    const Index k = sampleOf(time);
    // The buffer has one tempo per sample, so a time before a change inside the block still reads
    // the old tempo. Outside the block, or without a buffer, the last known tempo answers.
    return k < blockSize && tempoBuffer ? tempoBuffer[k] : lastTempo;
}

double toppatcher<EXTERNALENGINE>::transportStateAt(MillisecondTime time) const
{
    const Index k = sampleOf(time);
    return k < blockSize && stateBuffer ? stateBuffer[k] : lastTransportState;
}

std::uint64_t toppatcher<EXTERNALENGINE>::timeSignatureIndexAt(MillisecondTime time) const
{
    std::uint64_t triple = 0;
    // triple + 5 is the time of the following triple. In [4, 4, 0, 3, 4, 2000] time 1500 gives
    // index 0, and time 2000 gives index 3.
    while (triple + 5 < timeSignatureChanges.size() && timeSignatureChanges[triple + 5] <= time)
        triple += 3;
    return triple;
}

double toppatcher<EXTERNALENGINE>::beatTimeAt(MillisecondTime time) const
{
    std::uint64_t pair = 0;
    // pair + 3 is the time of the following pair, so the loop stops at the last change that is not
    // later than the asked time.
    while (pair + 3 < beatTimeChanges.size() + 0 && beatTimeChanges[pair + 3] <= time)
        pair += 2;
    const double beat = beatTimeChanges[pair];
    const double at = beatTimeChanges[pair + 1];
    // While the transport stands still the beat stays at the stored value.
    if (transportStateAt(time) == 0)
        return beat;
    // Beats since the change: from beat 8 at 1000 ms with a tempo of 120, time 1500 gives 8 + 500
    // x 120 / 60000 = 9.
    return beat + (time - at) * tempoAt(time) / 60000.0;
}

void toppatcher<EXTERNALENGINE>::fillFrom(SampleValue* buffer, MillisecondTime time, double value)
{
    // A time beyond the block writes nothing; the callers set the reset flag, and
    // trimTransportLists() then fills the buffer with the new value.
    const Index k = sampleOf(time);
    if (buffer && k < blockSize)
        std::fill(buffer + k, buffer + blockSize, value);
}

void toppatcher<EXTERNALENGINE>::processTempoEvent(MillisecondTime time, double tempo)
{
    updateTime(time);
    if (tempoAt(time) == tempo)
        return;
    // The beat has to be read before the buffer changes, because it is reached with the old tempo.
    // From beat 0 at time 0 with tempo 120, a change to 60 at 1000 ms stores the pair (2, 1000),
    // and time 2000 is then beat 3.
    beatTimeChanges.push(beatTimeAt(time));
    beatTimeChanges.push(time);
    fillFrom(tempoBuffer, time, tempo);
    lastTempo = tempo;
    tempoNeedsReset = true;
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processTempoEvent(time, tempo);
}

void toppatcher<EXTERNALENGINE>::processTransportEvent(MillisecondTime time, TransportState state)
{
    updateTime(time);
    const double value = double(state);
    // A repeated state is dropped here and is not passed to the children.
    if (transportStateAt(time) == value)
        return;
    // Stored while the old state still applies. On a stop this freezes the beat reached so far,
    // and on a start counting goes on from the frozen beat at this time.
    beatTimeChanges.push(beatTimeAt(time));
    beatTimeChanges.push(time);
    fillFrom(stateBuffer, time, value);
    lastTransportState = value;
    stateNeedsReset = true;
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processTransportEvent(time, state);
}

void toppatcher<EXTERNALENGINE>::processBeatTimeEvent(MillisecondTime time, double beatTime)
{
    updateTime(time);
    const double running = beatTimeAt(time);
    // A reported beat within 0.001 of the computed one counts as the same position: the own value
    // is kept and the children hear nothing. Either way a new pair is stored, from which later
    // beats are computed.
    if (std::fabs(beatTime - running) > 0.001) {
        beatTimeChanges.push(beatTime);
        beatTimeChanges.push(time);
        for (Index c = 0; c < kNumChildren; ++c)
            child(c).processBeatTimeEvent(time, beatTime);
    } else {
        beatTimeChanges.push(running);
        beatTimeChanges.push(time);
    }
}

void toppatcher<EXTERNALENGINE>::processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator,
                                                           std::int64_t denominator)
{
    updateTime(time);
    const std::uint64_t triple = timeSignatureIndexAt(time);
    // Compared with the signature valid at this time; an equal one adds no triple and is not
    // passed on.
    if (timeSignatureChanges[triple] == double(numerator) && timeSignatureChanges[triple + 1] == double(denominator))
        return;
    timeSignatureChanges.push(double(numerator));
    timeSignatureChanges.push(double(denominator));
    timeSignatureChanges.push(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processTimeSignatureEvent(time, numerator, denominator);
}

void toppatcher<EXTERNALENGINE>::processBBUEvent(MillisecondTime time, double bars, double beats, double units)
{
    updateTime(time);
    const std::uint64_t triple = timeSignatureIndexAt(time);
    const double numerator = timeSignatureChanges[triple];
    const double denominator = timeSignatureChanges[triple + 1];
    const double beat = beatTimeAt(time);
    // A zero denominator or units that are not finite leave barOffset as it was; the children
    // still receive the event.
    if (denominator > 0 && std::isfinite(units)) {
        // A quarter note has 480 units, so a beat has 480 in 4/4 and 240 in 6/8.
        const double unitsPerBeat = 4.0 / denominator * 480.0;
        double wholeBeats = beats - 1;
        double rest = units;
        if (rest > unitsPerBeat) {
            // Whole beats carried out of the units, as many as leave 0 < rest <= one beat.
            const double carried = std::ceil(rest / unitsPerBeat) - 1;
            // In 6/8 with 600 units, ceil(2.5) - 1 carries 2 beats and leaves 120 units.
            rest -= carried * unitsPerBeat;
            wholeBeats += carried;
        }
        // The reported position in beats, less the running position converted from quarter notes.
        // In 4/4, bar 3, beat 2 and 240 units give 8 + 1 + 0.5 = 9.5; with the running beat at 9.5
        // the offset is 0.
        barOffset = (bars - 1) * numerator + wholeBeats + rest / unitsPerBeat - 0.25 * denominator * beat;
    }
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processBBUEvent(time, bars, beats, units);
}

} // namespace PRT
