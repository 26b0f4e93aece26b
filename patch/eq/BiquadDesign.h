#pragma once

// The design step of the output equalisers: a filter type, a frequency, a linear gain and a
// quality at a sample rate become the five normalised coefficients of one band filter. Types 0
// to 8 are forms of the Audio EQ Cookbook divided by its leading denominator coefficient, types
// 9 to 14 the same with the numerator scaled by the gain, 15 the identity.

#include <cmath>
#include <cstdint>
#include <optional>

namespace PRT::patch {

// The five normalised coefficients of a direct-form-I biquad: a0, a1, a2 weigh x[n], x[n-1],
// x[n-2]; b1, b2 weigh y[n-1], y[n-2] and are subtracted; the weight of y[n] is 1.
struct BiquadCoefficients {
    double a0 = 0;
    double a1 = 0;
    double a2 = 0;
    double b1 = 0;
    double b2 = 0;

    static constexpr BiquadCoefficients identity() { return {1, 0, 0, 0, 0}; }

    bool operator==(const BiquadCoefficients& o) const
    {
        return a0 == o.a0 && a1 == o.a1 && a2 == o.a2 && b1 == o.b1 && b2 == o.b2;
    }
    bool operator!=(const BiquadCoefficients& o) const { return !(*this == o); }

    bool isFinite() const
    {
        return std::isfinite(a0) && std::isfinite(a1) && std::isfinite(a2) && std::isfinite(b1) &&
               std::isfinite(b2);
    }
    // Both poles strictly inside the unit circle (|b2| < 1, |b1| < 1 + b2): a set on the border
    // rings for ever.
    bool isStable() const { return isFinite() && std::fabs(b2) < 1.0 && std::fabs(b1) < 1.0 + b2; }
};

enum class FilterType : std::int64_t {
    LowPass = 0,
    HighPass = 1,
    BandPass = 2, // constant 0 dB peak gain
    Notch = 3,
    Peak = 4,
    LowShelf = 5,  // the quality is the shelf slope
    HighShelf = 6, // the quality is the shelf slope
    BandPassQ = 7, // constant skirt gain: peak gain equal to the quality
    AllPass = 8,
    GainLowPass = 9,
    GainHighPass = 10,
    GainBandPass = 11,
    GainNotch = 12,
    GainBandPassQ = 13,
    GainAllPass = 14,
    Off = 15,
};

inline constexpr std::int64_t kFilterTypeCount = 16;

// A pure function of its arguments. The frequency is limited to 1 Hz .. half the sample rate and
// the quality raised to at least 1e-9; a type outside 0..15 gives no set. Sets are returned as
// the formulas give them, also where a gain of 0 or below or a steep shelf makes them non-finite
// or marginally stable: whoever installs a set checks it first.
std::optional<BiquadCoefficients> computeBiquadCoefficients(std::int64_t type, double frequency, double gain,
                                                            double quality, double sampleRate);

} // namespace PRT::patch
