/*
 * Runs a stereo signal through a diffuser, a delay and three EQ bands, then blends the result with
 * the untouched input. Audio comes in through process() or processScaled(), which share run(); it
 * passes between two pairs of work buffers handed to prepareToProcess() beforehand. A separate
 * child, p_obj_109, decides through a callback whether the five stages run or stay silent, and a
 * switch ramp fades between the input and the processed path. Messages, presets and transport
 * events first move the chain's own time on or go straight to the children, in one fixed order.
 */
#include "output/ExtChain.h"

#include "PRT_PatcherState.h"
#include "dsp/ScaledSums.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

namespace {

// Paired by index with the child array in forEachChild(), so both must keep the same order. The
// names are also the preset keys of the children: a changed name looks up a different sub-state.
constexpr const char* kChildNames[ExtChain::kNumChildren] = {"p_obj-109", "EQ", "EQ[1]", "EQ[2]", "del", "Blur~"};
constexpr const char* kLoadmess = "POST/EXT/loadmess_obj-5";
constexpr const char* kToggle10 = "POST/EXT/toggle_obj-10";
constexpr const char* kToggle40 = "POST/EXT/toggle_obj-40";
constexpr const char* kToggle9 = "POST/EXT/toggle_obj-9";

constexpr MessageTag kTagValin = StringHasher::hash32("valin");
constexpr MessageTag kTagStartupBang = StringHasher::hash32("startupbang");

} // namespace

ExtChain::ExtChain()
{
    // The lambda captures nothing and gets the chain as a plain pointer, so the chain must stay at
    // its address while connected. It takes over the child's time before the flags change, so that
    // the chain does not lag behind the event that caused the change.
    p_obj_109.connect(
        [](void* owner, const DelayedMute& source, std::uint64_t muted) {
            auto& chain = *static_cast<ExtChain*>(owner);
            chain.updateTime(source.patcherTime);
            chain.setStagesMuted(muted);
        },
        this);
}

ExtChain::~ExtChain()
{
    for (SampleValue* s : {_p0, _p1, _q0, _q1, _ramp})
        freeSignal(s);
}

// p_obj_109 comes first, so whatever is forwarded here reaches the mute control before the stages
// it controls.
template <typename Visit>
void ExtChain::forEachChild(Visit visit)
{
    PatcherBase* children[kNumChildren] = {&p_obj_109, &eq, &eq1, &eq2, &del, &blur};
    for (Index c = 0; c < kNumChildren; ++c)
        visit(*children[c], kChildNames[c]);
}

void ExtChain::initialize()
{
    resetTimes();
    item0 = 0;
    dryLeft = dryRight = 0;
    // With no dry share and the switch at 1, the starting output is 0.17 times the chain's result,
    // until a settings list or the switch changes it.
    chainGainLeft = chainGainRight = 0.17;
    switchRamp.reset(1.0);
    switchTarget = 1;
    loadmess_obj_5 = list{1};
    // Every child reports 0 parameters, so each one's offset is 0; the stages start muted.
    forEachChild([this](PatcherBase& child, const char*) { initializeChild(child, 0); });
    PatcherBase::initialize();
}

void ExtChain::initializeObjects()
{
    del.initializeObjects();
    blur.initializeObjects();
}

void ExtChain::allocateDataRefs()
{
    del.allocateDataRefs();
    blur.allocateDataRefs();
}

void ExtChain::startup()
{
    del.startup();
    blur.startup();
    stampNow(*this);
    // The event comes back through processClockEvent(), which sets the switch target from
    // loadmess_obj_5.
    scheduleStartup(*this, kStartupEvent);
}

// run() writes n samples into the work buffers, so a block must not be longer than the maxFrames
// given here.
void ExtChain::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force, _p0, _p1, _q0, _q1, _ramp);
    forEachChild([&](PatcherBase& child, const char*) { child.prepareToProcess(rate, maxFrames, force); });
}

void ExtChain::setStagesMuted(std::uint64_t muted)
{
    // Any nonzero value becomes 1. p_obj_109 is left out, so it keeps running while the stages are
    // muted and can lift the mute again.
    const auto flag = std::int64_t(muted != 0);
    blur.muted = del.muted = eq2.muted = eq1.muted = eq.muted = flag;
}

// The flags are listed in signal order (diffuser, delay, eq2, eq1, eq), not in the order of
// forEachChild().
std::array<std::uint64_t, ExtChain::kNumStages> ExtChain::stageMuted() const
{
    return {std::uint64_t(blur.muted), std::uint64_t(del.muted), std::uint64_t(eq2.muted), std::uint64_t(eq1.muted),
            std::uint64_t(eq.muted)};
}

