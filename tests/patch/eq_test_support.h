#pragma once

// Helpers of the equaliser tests: prepared bands and banks, lists, noise, and the analytic
// magnitude response of a biquad.

#include "eq/BiquadDesign.h"
#include "eq/EqBank.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <vector>

namespace PRT::patch::eqtest {

inline constexpr double kMatrixRoundTrip = 2 * 0.707 * 0.707; // 0.999698

// A band or bank, initialised and prepared, with its own signal buffers.
template <typename P>
struct Prepared {
    template <typename... Args>
    explicit Prepared(double rate, Index block, Args&&... args) : p(std::forward<Args>(args)...)
    {
        p.initialize();
        p.prepareToProcess(rate, block, false);
    }
    // Runs `in1`, `in2` through and returns the two outputs.
    std::vector<std::vector<double>> run(const std::vector<double>& in1, const std::vector<double>& in2)
    {
        std::vector<std::vector<double>> out(2, std::vector<double>(in1.size(), -99.0));
        const double* ins[2] = {in1.data(), in2.data()};
        double* outs[2] = {out[0].data(), out[1].data()};
        p.process(ins, 2, outs, 2, in1.size());
        return out;
    }
    P p;
};

// A filter's history, for comparing it.
struct History {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool operator==(const History& o) const { return x1 == o.x1 && x2 == o.x2 && y1 == o.y1 && y2 == o.y2; }
    bool isFinite() const { return std::isfinite(x1) && std::isfinite(x2) && std::isfinite(y1) && std::isfinite(y2); }
};
inline History historyOf(const EqFilter& f) { return {f.biquad.x1, f.biquad.x2, f.biquad.y1, f.biquad.y2}; }
inline std::ostream& operator<<(std::ostream& out, const History& h)
{
    return out << "{" << h.x1 << ", " << h.x2 << ", " << h.y1 << ", " << h.y2 << "}";
}
inline std::ostream& operator<<(std::ostream& out, const BiquadCoefficients& k)
{
    return out << "{" << k.a0 << ", " << k.a1 << ", " << k.a2 << ", " << k.b1 << ", " << k.b2 << "}";
}

inline list makeList(std::initializer_list<double> values) { return list(values); }

// Deterministic noise in [-1, 1).
inline std::vector<double> noise(std::size_t n, std::uint64_t seed)
{
    std::vector<double> v(n);
    std::uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
    for (double& x : v) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        x = double(s >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
    return v;
}

// |H(e^jw)| of a set at `frequency` Hz.
inline double magnitude(const BiquadCoefficients& k, double frequency, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * frequency / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((k.a0 + k.a1 * z1 + k.a2 * z2) / (1.0 + k.b1 * z1 + k.b2 * z2));
}

// |DFT| of an impulse response at `frequency` Hz.
inline double responseMagnitude(const std::vector<double>& h, double frequency, double rate)
{
    std::complex<double> sum = 0;
    const double w = -2 * M_PI * frequency / rate;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar(1.0, w * double(n));
    return std::abs(sum);
}

inline double dB(double magnitude) { return 20 * std::log10(magnitude); }

// The lists the settings store holds for the fifteen bands: key, then ten values.
inline const std::vector<std::vector<double>>& builtInLists()
{
    static const std::vector<std::vector<double>> lists = {
        {111, 2, 2, 5, 500, -4.3, 0.5, 5, 20, 0, 1},
        {112, 2, 2, 4, 1800, 3, 1.5, 4, 20, 0, 1},
        {113, 2, 2, 4, 11000, 0.7, 1.5, 4, 20, 0, 1},
        {114, 2, 1, 4, 5500, 0.9, 0.75, 4, 5500, 0.9, 0.75},
        {115, 2, 1, 6, 2200, 1.1, 0.55, 6, 2200, 1.1, 0.55},
        {116, 2, 1, 6, 8000, 0.8, 1, 6, 8000, 0.8, 1},
        {211, 2, 2, 5, 530, -3, 0.6, 5, 20, 0, 1},
        {212, 2, 2, 4, 1900, 4, 1.5, 4, 20, 0, 1},
        {213, 2, 2, 4, 1700, 1, 1, 4, 20, 0, 1},
        {214, 2, 2, 4, 12000, 2.4, 2, 4, 20, 0, 1},
        {215, 2, 1, 6, 2200, 0.5, 1, 6, 2200, 0.5, 1},
        {216, 2, 1, 6, 12000, 2.8, 1.8, 6, 12000, 2.8, 1.8},
        {21, 2, 1, 5, 300, -1, 0.7, 5, 300, -1, 0.7},
        {22, 2, 1, 4, 420, -4, 8, 4, 420, -4, 8},
        {23, 2, 1, 4, 840, -8, 8, 4, 840, -8, 8},
    };
    return lists;
}

inline list toList(const std::vector<double>& values)
{
    list l;
    for (double v : values)
        l.push(v);
    return l;
}

} // namespace PRT::patch::eqtest
