/*
 * Renders one early voice: it picks one of eight input buses, takes taps from it, mixes them to
 * two signals, filters these and adds them through a 2 by 8 gain matrix to outputs 0 to 7, while
 * outputs 8 to 15 receive the sends. The block is cut into steps that depend on each other, from
 * startBlock through makeTaps to endBlockTerms, and process runs them in that order. Control
 * values reach the matrix as triples from p_10, which are collected in targetGain and copied to
 * gain once per block. The voice stays muted until its start-up action has run.
 */
#include "room/EarlyReflectionVoice.h"

#include "PRT_PatcherState.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

namespace {

constexpr const char* kVoiceLoadbang = "CONTOUR/early/loadbang_obj-2";
constexpr const char* kSpreadBox = "CONTOUR/early/number_obj-23";
constexpr const char* kTripleBox = "CONTOUR/early/message_obj-18";

} // namespace

void EarlyReflectionVoice::initialize()
{
    resetTimes();
    numberobj_07 = NumberBox{};
    busChoice = 1;
    // Both matrices start at zero, so the voice adds nothing to the room outputs until triples
    // have arrived.
    for (auto& row : gain)
        row.fill(0);
    for (auto& row : targetGain)
        row.fill(0);
    // The handlers refill these lists with push, so the room for them is set aside here.
    reserveList(message_obj_18, 8);
    reserveList(syncList, 8);
    reserveList(directionalFilterPair, 8);
    initializeChild(p_10, 0);
    initializeChild(p_11, 0);
    initializeChild(p_12, 0);
    // Without this link p_10 still computes its gains, but no triple reaches the matrix.
    p_10.sendsTo(*this);
    PatcherBase::initialize(); // muted until the start-up
}

void EarlyReflectionVoice::initializeObjects()
{
    // This fills only the box's list; the matrix is not changed by it.
    message_obj_18 = list{1, 4, 0.707107};
    numberobj_07.format = NumberBox::kFractional;
    p_10.number_obj_10.format = NumberBox::kFractional;
    p_10.number_obj_9.format = NumberBox::kFractional;
    // With its rows still empty, p_10 would find no row for any voice number and send nothing.
    p_10.p_obj_18.initializeObjects();
    p_12.initializeObjects();
}

void EarlyReflectionVoice::startup()
{
    stampNow(*this);
    stampNow(p_10);
    stampNow(p_11);
    stampNow(p_12);
    p_11.p_obj_29.startup();
    p_12.startup();
    // The voice's own start is only scheduled here and happens when processClockEvent receives
    // this index, so voiceNumber has to be set by then.
    scheduleStartup(*this, kRoomStartupBang);
}

void EarlyReflectionVoice::startupAction()
{
    muted = 0; // the voice's mute list [n, 0]
    // This sends no triples. A spread that came while the selector was still 0 sent none either,
    // so another one has to follow before the matrix fills.
    p_10.receiveVoiceNumber(double(voiceNumber));
    busChoice = double(voiceNumber);
}

void EarlyReflectionVoice::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    _taps.grow(maxFrames);
    p_10.prepareToProcess(rate, maxFrames, force);
    p_11.prepareToProcess(rate, maxFrames, force);
    p_12.prepareToProcess(rate, maxFrames, force);
}

namespace {
// The voice's room sums into the container's buses; its own work signals never are those buses.
void addMix(const SampleValue* __restrict a, double ga, const SampleValue* __restrict b, double gb,
            SampleValue* __restrict out, Index n)
{
    // The result is added to what the bus already holds, so clearing the buses is up to the
    // caller.
    for (Index i = 0; i < n; ++i)
        out[i] += ga * a[i] + gb * b[i];
}
} // namespace

void EarlyReflectionVoice::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                                   Index numOutputs, Index n)
{
    SampleValue* sends[8];
    for (Index j = 0; j < 8; ++j)
        sends[j] = outputOrScratch(outputs, numOutputs, 8 + j);
    // A muted voice leaves the room outputs untouched, which equals adding silence to them.
    if (!beginBlock(inputs, numInputs, n, _taps.data(), sends, false))
        return;
    Biquad* f[2];
    const double* in[2];
    double* out[2];
    // Both mixed signals are filtered as a pair, and this has to happen before endBlockTerms calls
    // finish on p_11.
    p_11.filterLanes(mixOutputs(), 2, f, in, out);
    processPair(*f[0], in[0], out[0], *f[1], in[1], out[1], n);
    MixTerm room[8][8];
    // The counts must start at zero because endBlockTerms appends at the position they give.
    std::size_t roomCounts[8] = {};
    endBlockTerms(n, room, roomCounts);
    // A single voice contributes at most one term per output, so slot 0 is the only one to read.
    for (Index j = 0; j < 8; ++j)
        if (roomCounts[j] > 0)
            addMix(room[j][0].a, room[j][0].ga, room[j][0].b, room[j][0].gb, outputOrScratch(outputs, numOutputs, j), n);
}

