#include "room/RoomModel.h"

#include "room/VoiceArray.h"

#include "dsp/FilterLanes.h"

#include "PRT_PatcherState.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace PRT::patch {

namespace {
// Bitwise the same term.
bool sameTerm(const PannedTerm& a, const PannedTerm& b)
{
    return a.x == b.x && std::memcmp(&a.ring, &b.ring, sizeof(double)) == 0 &&
           std::memcmp(&a.pan, &b.pan, sizeof(double)) == 0;
}

// How many terms the two lists begin with bitwise alike.
std::size_t sameLeadingTerms(const PannedTerm* a, std::size_t countA, const PannedTerm* b, std::size_t countB)
{
    std::size_t k = 0;
    while (k < countA && k < countB && sameTerm(a[k], b[k]))
        ++k;
    return k;
}

// Bitwise the same lists of terms.
bool sameTerms(const PannedTerm* a, std::size_t countA, const PannedTerm* b, std::size_t countB)
{
    return countA == countB && sameLeadingTerms(a, countA, b, countB) == countA;
}

// Bitwise the same lists of room terms.
bool sameMixTerms(const MixTerm* a, std::size_t countA, const MixTerm* b, std::size_t countB)
{
    if (countA != countB)
        return false;
    for (std::size_t k = 0; k < countA; ++k)
        if (a[k].a != b[k].a || a[k].b != b[k].b || std::memcmp(&a[k].ga, &b[k].ga, sizeof(double)) != 0 ||
            std::memcmp(&a[k].gb, &b[k].gb, sizeof(double)) != 0)
            return false;
    return true;
}

// Bitwise the same filter: coefficients and state.
bool sameFilter(const Biquad& a, const Biquad& b)
{
    return std::memcmp(&a, &b, offsetof(Biquad, isSetUp)) == 0;
}
} // namespace

PRTSubpatcher_12555::~PRTSubpatcher_12555() { reportPatcherDestroyed(kName); }

void PRTSubpatcher_12555::initialize()
{
    resetTimes();
    initializeChild(mute32, 0);
    mute32.controls(vpab);
    for (Index v = 0; v < kNumPannerVoices; ++v) {
        initializeChild(vpab[v], 0);
        vpab[v].voiceNumber = std::int64_t(v + 1);
    }
    for (Index v = 0; v < kNumEarlyVoices; ++v) {
        initializeChild(early[v], 0);
        early[v].voiceNumber = std::int64_t(v + 1);
    }
    initializeChild(late, 0);
    late.p_obj_95.sendsSyncTo(this);
    initializeChild(p_obj_7, 0);
    reserveList(_positions, 2);
    PatcherBase::initialize(); // the top level runs the room model only while "Contour" is not 0
}

void PRTSubpatcher_12555::prepareToProcess(double rate, Index maxFrames, bool force)
{
    prepareBase(rate, maxFrames, force);
    _signals.grow(maxFrames);
    mute32.prepareToProcess(rate, maxFrames, force);
    for (auto& voice : vpab)
        voice.prepareToProcess(rate, maxFrames, force);
    for (auto& voice : early)
        voice.prepareToProcess(rate, maxFrames, force);
    late.prepareToProcess(rate, maxFrames, force);
    p_obj_7.prepareToProcess(rate, maxFrames, force);
    forgetSameLines();
    for (Index k = 0; k < 8; ++k)
        _roomSums[k] = _signals[kE + k];
}

void PRTSubpatcher_12555::forgetSameLines()
{
    for (bool& same : _sameLines)
        same = false;
}

bool PRTSubpatcher_12555::sameLineBlock(Index v, const TapMix::LineTaps& a, const TapMix::LineTaps& b) const
{
    const EarlyReflectionVoice& first = early[v];
    const EarlyReflectionVoice& second = early[v + 4];
    const CrossfadeDelayLine& x = first.p_12.lines[0];
    const CrossfadeDelayLine& y = second.p_12.lines[0];
    if (first.bus() != second.bus() || a.mask != b.mask || x.writePosition != y.writePosition ||
        x.previousPosition != y.previousPosition || std::memcmp(a.start, b.start, sizeof a.start) != 0 ||
        std::memcmp(a.frac, b.frac, sizeof a.frac) != 0 || std::memcmp(a.gain, b.gain, sizeof a.gain) != 0)
        return false;
    if (_sameLines[v] && _sameLinesAt[v][0] == a.samples && _sameLinesAt[v][1] == b.samples)
        return true;
    return std::memcmp(a.samples, b.samples, std::size_t(a.mask + 1) * sizeof(double)) == 0;
}

