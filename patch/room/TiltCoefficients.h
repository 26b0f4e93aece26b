#pragma once

// The room model's tilt filters: a level map turns a [level, tilt] settings pair into a tilt
// list of four levels in dB, and a coefficient calculator turns a tilt list into the five
// coefficients of two first-order low shelves folded into one biquad, written into the filters
// it serves. Four calculators share this code and differ only in their corner frequencies: the
// tap mix (1000 Hz and 250 Hz), the send filter (1000 Hz and 125 Hz), the late input filter
// (1000 Hz for both) and the late direct-path filter (4000 Hz and 250 Hz).

#include "PRT_PatchSupport.h"
#include "dsp/Biquad.h"

namespace PRT::patch {

inline constexpr ClockIndex kRoomStartupBang = -871642103;

// 10^(0.05 dB).
inline double dbToGain(double db) { return std::pow(10.0, 0.05 * db); }
// A division whose divisor is 0 gives 0.
inline double safeDivide(double a, double b) { return b == 0 ? 0.0 : a / b; }
// A power that is not finite, or of magnitude 2^1023 or more, gives 0.
double safePower(double base, double exponent);

// "coefcalc": tilt list [overall, low, middle, high] (dB) -> [a0, a1, a2, b1, b2] for every
// filter it serves. The upper shelf turns over at upperFactor x 1000 Hz, the lower at
// 1000 / lowerDivisor Hz.
class TiltCoefficients : public ControlPatcher {
public:
    TiltCoefficients(double upperFactor, double lowerDivisor, const char* loadbangPath);

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // The filters the coefficient list goes to (none for a calculator nobody listens to).
    void serve(Biquad* filters, Index count)
    {
        _targets = filters;
        _numTargets = count;
    }
    // Schedules the start-up event at the current time.
    void startup();

    // Stores the tilt list and computes from it; elements are taken from the last to the first
    // and a shorter list reuses what earlier lists left for the missing ones.
    void receive(const list& tilt);
    // The shelf constants for `rate`, then the stored list again.
    void computeConstants(double rate);

    list input;                 // the last tilt list, dB
    double prewarpRate = 0;     // rate of the shelf constants, Hz
    double upperK = 0;          // tan(pi x upper corner / rate)
    double lowerK = 0;          // tan(pi x lower corner / rate)
    list coefficients;          // the last list sent: a0, a1, a2, b1, b2

private:
    void evaluate();

    double _upperFactor;
    double _lowerDivisor;
    const char* _loadbangPath;
    Biquad* _targets = nullptr;
    Index _numTargets = 0;
    // Values the stages keep for later lists that are shorter than four elements.
    double _g3 = 0, _e3 = 0, _e2 = 0, _f2 = 0, _o2 = 0, _r2 = 0;
    double _b1 = 0, _b2 = 0, _l = 0, _p1 = 0, _p2 = 0;
};

// "levelmap": a settings pair [level, tilt] -> the four levels of a tilt list, handed whole to
// its calculator after every change (three times for the tilt, once for the level).
class LevelMap : public ControlPatcher {
public:
    struct Shape {
        double offset0;     // subtracted from the overall level, dB
        double offset3;     // subtracted from the high level, dB
        double outsideSlope; // dB per unit for a level outside -100..0
        double initial[4];  // the tilt list after initialisation, dB
    };
    explicit LevelMap(const Shape& shape) : _shape(shape) {}

    void initialize() override;
    using PatcherBase::initialize;

    void feeds(TiltCoefficients& calculator) { _calculator = &calculator; }

    // The pair, from its last element to its first; elements past the second are ignored.
    void receivePair(const list& pair);
    void receiveTilt(double b);
    void receiveLevel(double a);

    list levels;            // the tilt list, dB
    double levelTerm = 0;   // dB, from the last level value
    double tiltTerm = 0;    // dB, -0.057 x |last tilt value|

private:
    void send();

    Shape _shape;
    TiltCoefficients* _calculator = nullptr;
};

} // namespace PRT::patch
