#include "analysis.hpp"

#include <castor/geometry.hpp>

#include <algorithm>
#include <cmath>
#include <complex>
#include <stdexcept>

#include "dsp.hpp"

namespace hrirgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Interaural delay from the interaural phase, 25 Hz steps up to 1.5 kHz.
constexpr double kItdStepHz = 25.0, kItdTopHz = 1500.0;

}  // namespace

std::vector<double> solidAngleWeights(const std::vector<std::int32_t>& table, std::size_t directions) {
    constexpr int kAz = 360, kEl = 181;
    if (table.size() != static_cast<std::size_t>(kAz * kEl)) throw std::runtime_error("table has the wrong size");
    std::vector<double> w(directions, 0.0);
    const double step = kPi / 180.0;
    for (int e = 0; e < kEl; ++e) {
        // Each grid point stands for a one-degree band of elevation, the poles for half of one.
        const double lo = std::max(-90.0, e - 90 - 0.5) * step, hi = std::min(90.0, e - 90 + 0.5) * step;
        const double area = (std::sin(hi) - std::sin(lo)) * step;
        for (int a = 0; a < kAz; ++a) {
            const std::int32_t d = table[static_cast<std::size_t>(a + kAz * e)];
            if (d < 0 || static_cast<std::size_t>(d) >= directions) throw std::runtime_error("table entry out of range");
            w[static_cast<std::size_t>(d)] += area;
        }
    }
    return w;
}

PowerAverage::PowerAverage(std::size_t taps) : taps_(taps), fftSize_(1) {
    while (fftSize_ < 2 * taps_) fftSize_ <<= 1;
    power_.assign(fftSize_, 0.0);
}

void PowerAverage::add(const double* x, double weight) {
    if (weight == 0.0) return;
    std::vector<std::complex<double>> buf(fftSize_);
    for (std::size_t i = 0; i < taps_; ++i) buf[i] = x[i];
    fft(buf, false);
    for (std::size_t k = 0; k < fftSize_; ++k) power_[k] += weight * std::norm(buf[k]);
    weight_ += weight;
}

void PowerAverage::add(const float* x, double weight) {
    std::vector<double> d(x, x + taps_);
    add(d.data(), weight);
}

std::vector<double> PowerAverage::autocorrelation() const {
    if (!(weight_ > 0.0)) throw std::runtime_error("power average of nothing");
    std::vector<std::complex<double>> buf(fftSize_);
    for (std::size_t k = 0; k < fftSize_; ++k) buf[k] = power_[k] / weight_;
    fft(buf, true);
    std::vector<double> r(taps_);
    for (std::size_t i = 0; i < taps_; ++i) r[i] = buf[i].real();
    return r;
}

double bandPower(const std::vector<double>& r, double sampleRate, double f1, double f2) {
    const double w1 = 2.0 * kPi * f1 / sampleRate, w2 = 2.0 * kPi * f2 / sampleRate;
    // The mean over [w1, w2] of r0 + 2 sum r_k cos(w k).
    double p = r[0];
    for (std::size_t k = 1; k < r.size(); ++k) {
        const double kk = static_cast<double>(k);
        p += 2.0 * r[k] * (std::sin(w2 * kk) - std::sin(w1 * kk)) / (kk * (w2 - w1));
    }
    return p;
}

double thirdOctavePower(const std::vector<double>& r, double sampleRate, double f) {
    return bandPower(r, sampleRate, f * std::pow(2.0, -1.0 / 6.0), f * std::pow(2.0, 1.0 / 6.0));
}

double pinkNoisePower(const std::vector<double>& r, double sampleRate) {
    // Equal power per octave: the power of each twelfth of an octave, summed and divided by the
    // number of octaves.
    double sum = 0.0;
    int bands = 0;
    for (double f = 20.0; f < 20000.0 * 0.999; f *= std::pow(2.0, 1.0 / 12.0), ++bands)
        sum += bandPower(r, sampleRate, f, f * std::pow(2.0, 1.0 / 12.0));
    return sum / bands;
}

double interauralDelaySeconds(const float* left, const float* right, std::size_t taps, double sampleRate) {
    // The interaural phase is the same for any filter both ears share, so an equalisation cannot
    // move this figure; a broadband cross-correlation peak would shift with the spectral weighting.
    double phase = 0.0, prev = 0.0, num = 0.0, den = 0.0;
    for (double f = kItdStepHz; f <= kItdTopHz + 1e-9; f += kItdStepHz) {
        const double w = 2.0 * kPi * f / sampleRate;
        std::complex<double> l, r;
        for (std::size_t n = 0; n < taps; ++n) {
            const std::complex<double> e = std::polar(1.0, -w * static_cast<double>(n));
            l += static_cast<double>(left[n]) * e;
            r += static_cast<double>(right[n]) * e;
        }
        const double p = std::arg(l * std::conj(r));
        double d = p - prev;
        while (d > kPi) d -= 2.0 * kPi;
        while (d < -kPi) d += 2.0 * kPi;
        phase += d;
        prev = p;
        const double omega = 2.0 * kPi * f;
        num += phase * omega;
        den += omega * omega;
    }
    return num / den;
}

std::vector<double> bandGrid(double loHz, double hiHz) {
    std::vector<double> f;
    for (int j = 0;; ++j) {
        const double x = loHz * std::pow(2.0, j / 12.0);
        if (x >= hiHz * 0.999) break;
        f.push_back(x);
    }
    f.push_back(hiHz);
    return f;
}

}  // namespace hrirgen
