/*
 * Runs the last stage of the signal path and passes control messages on to its eight children. In
 * a block, audio goes through the crossfeed, the unmuted banks, the "EXT" chain and the limiter in
 * that order, and six shared work buffers carry it from step to step. Settings arrive through the
 * setters and list outlets, which either change the stage's own gains and mutes or stamp a child
 * with the stage's time before handing it the value. Presets, tags and events are passed on by
 * loops over child(), so the child order is the same in all of them.
 */
#include "output/OutputStage.h"

#include "PRT_Logger.h"
#include "PRT_PatcherState.h"

#include <algorithm>
#include <atomic>

namespace PRT::patch {

namespace {

// These strings are also the keys under which getPreset and setPreset find each child's state, so
// a changed name no longer matches presets saved before. The order must agree with the cases in
// child(): entry 3, "LIM-2", belongs to lim2.
const char* const kChildNames[OutputStage::kNumChildren] = {"=>",   "MUSIC", "EXT",     "LIM-2",
                                                            "MOVIE", "led",   "p_obj-9", "<="};
constexpr MessageTag kTagValin = StringHasher::hash32("valin");
// The toggle numbers run against the child order: 20 belongs to the music bank, 19 to the movie
// bank.
constexpr MessageTag kMusicToggle = StringHasher::hash32("POST/toggle_obj-20");
constexpr MessageTag kMovieToggle = StringHasher::hash32("POST/toggle_obj-19");

// A silencing value the page or the store can send on purpose: kept, but said once per process.
void warnOnce(std::atomic<bool>& said, const char* text)
{
    // The exchange returns the earlier value, so only the first caller sees false and logs, even
    // if two threads arrive together. Relaxed order is enough because the flag guards no other
    // data.
    if (!said.exchange(true, std::memory_order_relaxed))
        s_console.log(LogLevel::Warning, text);
}
// One flag per message, so that one warning does not use up the other. They are shared by all
// stages in the process.
std::atomic<bool> g_saidBothMuted{false};
std::atomic<bool> g_saidEmptyTrim{false};

} // namespace

// An index past the end gives an empty string, not null.
const char* OutputStage::childName(Index index) { return index < kNumChildren ? kChildNames[index] : ""; }

PatcherBase& OutputStage::child(Index index)
{
    // The default case also takes index 7, so an index beyond the range ends at relayOut as well.
    switch (index) {
    case 0: return relayIn;
    case 1: return music;
    case 2: return ext;
    case 3: return lim2;
    case 4: return movie;
    case 5: return led;
    case 6: return p_obj_9;
    default: return relayOut;
    }
}

OutputStage::~OutputStage()
{
    for (SampleValue* w : work)
        freeSignal(w);
    reportPatcherDestroyed(kName);
}

void OutputStage::initialize()
{
    resetTimes();
    trimGains = {1.0, 1.0};
    volumeGains = {1.0, 1.0};
    for (Index c = 0; c < kNumChildren; ++c)
        initializeChild(child(c), 0); // no child has parameters
    // Set after the child loop, so that initialising a child cannot undo it. Both banks give zeros
    // until setBankMutes or a toggle message clears one of the mutes.
    music.muted = movie.muted = 1;
    PatcherBase::initialize();
}

void OutputStage::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // The work pointers start as null and this is the only place that offers them for allocation,
    // so process depends on this call having been made.
    prepareBase(rate, maxFrames, force, work[0], work[1], work[2], work[3], work[4], work[5]);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).prepareToProcess(rate, maxFrames, force);
}

// The steps must keep their order because buffers change their meaning on the way. work[0] and
// work[1] first hold the summed pairs and later the "EXT" result, work[2] and work[3] hold the
// bank sum, and work[4] and work[5] hold the limiter's gains.
void OutputStage::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* in[4];
    for (Index k = 0; k < 4; ++k)
        in[k] = inputOrZero(inputs, numInputs, k);
    // These are first written by the limiter, long after the inputs have been read for the last
    // time in the crossfeed step.
    SampleValue* out[3];
    for (Index k = 0; k < 3; ++k)
        out[k] = outputOrScratch(outputs, numOutputs, k);
    SampleValue* const aL = work[0];
    SampleValue* const aR = work[1];
    SampleValue* const muL = work[2];
    SampleValue* const muR = work[3];
    SampleValue* const moL = work[4];
    SampleValue* const moR = work[5];

    relayIn.process(nullptr, 0, nullptr, 0, n);

    // Second pair with its crossfeed, added into the first.
    p_obj_9.processAdding(in[2], in[3], in[0], in[1], aL, aR, n);

    // The banks: a muted one is not run and gives zeros; the sum of the two is formed as the later
    // bank's output plus the earlier's (the same sum: addition commutes bit for bit), a muted one
    // added as the constant 0.
    const bool musicOn = music.muted == 0, movieOn = movie.muted == 0;
    if (musicOn && movieOn) {
        SampleValue* bankOut[2] = {muL, muR};
        const SampleValue* bankIn[2] = {aL, aR};
        music.process(bankIn, 2, bankOut, 2, n);
        // The music result is both the addend and the destination, so music has to run first. With
        // 0.2 from music and 0.3 from movie, muL ends at 0.5.
        movie.processAdding(aL, aR, muL, muR, muL, muR, n);
    } else if (musicOn) {
        music.processAdding(aL, aR, zeroBuffer, zeroBuffer, muL, muR, n);
    } else if (movieOn) {
        movie.processAdding(aL, aR, zeroBuffer, zeroBuffer, muL, muR, n);
    } else {
        // The buffers still hold the previous block, and "EXT" reads them whether or not a bank
        // has run.
        std::fill_n(muL, n, 0.0);
        std::fill_n(muR, n, 0.0);
    }

    // "EXT" into the first pair's buffers, with trim and then "Volume" in its last pass.
    ext.processScaled(muL, muR, aL, aR, n, {trimGains, volumeGains});

    // The limiter's gains go to the bank buffers, their sum to the indicator.
    {
        const SampleValue* limIn[2] = {aL, aR};
        // The first two channels are the finished audio. The gains can go to moL and moR because
        // nothing else in the block uses those buffers.
        SampleValue* limOut[4] = {out[0], out[1], moL, moR};
        lim2.process(limIn, 2, limOut, 4, n);
    }
    led.processSum(moL, moR, out[2], n);

    relayOut.process(nullptr, 0, nullptr, 0, n);
    endProcess();
}