bool EarlyReflectionVoice::beginBlock(const SampleValue* const* inputs, Index numInputs, Index n,
                                      SampleValue* const* taps, SampleValue* const* sends, bool startSends)
{
    if (!startBlock(inputs, numInputs, n))
        return false;
    makeTaps(taps, sends, startSends, n);
    return true;
}

bool EarlyReflectionVoice::startBlock(const SampleValue* const* inputs, Index numInputs, Index n)
{
    beginProcess(n);
    if (muted != 0)
        return false;
    p_10.process(nullptr, 0, nullptr, 0, n);

    // The taps read the chosen bus where it is (silence for no bus).
    _selected = zeroBuffer;
    // Bus k covers the range from k up to but not including k + 1: a choice of 3 or 3.7 reads
    // input 2, while 0 or 9 leaves the silence chosen above.
    for (int k = 1; k <= 8; ++k)
        if (busChoice >= k && busChoice < k + 1)
            _selected = inputOrZero(inputs, numInputs, Index(k - 1));
    return true;
}

void EarlyReflectionVoice::makeTaps(SampleValue* const* taps, SampleValue* const* sends, bool startSends, Index n)
{
    // Settled taps on shared memory go straight into the mix; otherwise they are written out first.
    if (!p_12.processIntoMix(_selected, p_11, sends, startSends, n)) {
        // Both tap inputs read the same bus.
        const SampleValue* tapIn[2] = {_selected, _selected};
        p_12.process(tapIn, 2, taps, 8, n);
        p_11.mixAndSend(taps, sends, startSends, n);
    }
    takeMixOutputs();
}

void EarlyReflectionVoice::endLineBlock(Index n)
{
    // The mix pointers are fetched again after this step, so that endBlockTerms uses the ones p_11
    // gives now.
    p_12.endLineBlock(_selected, n);
    takeMixOutputs();
}

void EarlyReflectionVoice::takeMixOutputs()
{
    _mixOut[0] = p_11.sums()[0];
    _mixOut[1] = p_11.sums()[1];
}

// Appends this voice's terms to the caller's lists. With eight slots per output, the arrays take
// at most eight calls before the counts have to be reset.
void EarlyReflectionVoice::endBlockTerms(Index n, MixTerm (*room)[8], std::size_t* roomCounts)
{
    p_11.finish(n);
    const SampleValue* s = _mixOut[0];
    const SampleValue* m1 = _mixOut[1];
    // New gains are in force from the block after they arrive (the matrix has no ramp).
    gain = targetGain;
    for (Index j = 0; j < 8; ++j) {
        const double g0 = gain[0][j], g1 = gain[1][j];
        // Outputs with two zero gains get no term. Voice 1 at spread 0.25 yields three: output 0
        // with both signals at about 0.866, output 1 with the second at 0.5 and output 3 with the
        // first at 0.5.
        if (g0 != 0 || g1 != 0)
            room[j][roomCounts[j]++] = {s, g0, m1, g1};
    }
    endProcess();
}

// Changes one matrix cell and leaves the others as they are. A pair without a gain counts as gain
// 0 and so switches its cell off; fewer than two values are ignored.
void EarlyReflectionVoice::receiveTriple(double source, double output, double g, std::uint64_t count)
{
    if (count < 2)
        return;
    if (count < 3)
        g = 0;
    // Written as a negated comparison so that NaN is rejected along with negative values.
    if (!(source >= 0) || !(output >= 0))
        return;
    // The limit is applied before the conversion, so a large value never reaches the cast. Source
    // 0.9 becomes 0 and output 9 becomes 7.
    const std::size_t s = source > 1 ? 1 : std::size_t(std::trunc(source));
    const std::size_t o = output > 7 ? 7 : std::size_t(std::trunc(output));
    // Negative gains and NaN fail the comparison and are stored as 0.
    targetGain[s][o] = g > 0 ? g : 0.0;
    message_obj_18.length = 0;
    // The box keeps the values as they came: [3, 9, 0.5] is shown like that, although it sets cell
    // [1][7].
    message_obj_18.push(source);
    message_obj_18.push(output);
    if (count >= 3)
        message_obj_18.push(g);
}

