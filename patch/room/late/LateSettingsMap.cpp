/*
 * Keeps the last decay and size values as a pair and derives the late control's settings from it.
 * A received value makes run() recompute at once; start-up, a new sample rate and the button
 * schedule a clock event that calls run() later. run() clips the product of decay time and size
 * factor, picks one of two ranges by it and sends out first bands, second bands, delay times and
 * decay time in that order, setting each receiver's clock first. Receivers not yet given by
 * connect() are skipped.
 */
#include "room/late/LateSettingsMap.h"

namespace PRT::patch {

namespace {
constexpr const char* kDecayBox = "CONTOUR/late/p_obj-95/p_obj-27/number_obj-29";
constexpr const char* kSizeBox = "CONTOUR/late/p_obj-95/p_obj-27/number_obj-31";
constexpr const char* kBox127 = "CONTOUR/late/p_obj-95/p_obj-27/message_obj-127";
constexpr const char* kBox139 = "CONTOUR/late/p_obj-95/p_obj-27/message_obj-139";
constexpr const char* kBox146 = "CONTOUR/late/p_obj-95/p_obj-27/message_obj-146";
constexpr const char* kBox6 = "CONTOUR/late/p_obj-95/p_obj-27/message_obj-6";
constexpr const char* kButton = "CONTOUR/late/p_obj-95/p_obj-27/button_obj-17";
constexpr const char* kLoadbang = "CONTOUR/late/p_obj-95/p_obj-27/loadbang_obj-14";
} // namespace

void LateSettingsMap::initialize()
{
    number_obj_29 = number_obj_31 = NumberBox{};
    // run() reads this pair, not the number boxes, so a rerun before any value arrives works with
    // 50 and 50: a decay time of about 2 and a size factor of about 1.
    pack = list{50, 50};
    firstBands = list{0, 0, -3, -6};
    secondBands = list{0, 0, -3, -6};
    sizeFactor = 1;
    offset = decayTime = product = 0;
    times = list{0, 0, 0, 0, 0, 0};
    rerunRate = 0;
    ControlPatcher::initialize();
}

double LateSettingsMap::scale(double x, double inLow, double inHigh, double outLow, double outHigh, double e)
{
    const double q = inHigh == inLow ? 0.0 : 1 / (inHigh - inLow);
    double n = (x - inLow) * q;
    // The power is taken of the magnitude and the sign put back, since a negative base with a
    // fractional exponent has no real result: scale(-1, 0, 4, 0, 8, 0.5) has n = -0.25, then -0.5,
    // and returns -4.
    if (e != 1)
        n = n > 0 ? safePower(n, e) : -safePower(-n, e);
    return outLow + (outHigh - outLow) * n;
}

void LateSettingsMap::prepareToProcess(double rate, Index maxFrames, bool force)
{
    if (prepareBase(rate, maxFrames, force) && rate != rerunRate) {
        rerunRate = rate;
        stampNow(*this);
        scheduleRerun();
    }
}

void LateSettingsMap::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kRoomStartupBang);
}

void LateSettingsMap::scheduleRerun()
{
    // The delay counts from patcherTime, so callers bring the clock up to date first.
    if (EngineInterface* engine = getEngine())
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(this), kRerun, patcherTime + kRerunDelayMs);
}

void LateSettingsMap::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang) {
        // Noting the rate here keeps a later prepareToProcess at the same rate from scheduling
        // another rerun.
        rerunRate = sampleRate;
        scheduleRerun();
    } else if (index == kRerun) {
        run();
    }
}

void LateSettingsMap::receiveDecay(double value)
{
    pack[0] = number_obj_29.set(value);
    run();
}

void LateSettingsMap::receiveSize(double value)
{
    pack[1] = number_obj_31.set(value);
    run();
}

