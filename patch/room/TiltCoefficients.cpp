/*
 * Turns a level and tilt pair into biquad coefficients in two stages that run synchronously.
 * LevelMap edits single entries of its list and hands the whole list on through send, which ends
 * in the calculator's evaluate. A new sample rate or a start-up event reaches the same evaluate
 * through computeConstants, so either kind of change refreshes the served filters from the list
 * and constants then stored.
 */
#include "room/TiltCoefficients.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

double safePower(double base, double exponent)
{
    const double p = std::pow(base, exponent);
    return std::isfinite(p) && std::fabs(p) < 8.98846567431158e307 ? p : 0.0;
}

TiltCoefficients::TiltCoefficients(double upperFactor, double lowerDivisor, const char* loadbangPath)
    : _upperFactor(upperFactor), _lowerDivisor(lowerDivisor), _loadbangPath(loadbangPath)
{
}

void TiltCoefficients::initialize()
{
    // A zero rate here differs from any real one, so the next prepareToProcess that gets past
    // prepareBase computes the constants.
    prewarpRate = upperK = lowerK = 0;
    _g3 = _e3 = _e2 = _f2 = _o2 = _r2 = 0;
    _b1 = _b2 = _l = _p1 = _p2 = 0;
    reserveList(input, 8);
    reserveList(coefficients, 8);
    ControlPatcher::initialize();
}

void TiltCoefficients::prepareToProcess(double rate, Index maxFrames, bool force)
{
    if (prepareBase(rate, maxFrames, force) && rate != prewarpRate)
        computeConstants(rate);
}

void TiltCoefficients::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kRoomStartupBang);
}

void TiltCoefficients::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kRoomStartupBang)
        computeConstants(sampleRate);
}

void TiltCoefficients::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(_loadbangPath))
        computeConstants(sampleRate);
}

ConstCharPointer TiltCoefficients::resolveTag(MessageTag tag) const
{
    if (tag == StringHasher::hash32("startupbang"))
        return "startupbang";
    return tag == StringHasher::hash32(_loadbangPath) ? _loadbangPath : nullptr;
}

void TiltCoefficients::computeConstants(double rate)
{
    prewarpRate = rate;
    const double a = safeDivide(1000, rate);
    // At 48000 Hz, a factor of 1 gives tan(0.06545) = 0.0655 and a divisor of 4 gives tan(0.01636)
    // = 0.0164. A rate of 0 makes both constants 0.
    upperK = std::tan((_upperFactor * a) * 3.141592653589793);
    lowerK = std::tan(safeDivide(a, _lowerDivisor) * 3.141592653589793);
    evaluate();
}

void TiltCoefficients::receive(const list& tilt)
{
    input.length = 0;
    for (std::uint64_t i = 0; i < tilt.size(); ++i)
        input.push(tilt[i]);
    evaluate();
}

void TiltCoefficients::evaluate()
{
    const std::uint64_t n = input.size();
    // The stages must run from the last element down, because each level is taken relative to the
    // one above it: _e3 feeds the next stage and _e2 the one after.
    if (n >= 4) {
        _e3 = input[3];
        _g3 = dbToGain(_e3);
    }
    if (n >= 3) {
        _e2 = input[2];
        const double g = dbToGain(_e2 - _e3);
        // Splitting the gain as K / sqrt(g) for the pole and K * sqrt(g) for the zero centres the
        // shelf on its corner. Equal levels give g = 1, hence c = m and a flat section.
        const double c = g > 0 ? safeDivide(upperK, std::sqrt(g)) : 0.0;
        _f2 = safeDivide(c - 1, c + 1);
        const double m = g * c;
        _o2 = safeDivide(m - 1, m + 1);
        _r2 = safeDivide(m + 1, c + 1);
    }
    if (n >= 2) {
        const double g = dbToGain(input[1] - _e2);
        const double c = g > 0 ? safeDivide(lowerK, std::sqrt(g)) : 0.0;
        const double f1 = safeDivide(c - 1, c + 1);
        const double m = g * c;
        const double w1 = safeDivide(m - 1, m + 1);
        const double r1 = safeDivide(m + 1, c + 1);
        // Multiplying the two first-order sections out gives the sum and product of their terms;
        // _l carries the gain, so only the numerator is scaled.
        _b2 = f1 * _f2;
        _b1 = f1 + _f2;
        _l = (r1 * _g3) * _r2;
        _p2 = (_o2 * w1) * _l;
        _p1 = (w1 + _o2) * _l;
    }
    if (n == 0)
        return;
    const double g0 = dbToGain(input[0]);
    const double values[5] = {g0 * _l, g0 * _p1, g0 * _p2, _b1, _b2};
    // Settings that are not finite would leave the filters ringing with NaN: keep the last ones.
    for (double v : values)
        if (!std::isfinite(v))
            return;
    coefficients.length = 0;
    for (double v : values)
        coefficients.push(v);
    for (Index k = 0; k < _numTargets; ++k)
        _targets[k].setCoefficients(coefficients);
}

// ---------------------------------------------------------------------------------------------

void LevelMap::initialize()
{
    // Index 2 keeps its initial value, since the receive methods write only 0, 1 and 3. Nothing is
    // sent yet.
    levels = list{_shape.initial[0], _shape.initial[1], _shape.initial[2], _shape.initial[3]};
    levelTerm = tiltTerm = 0;
    ControlPatcher::initialize();
}

void LevelMap::send()
{
    if (_calculator) {
        _calculator->updateTime(patcherTime);
        _calculator->receive(levels);
    }
}

void LevelMap::receivePair(const list& pair)
{
    // Tilt goes first, so the level's send is the last and carries both changes.
    if (pair.size() >= 2)
        receiveTilt(pair[1]);
    if (pair.size() >= 1)
        receiveLevel(pair[0]);
}

void LevelMap::receiveTilt(double b)
{
    // With offset3 = 6, a tilt of 50 gives 0 dB high, -6 dB low and a tiltTerm of -2.85.
    levels[3] = 0.12 * b - _shape.offset3;
    send();
    levels[1] = (0.12 * b) * -1;
    send();
    tiltTerm = -0.057 * std::fabs(b);
    levels[0] = (levelTerm + tiltTerm) - _shape.offset0;
    send();
}

void LevelMap::receiveLevel(double a)
{
    if (a >= -100 && a <= 0) {
        // A level of -50 gives p = 0.25, about -12 dB; -100 gives p = 0 and takes the -999 branch.
        const double p = safePower(1 - (a * 0.01 * -1), 2);
        levelTerm = p <= 0 ? -999.0 : 20 * std::log10(std::max(p, 1e-10));
    } else {
        levelTerm = a * _shape.outsideSlope;
    }
    levels[0] = (levelTerm + tiltTerm) - _shape.offset0;
    send();
}

} // namespace PRT::patch