// A muted stage is not a bypass: the stages after it get silence as input, while the dry share
// added in run() is still heard.
void ExtChain::runStage(PatcherBase& stage, const SampleValue* inL, const SampleValue* inR, SampleValue* outL,
                        SampleValue* outR, Index n)
{
    if (stage.muted != 0) {
        // A muted stage is not run: its state waits, its outputs are silence.
        std::fill_n(outL, n, 0.0);
        std::fill_n(outR, n, 0.0);
        return;
    }
    const SampleValue* ins[2] = {inL, inR};
    SampleValue* outs[2] = {outL, outR};
    stage.process(ins, 2, outs, 2, n);
}

void ExtChain::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                       Index numOutputs, Index n)
{
    beginProcess(n);
    const auto [inL, inR, outL, outR] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    run(inL, inR, outL, outR, n, nullptr);
    endProcess();
}

void ExtChain::processScaled(const SampleValue* inL, const SampleValue* inR, SampleValue* outL, SampleValue* outR,
                             Index n, const OutputScales& scales)
{
    beginProcess(n);
    run(inL, inR, outL, outR, n, &scales);
    endProcess();
}

// The inputs are read again at the end, for the dry share and the switch, so the stages write only
// to the work buffers and never to inL or inR.
void ExtChain::run(const SampleValue* inL, const SampleValue* inR, SampleValue* outL, SampleValue* outR, Index n,
                   const OutputScales* scales)
{
    // The chain hands its signal between two pairs; its result ends in (p0, p1).
    runStage(blur, inL, inR, _p0, _p1, n);
    runStage(del, _p0, _p1, _q0, _q1, n);
    // The joint pass is taken only if none of the three is muted, since a muted band must output
    // silence. Both ways end in (p0, p1): the joint pass goes from q to p, the single stages from
    // q to p to q to p.
    if (!eq2.muted && !eq1.muted && !eq.muted) {
        EqBandBase* const bands[3] = {&eq2, &eq1, &eq}; // in one pass, as one after the other
        runEqSeries(bands, 3, _q0, _q1, _p0, _p1, n);
    } else {
        runStage(eq2, _q0, _q1, _p0, _p1, n);
        runStage(eq1, _p0, _p1, _q0, _q1, n);
        runStage(eq, _q0, _q1, _p0, _p1, n);
    }

    // Comes after the stages have tested their flags, so a mute that changes during this call acts
    // from the next block on.
    p_obj_109.process(nullptr, 0, nullptr, 0, n);

    // The processed path, the input at its dry share plus the chain at its level, faded in from
    // the input by the switch; where the switch holds still, in one pass with the output scales.
    if (switchRamp.pending() == 0) {
        // Clamped, so that neither share of the crossfade can go negative. At g = 1 only the
        // processed path is left, at g = 0 only the input.
        const double g = std::min(std::max(switchRamp.value, 0.0), 1.0);
        if (scales)
            crossfadeScaledSumsTwice(g, inL, dryLeft, _p0, chainGainLeft, outL, scales->first[0],
                                     scales->second[0], inR, dryRight, _p1, chainGainRight, outR, scales->first[1],
                                     scales->second[1], n);
        else
            crossfadeScaledSums(g, inL, dryLeft, _p0, chainGainLeft, outL, inR, dryRight, _p1, chainGainRight, outR,
                                n);
        return;
    }
    // The stages are done with p0 and p1, so the sums may overwrite them. The scales follow the
    // crossfade and so act on the input's share as well.
    scaledSum(inL, dryLeft, _p0, chainGainLeft, _p0, n);
    scaledSum(inR, dryRight, _p1, chainGainRight, _p1, n);
    switchRamp.crossfade(_ramp, *this, inL, _p0, outL, inR, _p1, outR, n);
    if (scales) {
        scaleTwice(outL, scales->first[0], scales->second[0], n);
        scaleTwice(outR, scales->first[1], scales->second[1], n);
    }
}

// --- inputs -----------------------------------------------------------------------------------

// Items of the "EXT" list; a shorter list applies the items it has, items past 6 are ignored:
//   0  kept (truncated), no effect
//   1  dry share of both channels, truncated toward zero (so only 0 or a whole number)
//   2  cutoff of the diffuser's four low-passes (Hz)
//   3  chain level of both channels (linear)
//   4  delay base of both delay voices (ms); each voice draws with the old base first
//   5  mix position of both delay voices
//   6  cutoff of the delay's two low-passes (Hz)
void ExtChain::eventoutlet_87_in1_list_set(const list& settings)
{
    const std::uint64_t n = settings.size();
    if (n > 0)
        item0 = std::trunc(settings[0]);
    // For example 0.9 gives 0 and 1.7 gives 1.
    if (n > 1)
        dryLeft = dryRight = std::trunc(settings[1]);
    if (n > 2) {
        // The child is brought to the chain's time before its setter, so the change does not act
        // at an older time; the delay's setters below do the same.
        blur.updateTime(patcherTime);
        blur.setCutoff(settings[2]);
    }
    if (n > 3)
        chainGainLeft = chainGainRight = settings[3];
    if (n > 4) {
        del.updateTime(patcherTime);
        del.setDelayBase(settings[4]);
    }
    if (n > 5) {
        del.updateTime(patcherTime);
        del.setMix(settings[5]);
    }
    if (n > 6) {
        del.updateTime(patcherTime);
        del.setCutoff(settings[6]);
    }
}