void LateSettingsMap::run()
{
    if (pack.size() >= 2)
        sizeFactor = scale(pack[1], 0, 100, 0.5, 2, 1.584961);
    if (pack.size() < 1)
        return;
    decayTime = scale(pack[0], 0, 100, 0.125, 5, 1.378512);
    double v = decayTime * sizeFactor;
    // At 0 and 0 the product is 0.125 x 0.5 = 0.0625, the lower limit; at 100 and 100 it is 5 x 2
    // = 10, cut to 5.5. The clip keeps v inside the input ranges used below, as scale() would
    // extrapolate beyond them.
    v = v > 5.5 ? 5.5 : (v < 0.0625 ? 0.0625 : v);
    product = v;

    const bool lower = v >= 0 && v <= 2.5;
    if (lower) {
        // An empty box leaves its position as the last run set it, and an empty message_obj_6 also
        // holds back the send to _first.
        if (!message_obj_127.empty())
            firstBands[3] = secondBands[3] = message_obj_127[0];
        if (!message_obj_139.empty())
            firstBands[2] = secondBands[2] = message_obj_139[0];
        if (!message_obj_6.empty()) {
            firstBands[0] = message_obj_6[0];
            if (_first) {
                _first->updateTime(patcherTime);
                _first->receive(firstBands);
            }
        }
    } else {
        // Halfway, at v = 4, the bands are -7.5, -4.5 and -3 dB, and the offset below is 15 ms.
        firstBands[3] = secondBands[3] = scale(v, 2.5, 5.5, -6, -9, 1);
        firstBands[2] = secondBands[2] = scale(v, 2.5, 5.5, -3, -6, 1);
        firstBands[0] = scale(v, 2.5, 5.5, 0, -6, 1);
        if (_first) {
            _first->updateTime(patcherTime);
            _first->receive(firstBands);
        }
    }
    if (_second) {
        _second->updateTime(patcherTime);
        _second->receive(secondBands);
    }

    if (!lower)
        offset = scale(v, 2.5, 5.5, 0, 30, 1);
    else if (!message_obj_146.empty())
        offset = message_obj_146[0];

    times[5] = scale(v, 0.0625, 5.5, 50, 300, 0.49) + offset;
    times[4] = scale(v, 0.0625, 5.5, 1, 150, 1.02) + offset;
    times[3] = scale(v, 0.0625, 5.5, 5, 175, 1) + offset;
    times[2] = scale(v, 0.0625, 5.5, 1, 50, 0.89) + offset;
    times[1] = scale(v, 0.0625, 5.5, 10, 65, 0.59) + offset;
    // Two curves joined at v = 2, where both give 20 ms: the time rises from 5 ms to there, then
    // falls to 15 ms at 5.5, before the offset is added.
    times[0] = (v >= 0.0625 && v <= 2 ? scale(v, 0.0625, 2, 5, 20, 0.33) : scale(v, 2, 5.5, 20, 15, 4.7)) + offset;
    if (_groups) {
        _groups->updateTime(patcherTime);
        _groups->receive(times);
    }
    // The filters get the decay time without size factor or clip: 5 at a decay value of 100, even
    // where v is 5.5.
    if (_decay) {
        _decay->updateTime(patcherTime);
        _decay->receiveDecayTime(decayTime);
    }
}

void LateSettingsMap::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                        ParameterValue value)
{
    updateTime(time);
    const bool decay = objectId == StringHasher::hash32(kDecayBox);
    const bool size = objectId == StringHasher::hash32(kSizeBox);
    if (tag == StringHasher::hash32("valin")) {
        if (decay)
            receiveDecay(value);
        if (size)
            receiveSize(value);
    } else if (tag == StringHasher::hash32("format")) {
        if (decay)
            number_obj_29.setFormat(value);
        if (size)
            number_obj_31.setFormat(value);
    } else if (tag == StringHasher::hash32("listin")) {
        processListMessage(tag, objectId, time, list{value});
    }
}

void LateSettingsMap::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time,
                                         const list& values)
{
    updateTime(time);
    if (tag != StringHasher::hash32("listin"))
        return;
    struct Box {
        const char* path;
        list* box;
    };
    const Box boxes[] = {{kBox127, &message_obj_127}, {kBox139, &message_obj_139}, {kBox146, &message_obj_146},
                         {kBox6, &message_obj_6}};
    for (const Box& b : boxes)
        if (objectId == StringHasher::hash32(b.path)) {
            // The new list replaces the old contents, so an empty one empties the box. Nothing is
            // recomputed here; the next run() reads it.
            b.box->length = 0;
            for (std::uint64_t i = 0; i < values.size(); ++i)
                b.box->push(values[i]);
        }
}

void LateSettingsMap::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(kLoadbang)) {
        rerunRate = sampleRate;
        scheduleRerun();
    } else if (tag == StringHasher::hash32("bangin") && objectId == StringHasher::hash32(kButton)) {
        scheduleRerun();
    }
}

ConstCharPointer LateSettingsMap::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"setup",   "valin",   "format",  "listin",  "listout", "bangin",
                                        "bangout", "valout",  "startupbang", kDecayBox, kSizeBox, kBox127,
                                        kBox139,   kBox146,   kBox6,     kButton,   kLoadbang};
    return resolveFromTable(tag, names);
}

} // namespace PRT::patch