void OutputStage::setBankMutes(std::uint64_t musicMuted, std::uint64_t movieMuted)
{
    // The values are stored as given, and process compares them with 0, so any nonzero value
    // mutes.
    music.muted = std::int64_t(musicMuted);
    movie.muted = std::int64_t(movieMuted);
    if (musicMuted != 0 && movieMuted != 0)
        warnOnce(g_saidBothMuted, "output stage: a \"Mode\" value other than 0 or 1 mutes both equaliser banks");
}

void OutputStage::setLimiterSwitch(double value)
{
    // The limiter and the indicator must get the same value, otherwise the activity signal would
    // not follow the limiter's state.
    lim2.updateTime(patcherTime);
    lim2.setRampTarget(value);
    led.updateTime(patcherTime);
    led.setGateTargets(value);
}

void OutputStage::p_161_target_EQ_list_set(const list& bandList)
{
    music.receiveEqBandList(patcherTime, bandList);
    ext.receiveEqBandList(patcherTime, bandList);
    movie.receiveEqBandList(patcherTime, bandList);
}

void OutputStage::eventoutlet_82_in1_list_set(const list& trim)
{
    // Only item 0 counts and it drives both channels: {0.5, 0.8} gives 0.5 left and right. An
    // empty list has no item to read and becomes gain 0.
    const double gain = trim.empty() ? 0.0 : trim[0];
    if (trim.empty())
        warnOnce(g_saidEmptyTrim, "output stage: an empty output trim list silences the output");
    // Trim and "Volume" multiply ahead of the limiter: trim 0.5 with volume 0.8 passes a sample on
    // at 0.4 of its level.
    trimGains = {gain, gain};
}

void OutputStage::eventoutlet_83_in1_list_set(const list& limiterSettings)
{
    lim2.updateTime(patcherTime);
    lim2.receiveSettings(limiterSettings);
}

void OutputStage::eventoutlet_87_in1_list_set(const list& extSettings)
{
    ext.updateTime(patcherTime);
    ext.eventoutlet_87_in1_list_set(extSettings);
}

void OutputStage::eventoutlet_81_in1_list_set(const list& crossfeedSettings)
{
    p_obj_9.updateTime(patcherTime);
    p_obj_9.eventoutlet_81_in1_list_set(crossfeedSettings);
}

// --- presets, tags, messages --------------------------------------------------------------

void OutputStage::getPreset(PatcherStateInterface& preset)
{
    // Without an engine there is no current time to ask for, so the stage's last known time stays.
    updateTime(getEngine() ? getEngine()->getCurrentTime() : patcherTime);
    PatcherStateInterface& children = preset.getSubState("__sps");
    // Only the children write state here; trimGains and volumeGains are not part of it.
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).getPreset(children.getSubState(kChildNames[c]));
}

void OutputStage::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).setPreset(time, children.getSubState(kChildNames[c]));
}

ConstCharPointer OutputStage::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"POST/toggle_obj-19", "POST/toggle_obj-20", "valin", "valout"};
    if (ConstCharPointer own = resolveFromTable(tag, names))
        return own;
    // child() is not const, so the cast is needed to reuse its order. Only the const resolveTag is
    // called through it.
    auto& self = const_cast<OutputStage&>(*this);
    for (Index c = 0; c < kNumChildren; ++c)
        if (ConstCharPointer name = self.child(c).resolveTag(tag))
            return name;
    return nullptr;
}

void OutputStage::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    // Any nonzero value mutes the bank, so 1 silences it and 0 lets it sound. The message still
    // goes on to all children afterwards.
    if (tag == kTagValin && objectId == kMusicToggle)
        music.muted = value != 0 ? 1 : 0;
    else if (tag == kTagValin && objectId == kMovieToggle)
        movie.muted = value != 0 ? 1 : 0;
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processNumMessage(tag, objectId, time, value);
}

void OutputStage::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processListMessage(tag, objectId, time, values);
}

void OutputStage::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processBangMessage(tag, objectId, time);
}

void OutputStage::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    // The stage's own time is left as it is here, unlike in the event handlers around it.
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processDataViewUpdate(index, time);
}

void OutputStage::processTempoEvent(MillisecondTime time, double tempo)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processTempoEvent(time, tempo);
}

void OutputStage::processTransportEvent(MillisecondTime time, TransportState state)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processTransportEvent(time, state);
}

void OutputStage::processBeatTimeEvent(MillisecondTime time, double beatTime)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processBeatTimeEvent(time, beatTime);
}

void OutputStage::processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processTimeSignatureEvent(time, numerator, denominator);
}

void OutputStage::processBBUEvent(MillisecondTime time, double bars, double beats, double units)
{
    updateTime(time);
    for (Index c = 0; c < kNumChildren; ++c)
        child(c).processBBUEvent(time, bars, beats, units);
}

} // namespace PRT::patch