// Until the ramp has nothing pending, run() takes the path with the separate crossfade.
void ExtChain::setSwitchTarget(double target)
{
    switchTarget = target;
    switchRamp.setTargetNow(target, *this);
}

void ExtChain::receiveEqBandList(MillisecondTime time, const list& values)
{
    // The bands are offered in the order eq, eq1, eq2, the reverse of the order in which the
    // signal passes them.
    offerEqBandList(*this, time, values, {&eq, &eq1, &eq2});
}

// --- patcher events ---------------------------------------------------------------------------

void ExtChain::getPreset(PatcherStateInterface& preset)
{
    // Without an engine the time stays as it is. Only the children's states are stored under
    // "__sps"; the chain's own levels and switch target are not among them. setPreset() must use
    // the same key.
    updateTime(getEngine() ? getEngine()->getCurrentTime() : patcherTime);
    PatcherStateInterface& children = preset.getSubState("__sps");
    forEachChild([&](PatcherBase& child, const char* name) { child.getPreset(children.getSubState(name)); });
}

void ExtChain::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    PatcherStateInterface& children = preset.getSubState("__sps");
    forEachChild([&](PatcherBase& child, const char* name) { child.setPreset(time, children.getSubState(name)); });
}

ConstCharPointer ExtChain::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {kLoadmess, kToggle10, kToggle40, kToggle9, "valin", "valout", "startupbang"};
    if (ConstCharPointer name = resolveFromTable(tag, names))
        return name;
    // Listed again because forEachChild() is not const. The chain's own names are tried first,
    // then the children in order, and the first match wins.
    const PatcherBase* children[kNumChildren] = {&p_obj_109, &eq, &eq1, &eq2, &del, &blur};
    for (const PatcherBase* child : children)
        if (ConstCharPointer name = child->resolveTag(tag))
            return name;
    return nullptr;
}

void ExtChain::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    if (tag == kTagValin && (objectId == StringHasher::hash32(kToggle10) || objectId == StringHasher::hash32(kToggle40))) {
        // Set by hand: the flags change now, and a mute still pending from a "Contour" 0 is void.
        p_obj_109.updateTime(time);
        p_obj_109.set(value != 0 ? 1 : 0);
    }
    // The message still goes to all children, p_obj_109 included, after a toggle was handled
    // above.
    forEachChild([&](PatcherBase& child, const char*) { child.processNumMessage(tag, objectId, time, value); });
}

void ExtChain::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) { child.processListMessage(tag, objectId, time, values); });
}

void ExtChain::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    // A bang sent by hand repeats what the startup event does, using the first item of the list.
    if (tag == kTagStartupBang && objectId == StringHasher::hash32(kLoadmess))
        setSwitchTarget(loadmess_obj_5[0]);
    forEachChild([&](PatcherBase& child, const char*) { child.processBangMessage(tag, objectId, time); });
}

void ExtChain::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    // Other indices only move the time on; clock events are not passed to the children.
    if (index == kStartupEvent)
        setSwitchTarget(loadmess_obj_5[0]);
}

void ExtChain::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) { child.processDataViewUpdate(index, time); });
}

void ExtChain::processTempoEvent(MillisecondTime time, double tempo)
{
    // As in the four handlers below, the chain keeps nothing of the event but its time, and moves
    // that on before any child reacts.
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) { child.processTempoEvent(time, tempo); });
}

void ExtChain::processTransportEvent(MillisecondTime time, TransportState state)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) { child.processTransportEvent(time, state); });
}

void ExtChain::processBeatTimeEvent(MillisecondTime time, double beatTime)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) { child.processBeatTimeEvent(time, beatTime); });
}

void ExtChain::processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) {
        child.processTimeSignatureEvent(time, numerator, denominator);
    });
}

void ExtChain::processBBUEvent(MillisecondTime time, double bars, double beats, double units)
{
    updateTime(time);
    forEachChild([&](PatcherBase& child, const char*) { child.processBBUEvent(time, bars, beats, units); });
}

} // namespace PRT::patch
