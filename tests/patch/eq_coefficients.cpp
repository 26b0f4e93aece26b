// Coefficients of the sixteen filter types: against the Audio EQ Cookbook written out
// independently here (numerator and denominator, then divided by the leading denominator term),
// against measured magnitudes, and at the limits the design applies.

#include "eq_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

using namespace PRT::patch;
using namespace PRT::patch::eqtest;

namespace {

// The cookbook's b0, b1, b2, a0, a1, a2 for one type, in long double.
struct Cookbook {
    // The order matters, because each formula below fills the struct by position. Here b is the
    // numerator and a the denominator, and a0 is not yet divided out.
    long double b0, b1, b2, a0, a1, a2;
};

// Takes the gain in decibels, while computeBiquadCoefficients takes a linear factor. The result is
// unnormalised, so the caller divides the other five terms by a0.
Cookbook cookbook(int type, long double f, long double dBGain, long double q, long double rate)
{
    const long double pi = 3.141592653589793238462643383279502884L;
    const long double w0 = 2 * pi * f / rate;
    const long double cw = std::cos(w0), sw = std::sin(w0);
    const long double alpha = sw / (2 * q);
    const long double G = std::pow(10.0L, dBGain / 20);
    // A is the square root of G. At 4 dB, G is about 1.585 and A about 1.259. The peak and shelf
    // formulas reach the full gain as A * A.
    const long double A = std::pow(10.0L, dBGain / 40);
    Cookbook k{};
    const auto lowPass = [&] { return Cookbook{(1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha}; };
    const auto highPass = [&] { return Cookbook{(1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha}; };
    const auto bandPass = [&] { return Cookbook{alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha}; };
    const auto notch = [&] { return Cookbook{1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha}; };
    const auto bandPassSkirt = [&] { return Cookbook{sw / 2, 0, -sw / 2, 1 + alpha, -2 * cw, 1 - alpha}; };
    const auto allPass = [&] { return Cookbook{1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha}; };
    // Only the numerator is multiplied, so the poles, and with them stability, stay those of the
    // base type.
    const auto scaled = [&](Cookbook c) {
        c.b0 *= G;
        c.b1 *= G;
        c.b2 *= G;
        return c;
    };
    // Shelves: the quality is the slope S.
    const long double shelfAlpha = sw / 2 * std::sqrt((A + 1 / A) * (1 / q - 1) + 2);
    // The radicand behind shelfAlpha can turn negative once the slope exceeds 1. At 9 dB and slope
    // 2 it is 2.274 * -0.5 + 2, about 0.86, which is still usable. It is computed for every type,
    // but only cases 5 and 6 read it.
    const long double twoRootAAlpha = 2 * std::sqrt(A) * shelfAlpha;
    switch (type) {
    case 0: k = lowPass(); break;
    case 1: k = highPass(); break;
    case 2: k = bandPass(); break;
    case 3: k = notch(); break;
    // At the centre frequency the response is (alpha * A) / (alpha / A), which is G.
    case 4: k = {1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A}; break;
    case 5:
        // Low shelf: the gain is G at 0 Hz and 1 at half the rate.
        k = {A * ((A + 1) - (A - 1) * cw + twoRootAAlpha), 2 * A * ((A - 1) - (A + 1) * cw),
             A * ((A + 1) - (A - 1) * cw - twoRootAAlpha), (A + 1) + (A - 1) * cw + twoRootAAlpha,
             -2 * ((A - 1) + (A + 1) * cw), (A + 1) + (A - 1) * cw - twoRootAAlpha};
        break;
    case 6:
        // The mirrored shelf, with the sign of cw reversed: 1 at 0 Hz and G at half the rate.
        k = {A * ((A + 1) + (A - 1) * cw + twoRootAAlpha), -2 * A * ((A - 1) + (A + 1) * cw),
             A * ((A + 1) + (A - 1) * cw - twoRootAAlpha), (A + 1) - (A - 1) * cw + twoRootAAlpha,
             2 * ((A - 1) - (A + 1) * cw), (A + 1) - (A - 1) * cw - twoRootAAlpha};
        break;
    // Its numerator is q times that of case 2, so the peak is q instead of 1.
    case 7: k = bandPassSkirt(); break;
    case 8: k = allPass(); break;
    case 9: k = scaled(lowPass()); break;
    case 10: k = scaled(highPass()); break;
    case 11: k = scaled(bandPass()); break;
    case 12: k = scaled(notch()); break;
    case 13: k = scaled(bandPassSkirt()); break;
    case 14: k = scaled(allPass()); break;
    default: k = {1, 0, 0, 1, 0, 0}; break;
    }
    return k;
}

void expectClose(double actual, long double expected, const std::string& what)
{
    // The tolerance is absolute up to a magnitude of 1 and relative above it. Without the floor,
    // an expected 0, such as the middle band-pass term, would demand an exact match. A NaN fails
    // the comparison.
    const long double tolerance = 1e-12L * std::max(1.0L, std::fabs(expected));
    EXPECT_LE(std::fabs(actual - expected), tolerance) << what << ": " << actual << " vs " << double(expected);
}

} // namespace

TEST(EqCoefficients, EverySixteenTypesAtThreeRatesMatchTheCookbook)
{
    struct Settings {
        double frequency, dBGain, quality;
    };
    // Positive and negative gains; both slopes keep the shelves' radicand positive.
    const Settings settings[] = {{1000, 4, 0.8}, {9000, -6, 0.6}, {60, 9, 2}};
    for (double rate : {44100.0, 48000.0, 192000.0})
        for (const Settings& s : settings)
            for (int type = 0; type < 16; ++type) {
                // The decibel gain is converted to the linear factor the design expects, so 4 dB
                // goes in as about 1.585.
                const auto set = computeBiquadCoefficients(type, s.frequency, std::pow(10.0, 0.05 * s.dBGain),
                                                           s.quality, rate);
                ASSERT_TRUE(set.has_value());
                const Cookbook c = cookbook(type, s.frequency, s.dBGain, s.quality, rate);
                const std::string what = "type " + std::to_string(type) + " at " + std::to_string(rate) + " Hz, " +
                                         std::to_string(s.frequency) + " Hz";
                // The letters are swapped between the two sides: the set's a0, a1, a2 are the
                // numerator, and its b1, b2 the denominator.
                expectClose(set->a0, c.b0 / c.a0, what + " a0");
                expectClose(set->a1, c.b1 / c.a0, what + " a1");
                expectClose(set->a2, c.b2 / c.a0, what + " a2");
                expectClose(set->b1, c.a1 / c.a0, what + " b1");
                expectClose(set->b2, c.a2 / c.a0, what + " b2");
            }
}

TEST(EqCoefficients, MeasuredMagnitudesOfAPeakAndALowPass)
{
    const auto peak = computeBiquadCoefficients(4, 1000, std::pow(10.0, 0.05 * 3), 1, 48000);
    ASSERT_TRUE(peak.has_value());
    EXPECT_NEAR(magnitude(*peak, 1000, 48000), 1.41254, 1e-5);
    EXPECT_NEAR(magnitude(*peak, 1000, 48000), std::pow(10.0, 3.0 / 20), 1e-9);

    // The response of the filter itself, run on an impulse, gives the same figure.
    std::vector<double> impulse(1 << 15, 0.0), h(impulse.size());
    // The poles have a radius of about 0.95, so the response has died away long before the 32768
    // samples end and cutting it off there does not disturb the 1e-9 bound.
    impulse[0] = 1;
    Biquad filter;
    filter.a0 = peak->a0, filter.a1 = peak->a1, filter.a2 = peak->a2, filter.b1 = peak->b1, filter.b2 = peak->b2;
    filter.process(impulse.data(), h.data(), h.size());
    EXPECT_NEAR(responseMagnitude(h, 1000, 48000), std::pow(10.0, 3.0 / 20), 1e-9);

    const auto lowPass = computeBiquadCoefficients(0, 2000, 1, 0.7071, 48000);
    ASSERT_TRUE(lowPass.has_value());
    // At its corner a low-pass has a magnitude equal to its quality, and 0.7071 is -3.01 dB.
    EXPECT_NEAR(dB(magnitude(*lowPass, 2000, 48000)), -3.01, 0.005);
    EXPECT_NEAR(magnitude(*lowPass, 0, 48000), 1.0, 1e-12);
}

TEST(EqCoefficients, LimitsAndExactIdentities)
{
    const double rate = 48000;
    // A missing set is reported as a failure and replaced by a default one, so the remaining
    // checks still run.
    const auto at = [&](std::int64_t type, double f, double gain, double q) {
        const auto set = computeBiquadCoefficients(type, f, gain, q, rate);
        EXPECT_TRUE(set.has_value()) << type;
        return set.value_or(BiquadCoefficients{});
    };
    for (std::int64_t type = 0; type < 16; ++type) {
        SCOPED_TRACE(type);
        // These compare whole sets with ==, so a limited input must give exactly the result of the
        // limit itself.
        EXPECT_EQ(at(type, 0.25, 2, 1), at(type, 1, 2, 1)) << "below 1 Hz";
        EXPECT_EQ(at(type, 30000, 2, 1), at(type, 24000, 2, 1)) << "above half the rate";
        EXPECT_EQ(at(type, 1000, 2, -3), at(type, 1000, 2, 1e-9)) << "quality below the floor";
    }
    // At 0 dB the gain types are their base types.
    const std::array<std::pair<int, int>, 6> gainTypes = {{{9, 0}, {10, 1}, {11, 2}, {12, 3}, {13, 7}, {14, 8}}};
    for (auto [gainType, base] : gainTypes)
        EXPECT_EQ(at(gainType, 3000, 1, 0.9), at(base, 3000, 1, 0.9)) << gainType;

    // At unit gain A is 1 and numerator and denominator coincide. Only a0 is allowed a rounding
    // error.
    for (int type : {4, 5, 6}) {
        const auto unity = at(type, 3000, 1, 0.9);
        EXPECT_EQ(unity.a1, unity.b1) << type;
        EXPECT_EQ(unity.a2, unity.b2) << type;
        EXPECT_NEAR(unity.a0, 1.0, 4e-16) << type;
    }
    // An all-pass numerator is its denominator reversed, so a2 is 1 after division. The gain of 2
    // has no effect on type 8, but doubles a2 for type 14.
    const auto allPass = at(8, 3000, 2, 0.9);
    EXPECT_EQ(allPass.a2, 1.0);
    EXPECT_EQ(allPass.a0, allPass.b2);
    EXPECT_EQ(allPass.a1, allPass.b1);
    EXPECT_EQ(at(14, 3000, 2, 0.9).a2, 2.0);
    EXPECT_EQ(at(15, 123, 7, 0.1), BiquadCoefficients::identity());

    // A slope steeper than the gain allows: the shelf's poles land on the unit circle.
    EXPECT_EQ(at(5, 1000, 4, 10).b2, 1.0);
    // With gain 4, A is 2 and the radicand is 2.5 * -0.9 + 2 = -0.25. A set is still returned, so
    // having a value does not mean being stable; callers need isStable() as well.
    EXPECT_FALSE(at(5, 1000, 4, 10).isStable());

    // A type just outside 0 to 15 gives no set, unlike frequency and quality, which are limited.
    EXPECT_FALSE(computeBiquadCoefficients(16, 1000, 1, 1, rate).has_value());
    EXPECT_FALSE(computeBiquadCoefficients(-1, 1000, 1, 1, rate).has_value());
}