// An empty list counts as spread 0, which puts the full gain on the own direction and none on its
// neighbours.
void EarlyReflectionVoice::receiveSpread(const list& values) { setSpread(values.size() > 0 ? values[0] : 0.0); }

void EarlyReflectionVoice::setSpread(double x)
{
    // The gains are computed from the value the box returns and not from x, so the two agree. A
    // returned 0.25 goes on as r = 0.75.
    const double shown = numberobj_07.set(x);
    p_10.updateTime(patcherTime);
    p_10.receiveSpread(1 - shown);
}

void EarlyReflectionVoice::receiveDirectionalFilter(const list& pair)
{
    directionalFilterPair.length = 0;
    for (std::uint64_t i = 0; i < pair.size(); ++i)
        directionalFilterPair.push(pair[i]);
    // The filter object is brought to the voice's time before it receives the pair.
    p_11.p_obj_4.updateTime(patcherTime);
    p_11.p_obj_4.receivePair(directionalFilterPair);
}

void EarlyReflectionVoice::receiveSync(const list& sync)
{
    syncList.length = 0;
    for (std::uint64_t i = 0; i < sync.size(); ++i)
        syncList.push(sync[i]);
    p_12.p_obj_24.updateTime(patcherTime);
    p_12.p_obj_24.receive(syncList);
}

void EarlyReflectionVoice::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang)
        startupAction();
}

void EarlyReflectionVoice::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    // This bang runs the start-up action at once, without the scheduled event.
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(kVoiceLoadbang))
        startupAction();
    p_10.processBangMessage(tag, objectId, time);
    p_11.processBangMessage(tag, objectId, time);
    p_12.processBangMessage(tag, objectId, time);
}

void EarlyReflectionVoice::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                             ParameterValue value)
{
    updateTime(time);
    if (objectId == StringHasher::hash32(kSpreadBox)) {
        if (tag == StringHasher::hash32("valin"))
            setSpread(value);
        else if (tag == StringHasher::hash32("format"))
            numberobj_07.setFormat(value);
    } else if (objectId == StringHasher::hash32(kTripleBox) && tag == StringHasher::hash32("listin")) {
        // A message to this box replaces its list only; the matrix takes its gains from
        // receiveTriple.
        message_obj_18 = list{value};
    }
    p_10.processNumMessage(tag, objectId, time, value);
    p_11.processNumMessage(tag, objectId, time, value);
    p_12.processNumMessage(tag, objectId, time, value);
}

void EarlyReflectionVoice::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                              const list& values)
{
    updateTime(time);
    if (objectId == StringHasher::hash32(kTripleBox) && tag == StringHasher::hash32("listin")) {
        message_obj_18.length = 0;
        for (std::uint64_t i = 0; i < values.size(); ++i)
            message_obj_18.push(values[i]);
    }
    p_10.processListMessage(tag, objectId, time, values);
    p_11.processListMessage(tag, objectId, time, values);
    p_12.processListMessage(tag, objectId, time, values);
}

void EarlyReflectionVoice::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    p_10.processDataViewUpdate(index, time);
    p_11.processDataViewUpdate(index, time);
    p_12.processDataViewUpdate(index, time);
}

ConstCharPointer EarlyReflectionVoice::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"setup",  "valin",    kVoiceLoadbang, "format", "listout", "listin",
                                        kTripleBox, "valout", kSpreadBox,     "startupbang"};
    // The first match wins: the voice's own names, then p_10, p_11 and p_12. An unknown tag ends
    // with the answer of p_12.
    if (ConstCharPointer name = resolveFromTable(tag, names))
        return name;
    if (ConstCharPointer name = p_10.resolveTag(tag))
        return name;
    if (ConstCharPointer name = p_11.resolveTag(tag))
        return name;
    return p_12.resolveTag(tag);
}

void EarlyReflectionVoice::getPreset(PatcherStateInterface& state)
{
    PatcherStateInterface& children = state.getSubState("__sps");
    // These keys differ from the member names and must be the same in setPreset, otherwise a child
    // would not find its saved state.
    p_10.getPreset(children.getSubState("p_obj-20"));
    p_11.getPreset(children.getSubState("p_obj-28"));
    p_12.getPreset(children.getSubState("p_obj-29"));
}

void EarlyReflectionVoice::setPreset(MillisecondTime time, PatcherStateInterface& state)
{
    PatcherStateInterface& children = state.getSubState("__sps");
    p_10.setPreset(time, children.getSubState("p_obj-20"));
    p_11.setPreset(time, children.getSubState("p_obj-28"));
    p_12.setPreset(time, children.getSubState("p_obj-29"));
}

} // namespace PRT::patch
