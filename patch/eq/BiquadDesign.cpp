/*
 * Forms a few shared terms first (sine and cosine of the angle per sample, and alpha from the
 * quality), and a switch on the type then combines them into a set already divided by its leading
 * denominator term. Small lambdas hold the normalisers and shelf terms, so that each case works
 * out just the ones it needs. Nothing is kept between calls. A NaN frequency or quality is not
 * caught here: it carries into the coefficients of every type but Off, where isStable fails it.
 */
#include "eq/BiquadDesign.h"

#include <cmath>

namespace PRT::patch {

std::optional<BiquadCoefficients> computeBiquadCoefficients(std::int64_t type, double frequency, double gain,
                                                            double quality, double sampleRate)
{
    if (type < 0 || type >= kFilterTypeCount)
        return std::nullopt;

    const double sr = sampleRate;
    const double G = gain;
    // At 48000 Hz a request of 30000 becomes 24000 and one of 0.2 becomes 1; NaN fails both
    // comparisons and stays NaN.
    const double fc = frequency > 0.5 * sr ? 0.5 * sr : (frequency < 1 ? 1.0 : frequency);
    const double w = (6.283185307179586 / sr) * fc;
    const double s = std::sin(w);
    const double c = std::cos(w);
    const double qc = quality < 1e-9 ? 1e-9 : quality;
    const double r = 1 / qc;
    const double u = G > 0 ? 1 / G : 0.0;
    const double alpha = 0.5 * s * r;

    // Each set computes its one normaliser and multiplies it into every coefficient that needs it.
    const auto N = [&] { return 1 / (alpha + 1); };
    // Equals G / (1 + alpha) for a positive gain: with G = 2 and alpha = 1, u is 0.5 and this
    // gives 1, twice what N gives. A gain of 0 or below leaves u at 0, so the result is infinite
    // and the set fails isStable.
    const auto M = [&] { return 1 / (alpha * u + u); };
    // The root, because Peak and the shelves apply A twice, so that the full gain comes out as A *
    // A = G.
    const auto shelfA = [&] { return G > 0 ? std::sqrt(G) : 0.0; };
    const auto shelfR = [&](double A) {
        // The same as (A * A + 1) * (r - 1) + 2 * A. It turns negative for steep slopes: A = 2 and
        // a quality of 10 give 5 * 0.1 - 1 = -0.5, and R is then 0 instead of NaN.
        const double radicand = (A * A + 1) * r - (A - 1) * (A - 1);
        return radicand > 0 ? std::sqrt(radicand) : 0.0;
    };

    switch (static_cast<FilterType>(type)) {
    case FilterType::LowPass: {
        const double n = N();
        // At a quarter of the sample rate with quality 0.5, c is about 0 and alpha 1, so n = 0.5
        // and the numerator is 0.25, 0.5, 0.25: gain 1 at 0 Hz.
        const double a0 = 0.5 * (1 - c) * n;
        return BiquadCoefficients{a0, (1 - c) * n, a0, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::HighPass: {
        const double n = N();
        const double a0 = 0.5 * (1 + c) * n;
        return BiquadCoefficients{a0, -(1 + c) * n, a0, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::BandPass: {
        const double n = N();
        return BiquadCoefficients{alpha * n, 0, -alpha * n, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::Notch: {
        const double n = N();
        return BiquadCoefficients{n, -2 * c * n, n, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::Peak: {
        const double A = shelfA();
        // With A = 0 the reciprocal is taken as 0, which makes D 1 and b2 exactly 1, a set that
        // isStable refuses.
        const double iA = A != 0 ? 1 / A : 0.0;
        const double D = 1 / (iA * alpha + 1);
        return BiquadCoefficients{(A * alpha + 1) * D, -2 * c * D, (1 - A * alpha) * D, -2 * c * D,
                                  (1 - iA * alpha) * D};
    }
    case FilterType::LowShelf: {
        const double A = shelfA();
        const double R = shelfR(A);
        // The gain runs from A * A = G at 0 Hz to 1 at half the sample rate.
        const double EL = 1 / ((A + 1) + (A - 1) * c + R * s);
        return BiquadCoefficients{A * ((A + 1) - (A - 1) * c + R * s) * EL,
                                  2 * A * ((A - 1) - (A + 1) * c) * EL,
                                  A * ((A + 1) - (A - 1) * c - R * s) * EL,
                                  -2 * ((A - 1) + (A + 1) * c) * EL,
                                  ((A + 1) + (A - 1) * c - R * s) * EL};
    }
    case FilterType::HighShelf: {
        const double A = shelfA();
        const double R = shelfR(A);
        // The low shelf with the sign of every c turned round, so the gain G lies at the top of
        // the band and 1 at 0 Hz.
        const double EH = 1 / ((A + 1) - (A - 1) * c + R * s);
        return BiquadCoefficients{A * ((A + 1) + (A - 1) * c + R * s) * EH,
                                  -2 * A * ((A - 1) + (A + 1) * c) * EH,
                                  A * ((A + 1) + (A - 1) * c - R * s) * EH,
                                  2 * ((A - 1) - (A + 1) * c) * EH,
                                  ((A + 1) - (A - 1) * c - R * s) * EH};
    }
    case FilterType::BandPassQ: {
        const double n = N();
        // Uses the limited quality qc, so that it cancels the 1 / qc inside alpha and leaves 0.5 *
        // s * n.
        return BiquadCoefficients{qc * alpha * n, 0, -alpha * qc * n, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::AllPass: {
        const double n = N();
        // The third weight is (1 + alpha) * n, which is 1 by the definition of n.
        return BiquadCoefficients{(1 - alpha) * n, -2 * c * n, 1, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::GainLowPass: {
        const double n = N(), m = M();
        const double a0 = 0.5 * (1 - c) * m;
        return BiquadCoefficients{a0, (1 - c) * m, a0, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::GainHighPass: {
        const double n = N(), m = M();
        const double a0 = 0.5 * (1 + c) * m;
        return BiquadCoefficients{a0, -(1 + c) * m, a0, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::GainBandPass: {
        const double n = N();
        // Multiplies by G directly instead of through M, so a gain of 0 gives a finite, silent set
        // here.
        return BiquadCoefficients{G * alpha * n, 0, -alpha * G * n, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::GainNotch: {
        const double n = N(), m = M();
        return BiquadCoefficients{m, -2 * c * m, m, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::GainBandPassQ: {
        const double n = N();
        return BiquadCoefficients{G * alpha * qc * n, 0, -alpha * G * qc * n, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::GainAllPass: {
        const double n = N(), m = M();
        // G stands for (1 + alpha) * m, as 1 does in AllPass.
        return BiquadCoefficients{(1 - alpha) * m, -2 * c * m, G, -2 * c * n, (1 - alpha) * n};
    }
    case FilterType::Off:
        return BiquadCoefficients::identity();
    }
    // Every type that passes the range check has a case above, so this just closes the function.
    return std::nullopt;
}

} // namespace PRT::patch