void PRTSubpatcher_12555::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                                  Index numOutputs, Index n)
{
    beginProcess(n);
    SampleValue* const* s = _signals.data();
    const SampleValue* in[kNumInputs];
    for (Index k = 0; k < kNumInputs; ++k)
        in[k] = inputOrZero(inputs, numInputs, k);
    SampleValue* out[kNumOutputs];
    for (Index k = 0; k < kNumOutputs; ++k)
        out[k] = outputOrScratch(outputs, numOutputs, k);

    processEarlyPart(in, out, n);

    // The room channels are the early sums plus the late part, written by the late network's
    // output mix; the loop signals go straight to outputs 16..23, where given.
    const SampleValue* lateIn[16];
    SampleValue* lateOut[16];
    for (Index k = 0; k < 8; ++k) {
        lateIn[k] = s[kS + k];
        lateIn[8 + k] = in[33 + k];
        lateOut[k] = out[k == 0 ? 0 : 8 + k];
        lateOut[8 + k] = 16 + k < numOutputs ? outputs[16 + k] : nullptr;
    }
    late.processAdding(lateIn, 16, lateOut, 16, n, _roomSums);
    endProcess();
}

void PRTSubpatcher_12555::processEarlyPart(const SampleValue* const* in, SampleValue* const* out, Index n)
{
    SampleValue* const* s = _signals.data();
    mute32.process(nullptr, 0, nullptr, 0, n);

    // Each direction bus is the sum of its voices' terms, in voice order. A lower-ring bus with
    // the very terms of its upper-ring bus (every speaker between the rings, as on a flat layout)
    // is that bus: its voice reads the upper one instead. Otherwise the two still begin with the
    // same terms where the first speakers are between the rings (speakers of the middle ring
    // listed before those above it, as layouts with height usually are): the sum of those is
    // formed once for both.
    PannedTerm terms[8][kNumPannerVoices];
    std::size_t counts[8] = {};
    for (auto& voice : vpab)
        voice.addTerms(in, 32, n, terms, counts);
    const PannedTerm* busTerms[8];
    std::size_t busCounts[8];
    double* busOut[8];
    std::size_t sharedWithNext[8] = {};
    std::size_t buses = 0;
    _shared = SharedWork{};
    const auto addBus = [&](Index b) {
        _buses[b] = s[kD + b];
        busTerms[buses] = terms[b];
        busCounts[buses] = counts[b];
        busOut[buses++] = s[kD + b];
    };
    for (Index b = 0; b < 4; ++b) {
        addBus(b);
        if (sameTerms(terms[b + 4], counts[b + 4], terms[b], counts[b])) {
            _buses[b + 4] = _buses[b];
            continue;
        }
        const std::size_t shared =
            shareRingWork ? sameLeadingTerms(terms[b], counts[b], terms[b + 4], counts[b + 4]) : 0;
        sharedWithNext[buses - 1] = shared;
        _shared.busTerms += int(shared);
        addBus(b + 4);
    }
    sumPannedBuses(busTerms, busCounts, busOut, buses, n, sharedWithNext);

    // Each voice mixes its taps and adds them into the send sums E8..E15, in voice order. Where
    // every unmuted voice reads its whole block straight from its settled lines, all voices mix
    // in one pass; otherwise each makes its taps in turn, in one scratch set (settled ones read
    // straight from their lines). The tap-mix filters of all unmuted voices then run side by
    // side, in place; idle lanes filter silence into scratch with filters of their own.
    SampleValue* const* taps = s + kT;
    SampleValue* const* sends = s + kE + 8;
    bool active[kNumEarlyVoices];
    TapMix* mixes[kNumEarlyVoices];
    TapMix::LineTaps lineTaps[kNumEarlyVoices];
    std::size_t voices = 0;
    bool onLines = true;
    for (Index v = 0; v < kNumEarlyVoices; ++v) {
        active[v] = early[v].startBlock(_buses, 8, n);
        if (active[v]) {
            onLines = onLines && early[v].lineTaps(n, lineTaps[voices]);
            mixes[voices++] = &early[v].p_11;
        }
    }
    // On a flat layout voice v + 4 reads voice v's bus into lines that hold the same samples: its
    // taps and mix are voice v's, and where its filters match too, so are its filtered outputs.
    int mixTwins[kNumEarlyVoices];
    bool filterTwin[kNumEarlyVoices] = {};
    std::fill_n(mixTwins, kNumEarlyVoices, -1);
    if (onLines && voices > 0) {
        Index position[kNumEarlyVoices];
        for (Index v = 0, p = 0; v < kNumEarlyVoices; ++v)
            position[v] = active[v] ? p++ : kNumEarlyVoices;
        for (Index v = 0; v < 4; ++v) {
            const Index p = position[v], q = position[v + 4];
            const bool same =
                shareRingWork && p < voices && q < voices && sameLineBlock(v, lineTaps[p], lineTaps[q]);
            _sameLines[v] = same;
            if (!same)
                continue;
            _sameLinesAt[v][0] = lineTaps[p].samples;
            _sameLinesAt[v][1] = lineTaps[q].samples;
            mixTwins[q] = int(p);
            ++_shared.taps;
            const auto& f = early[v].p_11.filters;
            const auto& g = early[v + 4].p_11.filters;
            filterTwin[v + 4] = sameFilter(f[0], g[0]) && sameFilter(f[1], g[1]);
            _shared.filters += filterTwin[v + 4] ? 1 : 0;
        }
        TapMix::mixLinesAndSend(mixes, lineTaps, voices, sends, n, true, mixTwins);
        for (Index v = 0; v < kNumEarlyVoices; ++v)
            if (active[v])
                early[v].endLineBlock(n);
    } else {
        forgetSameLines();
        bool start = true;
        for (Index v = 0; v < kNumEarlyVoices; ++v)
            if (active[v]) {
                early[v].makeTaps(taps, sends, start, n);
                start = false;
            }
    }
    // The tap-mix filters of the voices (padded to 8 or 16 lanes) and the send filter run side by
    // side in one pass: eight more independent recursions in the lanes. The send filter takes the
    // send sums plus the extra send inputs S0..S7 as it reads them, into S0..S7.
    Biquad* f[24];
    const double* fin[24];
    double* fout[24];
    std::size_t lanes = 0;
    for (Index v = 0; v < kNumEarlyVoices; ++v)
        if (active[v] && !filterTwin[v]) {
            early[v].p_11.filterLanes(early[v].mixOutputs(), 2, f + lanes, fin + lanes, fout + lanes);
            lanes += 2;
        }
    if (voices == 0)
        for (Index k = 0; k < 8; ++k)
            std::fill_n(sends[k], n, 0.0);
    const std::size_t width = lanes == 0 ? 0 : lanes <= 8 ? 8 : 16;
    for (std::size_t k = lanes; k < width; ++k) {
        f[k] = &_idleFilters[k];
        fin[k] = zeroBuffer;
        fout[k] = dummyBuffer;
    }
    // The unfiltered send, where given (an absent output is this patcher's scratch).
    for (Index k = 0; k < 8; ++k)
        if (out[1 + k] != dummyBuffer)
            std::copy_n(sends[k], n, out[1 + k]);
    const double* added[8];
    p_obj_7.lanes(f + width);
    for (Index k = 0; k < 8; ++k) {
        fin[width + k] = sends[k];
        added[k] = in[k == 0 ? 32 : 40 + k];
        fout[width + k] = s[kS + k];
    }
    processBiquadLanesSummed(f, fin, added, width, fout, width + 8, n);
    for (Index v = 4; v < kNumEarlyVoices; ++v)
        if (filterTwin[v]) {
            for (std::size_t m = 0; m < 2; ++m) {
                const Biquad& from = early[v - 4].p_11.filters[m];
                Biquad& to = early[v].p_11.filters[m];
                to.x1 = from.x1, to.x2 = from.x2, to.y1 = from.y1, to.y2 = from.y2;
            }
            early[v].shareMixOutputs(early[v - 4]);
        }
    // Room sums E0..E7 of the voices' terms, in voice order.
    MixTerm roomTerms[8][8];
    std::size_t roomCounts[8] = {};
    for (Index v = 0; v < kNumEarlyVoices; ++v)
        if (active[v])
            early[v].endBlockTerms(n, roomTerms, roomCounts);
    for (Index k = 0; k < 8; ++k) {
        _roomSums[k] = s[kE + k];
        if (k >= 4 && shareRingWork &&
            sameMixTerms(roomTerms[k], roomCounts[k], roomTerms[k - 4], roomCounts[k - 4])) {
            _roomSums[k] = _roomSums[k - 4];
            ++_shared.roomSums;
        } else
            sumMixes(roomTerms[k], roomCounts[k], s[kE + k], n);
    }
    p_obj_7.endLaneBlock(n);
}

