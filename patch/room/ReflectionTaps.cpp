#include "room/ReflectionTaps.h"

#include "room/TapMix.h"

#include <algorithm>

#include <cmath>

namespace PRT::patch {

namespace {

const char* const kTapNames[ReflectionTaps::kNumLines] = {
    "delaytilde_01_del_bufferobj", "delaytilde_02_del_bufferobj", "delaytilde_03_del_bufferobj",
    "delaytilde_04_del_bufferobj", "delaytilde_05_del_bufferobj", "delaytilde_06_del_bufferobj",
    "delaytilde_07_del_bufferobj", "delaytilde_08_del_bufferobj"};

// These paths are matched as hashes in processBangMessage and listed for resolveTag, so changing a
// character changes which messages are accepted.
constexpr const char* kTapsLoadbang = "CONTOUR/early/p_obj-29/loadbang_obj-14";
constexpr const char* kTapsButton = "CONTOUR/early/p_obj-29/button_obj-29";
constexpr const char* kScaleLoadbang = "CONTOUR/early/p_obj-29/p_obj-27/loadbang_obj-1";
constexpr const char* kScaleRateLoadbang = "CONTOUR/early/p_obj-29/p_obj-27/loadbang_obj-16";

} // namespace

// --- pair decoding -----------------------------------------------------------------------------

void PairDecode::decode(double x, double& a, double& b)
{
    // Zero gives o = 0 and so the pair (0, 0), without dividing by zero.
    double o = x == 0 ? 0.0 : 1 / x;
    if (std::isfinite(o))
        o = std::round(o);
    const double s = o > 0 ? std::sqrt(o) : 0.0;
    const double f = std::floor(s);
    const double r = o - f * f;
    // f is the whole root of o and r the remainder. r >= f means a was at least b, with o = a * a
    // + a + b; otherwise o = b * b + a. For x = 1/28, f is 5 and r is 3, so the pair is (3, 5);
    // for x = 1/33, r is 8 and the pair is (5, 3).
    if (r >= f) {
        a = f;
        b = r - f;
    } else {
        a = r;
        b = f;
    }
}

void SyncSplit::initialize()
{
    slots.fill(0);
    reserveList(joined, 8);
    ControlPatcher::initialize();
}

void SyncSplit::receive(const list& sync)
{
    // A short list leaves the slots of its absent elements as last decoded, or zero at first: two
    // elements renew slots 0 to 3 only. Elements past the fourth are ignored.
    const std::uint64_t n = sync.size();
    for (std::uint64_t j = 4; j-- > 0;)
        if (n > j)
            PairDecode::decode(sync[j], slots[2 * j], slots[2 * j + 1]);
    if (n == 0 || !_taps)
        return;
    joined.length = 0;
    for (double s : slots)
        joined.push(s);
    _taps->updateTime(patcherTime);
    _taps->setDelays(joined);
}

// --- start-up tap delays -----------------------------------------------------------------------

void TapScale::initialize()
{
    sampleRateFactor = 0;
    reportedOnce = false;
    reserveList(delays, 8);
    ControlPatcher::initialize();
}

void TapScale::report(double rate)
{
    // Stores the rate without recomputing the delays, so a report has to come before
    // computeStartupDelays: with the initial factor of 0 the delays would be 0 samples.
    sampleRateFactor = rate;
    reportedOnce = true;
}

void TapScale::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // Compared before prepareBase receives the new values, since afterwards a change might no
    // longer show.
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    if (changed || force || !reportedOnce)
        report(sampleRate);
}

void TapScale::computeStartupDelays()
{
    delays.length = 0;
    for (int i = 0; i < 8; ++i) {
        // n runs from 0 to 1 over the eight taps, and the exponent above 1 makes the steps between
        // neighbours grow. At 48000 Hz the first tap gets 25 ms, or 1200 samples, and tap i = 3
        // about 29.5 ms.
        double n = (double(i + 1) - 1) * (1.0 / 7);
        n = n > 0 ? safePower(n, 1.41) : -safePower(-n, 1.41);
        const double ms = 15 * n + 25;
        delays.push(ms * 0.001 * sampleRateFactor);
    }
    if (_taps) {
        _taps->updateTime(patcherTime);
        _taps->setDelays(delays);
    }
}

