/*
 * Turns up to three pairs of shortest and longest times into three sets of eight delays and hands
 * each set to its receivers. Both ends of a pair persist in groups, so a short list can update
 * part of them. The decay filters' table takes milliseconds and the other receivers take samples,
 * converted with the rate stored by preparation or by the start-up bang.
 */
#include "room/late/LateDelayTimeGroups.h"

#include "room/TiltCoefficients.h"

namespace PRT::patch {

namespace {
constexpr const char* kLoadbang = "CONTOUR/late/p_obj-95/p_obj-36/loadbang_obj-16";
}

void LateDelayTimeGroups::initialize()
{
    for (Group& g : groups)
        g = Group{};
    sampleRateFactor = 0;
    reserveList(_milliseconds, 8);
    reserveList(_samples, 8);
    ControlPatcher::initialize();
}

void LateDelayTimeGroups::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // Just stores the rate. Delays already sent are not recomputed, and the new factor counts from
    // the next list on.
    if (prepareBase(rate, maxFrames, force) && rate != sampleRateFactor)
        sampleRateFactor = rate;
}

void LateDelayTimeGroups::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kRoomStartupBang);
}

void LateDelayTimeGroups::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang)
        sampleRateFactor = sampleRate;
}

void LateDelayTimeGroups::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(kLoadbang))
        sampleRateFactor = sampleRate;
}

ConstCharPointer LateDelayTimeGroups::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"startupbang", kLoadbang};
    return resolveFromTable(tag, names);
}

double LateDelayTimeGroups::curve(int k, double shortest, double longest)
{
    double n = (double(k) - 1) * (1.0 / 7);
    // The exponent above 1 crowds the times towards the short end. With 10 and 80 ms, k = 1 gives
    // 10, k = 4 gives about 31.2 where a straight line would give 40, and k = 8 gives 80.
    n = n > 0 ? safePower(n, 1.41) : -safePower(-n, 1.41);
    return shortest + (longest - shortest) * n;
}

void LateDelayTimeGroups::receive(const list& times)
{
    const std::uint64_t n = times.size() < 6 ? times.size() : 6;
    // Group g takes V(2g') and V(2g' + 1) with A = (V4, V5), B = (V2, V3), C = (V0, V1).
    for (int pair = 2; pair >= 0; --pair) {
        const int group = 2 - pair;
        // The longest time is stored first because the shortest one triggers the run. A list of
        // three elements skips group A, runs B with the new V2 and its old longest time, then runs
        // C with V0 and V1.
        if (n > std::uint64_t(2 * pair + 1))
            groups[group].longest = times[std::uint64_t(2 * pair + 1)];
        if (n > std::uint64_t(2 * pair)) {
            groups[group].shortest = times[std::uint64_t(2 * pair)];
            runGroup(group);
        }
    }
}

void LateDelayTimeGroups::runGroup(int group)
{
    const Group& g = groups[group];
    // All groups share these two lists, so each run starts by emptying them.
    _milliseconds.length = 0;
    _samples.length = 0;
    for (int k = 1; k <= 8; ++k) {
        const double ms = curve(k, g.shortest, g.longest);
        _milliseconds.push(ms);
        // At 48000 Hz, 35 ms becomes 1680 samples. While the factor is still 0, every delay comes
        // out as 0.
        _samples.push((ms * 0.001) * sampleRateFactor);
    }
    if (group == 0) {
        if (_table) {
            // The receiver is brought to this object's time before it gets the values, so that
            // both act at the same moment.
            _table->updateTime(patcherTime);
            _table->receiveDelayTable(_milliseconds);
        }
        if (_loopBank) {
            _loopBank->updateTime(patcherTime);
            _loopBank->setDelays(_samples);
        }
    } else if (group == 1) {
        if (_directBank) {
            _directBank->updateTime(patcherTime);
            _directBank->setDelays(_samples);
        }
    } else if (_taps) {
        _taps->updateTime(patcherTime);
        _taps->receive(_samples);
    }
}

} // namespace PRT::patch