// --- speaker positions -----------------------------------------------------------------------

void PRTSubpatcher_12555::receivePositions(const list& positions)
{
    mute32.updateTime(patcherTime);
    mute32.receiveLength(double(positions.size()));
    for (auto& voice : vpab) {
        voice.updateTime(patcherTime);
        voice.receivePositions(positions);
    }
}

void PRTSubpatcher_12555::receivePositionsNumber(double x)
{
    _positions.length = 0;
    _positions.push(x);
    receivePositions(_positions);
}

void PRTSubpatcher_12555::receivePositionsBang()
{
    mute32.updateTime(patcherTime);
    mute32.run();
    for (auto& voice : vpab) {
        voice.updateTime(patcherTime);
        voice.receivePositions(voice.storedPositions);
    }
}

void PRTSubpatcher_12555::vpabMute(double voice, double mute) { applyMuteList(vpab, voice, mute); }
void PRTSubpatcher_12555::earlyMute(double voice, double mute) { applyMuteList(early, voice, mute); }

// --- settings --------------------------------------------------------------------------------

void PRTSubpatcher_12555::receiveSendFilterSettings(const list& pair)
{
    p_obj_7.updateTime(patcherTime);
    p_obj_7.receiveSettings(pair);
}

void PRTSubpatcher_12555::receiveDirectionSpread(const list& values)
{
    for (auto& voice : early) {
        voice.updateTime(patcherTime);
        voice.receiveSpread(values);
    }
}

