/*
 * Computes one shelf filter per loop line from the line's delay and the common decay time, and
 * writes it to the biquad bank channel by channel. A new decay time or a new rate recomputes all
 * eight filters, while a new delay table is just stored. The table therefore has to arrive before
 * the decay time if both are to count in the same update.
 */
#include "room/late/LateDecayFilters.h"

#include "room/TiltCoefficients.h"

#include <cmath>

namespace PRT::patch {

namespace {
constexpr const char* kLoadbang = "CONTOUR/late/p_obj-95/p_obj-35/loadbang_obj-1";
constexpr double kPi = 3.141592653589793;
// The decay time at a decay value of 0; used in place of a decay time below 0, which would make
// the loop grow instead of decay.
constexpr double kShortestDecayTime = 0.125;
} // namespace

void LateDecayFilters::initialize()
{
    delayTime = decayTime = rateUnit = shelfK = usedRate = 0;
    delayTable.length = 0;
    reserveList(delayTable, 8);
    reserveList(channelList, 8);
    ControlPatcher::initialize();
}

void LateDecayFilters::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // A preparation at the rate already in use skips the recalculation.
    if (prepareBase(rate, maxFrames, force) && rate != usedRate)
        rateStep(rate);
}

void LateDecayFilters::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kRoomStartupBang);
}

void LateDecayFilters::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang)
        rateStep(sampleRate);
}

void LateDecayFilters::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(kLoadbang))
        rateStep(sampleRate);
}

ConstCharPointer LateDecayFilters::resolveTag(MessageTag tag) const
{
    static const char* const names[] = {"startupbang", kLoadbang};
    return resolveFromTable(tag, names);
}

void LateDecayFilters::receiveDecayTime(double decay)
{
    decayTime = decay;
    runLoop();
}

void LateDecayFilters::receiveDelayTable(const list& milliseconds)
{
    delayTable.length = 0;
    for (std::uint64_t i = 0; i < milliseconds.size(); ++i)
        delayTable.push(milliseconds[i]);
}

void LateDecayFilters::rateStep(double rate)
{
    usedRate = rate;
    rateUnit = safeDivide(1000, rate);
    // This is tan(pi x 8000 / rate): at 48000 Hz the argument is pi / 6 and the result about
    // 0.577. The argument stays below pi / 2 for rates above 16000 Hz.
    shelfK = std::tan((8 * rateUnit) * kPi);
    runLoop();
}

void LateDecayFilters::coefficients(double channel, double t, double decay, list& out) const
{
    // Written as a negation so that NaN is replaced too. A decay of exactly 0 passes and is left
    // to safeDivide.
    if (!(decay >= 0))
        decay = kShortestDecayTime;
    const double y = safeDivide(t, decay);
    // g is the low-frequency gain in dB, m the high-frequency gain and n the step between them. A
    // delay of 32 ms with a decay of 2 gives y = 16, g = -1, m = -8 and n = 7.
    const double g = y / -16;
    const double m = 2 * g - 6;
    const double n = g - m;
    const double gn = dbToGain(n);
    // Dividing by the root of the step here, and multiplying by the full step for w, puts pole and
    // zero at equal ratios on either side of 8000 Hz.
    const double c = gn <= 0 ? 0.0 : safeDivide(shelfK, std::sqrt(gn));
    const double f = safeDivide(c - 1, c + 1);
    const double w = gn * c;
    const double o = safeDivide(w - 1, w + 1);
    const double r = safeDivide(w + 1, c + 1);
    const double a = dbToGain(m);
    const double kq = std::tan((rateUnit / 4) * kPi);
    const double d = safeDivide(kq - 1, kq + 1);
    const double mm = a * r;
    out.length = 0;
    out.push(channel);
    out.push(mm);
    // Numerator and denominator share the factor built from d, which cancels. What remains is the
    // first-order shelf with its zero from o and its pole from f.
    out.push(mm * (d + o));
    out.push(mm * (o * d));
    out.push(d + f);
    out.push(f * d);
}

void LateDecayFilters::runLoop()
{
    for (int p = 0; p < 8; ++p) {
        const double k = double(p + 1);
        const double position = std::round(k - 1);
        // Past the end of the table delayTime keeps its last value: with five entries, channels 6
        // to 8 use the fifth delay.
        if (position >= 0 && position < double(delayTable.size()))
            delayTime = delayTable[std::uint64_t(position)];
        coefficients(k, delayTime, decayTime, channelList);
        bool finite = true;
        for (std::uint64_t i = 0; i < channelList.size(); ++i)
            finite = finite && std::isfinite(channelList[i]);
        // One value that is not finite drops the whole list, so the channel keeps its previous
        // coefficients.
        if (_bank && finite) {
            _bank->updateTime(patcherTime);
            _bank->setChannelCoefficients(channelList);
        }
    }
}

} // namespace PRT::patch