void TapScale::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang)
        computeStartupDelays();
    else if (index == kRoomSecondStartup)
        report(sampleRate);
}

void TapScale::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag != StringHasher::hash32("startupbang"))
        return;
    if (objectId == StringHasher::hash32(kScaleLoadbang))
        computeStartupDelays();
    else if (objectId == StringHasher::hash32(kScaleRateLoadbang))
        report(sampleRate);
}

ConstCharPointer TapScale::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"startupbang", kScaleLoadbang, kScaleRateLoadbang};
    return resolveFromTable(tag, names);
}

// --- the taps ----------------------------------------------------------------------------------

ReflectionTaps::~ReflectionTaps() = default;

void ReflectionTaps::initialize()
{
    resetTimes();
    resetLines(kTapNames);
    initializeChild(p_obj_24, 0);
    initializeChild(p_obj_27, 0);
    // Before these links are made the children have no target and skip their sends.
    p_obj_24.sendsTo(*this);
    p_obj_27.sendsTo(*this);
    PatcherBase::initialize();
}

DataRef* ReflectionTaps::getDataRef(DataRefIndex index) { return lineDataRef(index); }

void ReflectionTaps::initializeObjects()
{
    initializeLines(sampleRate, kMaximumMs);
    message_obj_19 = list{1};
}

void ReflectionTaps::allocateDataRefs() { allocateLines(*this); }

void ReflectionTaps::startup()
{
    stampNow(*this);
    stampNow(p_obj_27);
    // The delay list is scheduled ahead of tapscale's own rate report, so it relies on the rate
    // prepareToProcess has reported.
    scheduleStartup(p_obj_27, kRoomStartupBang);
    scheduleStartup(p_obj_27, kRoomSecondStartup);
    scheduleStartup(*this, kRoomSecondStartup);
    scheduleStartup(*this, kRoomStartupBang);
}

void ReflectionTaps::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    setUpLines(sampleRate, kMaximumMs, kCrossfadeMs, *this, changed || force);
    p_obj_24.prepareToProcess(rate, maxFrames, force);
    p_obj_27.prepareToProcess(rate, maxFrames, force);
}

void ReflectionTaps::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                             Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* in[kNumLines];
    SampleValue* out[kNumLines];
    for (Index k = 0; k < kNumLines; ++k) {
        // Even lines read input 0 and odd lines input 1.
        in[k] = inputOrZero(inputs, numInputs, k % 2);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    if (in[0] == in[1])
        processLinesOnOneInput(in[0], out, n);
    else
        processLines(in, out, true, n);
    p_obj_24.process(nullptr, 0, nullptr, 0, n);
    p_obj_27.process(nullptr, 0, nullptr, 0, n);
    endProcess();
}

bool ReflectionTaps::processIntoMix(const SampleValue* in, TapMix& mix, SampleValue* const* sends, bool startSends,
                                    Index n)
{
    CrossfadeDelayLine::SettledRead reads[kNumLines];
    // Tested before beginProcess, so a refused block can still go through process without being
    // begun twice.
    if (n == 0 || !sharedSettledReads(reads))
        return false;
    beginProcess(n);
    mix.beginMix(n);
    CrossfadeDelayLine& first = lines[0];
    double* samples = first.storage.buffer->getSamples();
    const std::uint64_t mask = first.storage.mask;
    TapMix::LineTaps taps;
    const Index run = lineTaps(reads, taps);
    // As processLinesOnOneInput: each run reads for every line before it writes.
    std::uint64_t w = first.writePosition & mask;
    // The block is cut into pieces no longer than the shortest run, because a later piece may read
    // what an earlier one wrote. With n = 512 and run = 200 the pieces are 200, 200 and 112.
    for (Index i = 0; i < n;) {
        const Index c = std::min(n - i, run);
        // The start positions from lineTaps hold for the first piece only, so they follow w here.
        // With mask 4095, w = 100 and an offset of 2896, the read starts at 2996, which is 1200
        // samples behind w.
        for (Index k = 0; k < kNumLines; ++k)
            taps.start[k] = (w + reads[k].offset) & mask;
        mix.mixLineAndSend(taps, sends, startSends, i, c);
        first.writeSettled(samples, w, in + i, c);
        w = (w + c) & mask;
        i += c;
    }
    endBlock(w, n);
    return true;
}