void PRTSubpatcher_12555::receiveEarlyDirectionalFilter(const list& pair)
{
    for (auto& voice : early) {
        voice.updateTime(patcherTime);
        voice.receiveDirectionalFilter(pair);
    }
}

void PRTSubpatcher_12555::receiveRoomSettings(const list& values)
{
    late.updateTime(patcherTime);
    late.receiveRoomSettings(values);
}

void PRTSubpatcher_12555::receiveDampingCutoff(const list& values)
{
    late.updateTime(patcherTime);
    late.p_obj_3.updateTime(patcherTime);
    late.receiveCutoff(values);
}

void PRTSubpatcher_12555::receiveSync(const list& sync, MillisecondTime time)
{
    updateTime(time);
    for (auto& voice : early) {
        voice.updateTime(patcherTime);
        voice.receiveSync(sync);
    }
}

// --- messages, tags and presets ----------------------------------------------------------------

void PRTSubpatcher_12555::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                            ParameterValue value)
{
    updateTime(time);
    mute32.processNumMessage(tag, objectId, time, value);
    for (auto& voice : vpab)
        voice.processNumMessage(tag, objectId, time, value);
    for (auto& voice : early)
        voice.processNumMessage(tag, objectId, time, value);
    late.processNumMessage(tag, objectId, time, value);
    p_obj_7.processNumMessage(tag, objectId, time, value);
}

void PRTSubpatcher_12555::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                             const list& values)
{
    updateTime(time);
    mute32.processListMessage(tag, objectId, time, values);
    for (auto& voice : vpab)
        voice.processListMessage(tag, objectId, time, values);
    for (auto& voice : early)
        voice.processListMessage(tag, objectId, time, values);
    late.processListMessage(tag, objectId, time, values);
    p_obj_7.processListMessage(tag, objectId, time, values);
}

void PRTSubpatcher_12555::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    mute32.processBangMessage(tag, objectId, time);
    for (auto& voice : vpab)
        voice.processBangMessage(tag, objectId, time);
    for (auto& voice : early)
        voice.processBangMessage(tag, objectId, time);
    late.processBangMessage(tag, objectId, time);
    p_obj_7.processBangMessage(tag, objectId, time);
}

void PRTSubpatcher_12555::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    forgetSameLines();
    for (auto& voice : early)
        voice.processDataViewUpdate(index, time);
    late.processDataViewUpdate(index, time);
}

ConstCharPointer PRTSubpatcher_12555::resolveTag(MessageTag tag) const
{
    if (ConstCharPointer name = vpab[0].resolveTag(tag))
        return name;
    if (ConstCharPointer name = early[0].resolveTag(tag))
        return name;
    if (ConstCharPointer name = late.resolveTag(tag))
        return name;
    return p_obj_7.resolveTag(tag);
}

void PRTSubpatcher_12555::getPreset(PatcherStateInterface& state)
{
    if (EngineInterface* engine = getEngine())
        patcherTime = engine->getCurrentTime();
    PatcherStateInterface& children = state.getSubState("__sps");
    mute32.getPreset(children.getSubState("mute32"));
    for (Index v = 0; v < kNumPannerVoices; ++v)
        vpab[v].getPreset(children.getSubStateAt("vpab", v));
    for (Index v = 0; v < kNumEarlyVoices; ++v)
        early[v].getPreset(children.getSubStateAt("early", v));
    late.getPreset(children.getSubState("late"));
    p_obj_7.getPreset(children.getSubState("p_obj-7"));
}

void PRTSubpatcher_12555::setPreset(MillisecondTime time, PatcherStateInterface& state)
{
    forgetSameLines();
    PatcherStateInterface& children = state.getSubState("__sps");
    mute32.setPreset(time, children.getSubState("mute32"));
    for (Index v = 0; v < kNumPannerVoices; ++v)
        vpab[v].setPreset(time, children.getSubStateAt("vpab", v));
    for (Index v = 0; v < kNumEarlyVoices; ++v)
        early[v].setPreset(time, children.getSubStateAt("early", v));
    late.setPreset(time, children.getSubState("late"));
    p_obj_7.setPreset(time, children.getSubState("p_obj-7"));
}

} // namespace PRT::patch