Index ReflectionTaps::lineTaps(const CrossfadeDelayLine::SettledRead* reads, TapMix::LineTaps& taps) const
{
    const CrossfadeDelayLine& first = lines[0];
    taps.samples = first.storage.buffer->getSamples();
    taps.mask = first.storage.mask;
    const std::uint64_t w = first.writePosition & taps.mask;
    Index run = reads[0].run;
    for (Index k = 0; k < kNumLines; ++k) {
        taps.start[k] = (w + reads[k].offset) & taps.mask;
        taps.frac[k] = reads[k].frac;
        taps.gain[k] = gains[k];
        // One write serves all eight lines, so the line with the shortest run limits them all.
        run = std::min(run, reads[k].run);
    }
    return run;
}

void ReflectionTaps::endBlock(std::uint64_t w, Index n)
{
    // Needs a preceding beginProcess, which endProcess closes below. The new write position is
    // stored first, then the two control children get their block call without any signal.
    endSharedBlock(w);
    p_obj_24.process(nullptr, 0, nullptr, 0, n);
    p_obj_27.process(nullptr, 0, nullptr, 0, n);
    endProcess();
}

bool ReflectionTaps::blockLineTaps(Index n, TapMix::LineTaps& taps) const
{
    CrossfadeDelayLine::SettledRead reads[kNumLines];
    // taps may be filled even when the result is false because the run is too short, so its
    // content counts only on true. No line is changed here, and the block is not begun.
    return n > 0 && sharedSettledReads(reads) && lineTaps(reads, taps) >= n;
}

void ReflectionTaps::endLineBlock(const SampleValue* in, Index n)
{
    // Checks nothing itself: it relies on blockLineTaps having returned true for this same n, with
    // no change to the lines in between.
    beginProcess(n);
    CrossfadeDelayLine& first = lines[0];
    const std::uint64_t mask = first.storage.mask;
    const std::uint64_t w = first.writePosition & mask;
    first.writeSettled(first.storage.buffer->getSamples(), w, in, n);
    // The position wraps at the end of the memory: w = 4000 and n = 512 with mask 4095 give 416.
    endBlock((w + std::uint64_t(n)) & mask, n);
}

void ReflectionTaps::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    rereadLine(index);
    p_obj_24.processDataViewUpdate(index, time);
    p_obj_27.processDataViewUpdate(index, time);
}

void ReflectionTaps::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    // The gains are set on the second start-up event; other clock events only move the time on.
    if (index == kRoomSecondStartup)
        runGainGenerator();
}

void ReflectionTaps::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if ((tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(kTapsLoadbang)) ||
        (tag == StringHasher::hash32("bangin") && objectId == StringHasher::hash32(kTapsButton)))
        runGainGenerator();
    // The children get every message, including one handled above, and pick out their own by tag
    // and object.
    p_obj_24.processBangMessage(tag, objectId, time);
    p_obj_27.processBangMessage(tag, objectId, time);
}

ConstCharPointer ReflectionTaps::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"listin",      "listout",       "bangin",
                                        "bangout",     "startupbang",   kTapsLoadbang,
                                        kTapsButton,   "CONTOUR/early/p_obj-29/message_obj-19"};
    // The taps' own names are tried first, then each child's; the first match wins.
    if (ConstCharPointer name = resolveFromTable(tag, names))
        return name;
    if (ConstCharPointer name = p_obj_24.resolveTag(tag))
        return name;
    return p_obj_27.resolveTag(tag);
}

} // namespace PRT::patch
