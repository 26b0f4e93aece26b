/*
 * Provides the numeric steps between measured and stored responses: a Fourier transform, trimming
 * of shared leading silence, rate conversion, and the final cut to length. The trim takes two
 * calls, since earliestOnset only finds a position and dropLeadingSamples removes what the caller
 * decides from it. Only Resampler holds state, a soxr handle reused from one response to the next.
 */
#include "dsp.hpp"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace hrirgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

void fft(std::vector<std::complex<double>>& x, bool inverse) {
    const std::size_t n = x.size();
    // A power of two has a single bit set, so n & (n - 1) is 0; for 12 it is 8. Zero needs its own
    // test.
    if (n == 0 || (n & (n - 1)) != 0) throw std::invalid_argument("fft size must be a power of two");
    // Bit-reversal reordering: j counts with its carry running downwards from the top bit. For n =
    // 8 it takes 4, 2, 6, 1, 5, 3, 7, and i < j swaps each pair only once.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Each factor comes straight from cos and sin, so rounding errors do not build up as they
    // would by repeated multiplication.
    std::vector<std::complex<double>> twiddle(n / 2);
    const double ang = (inverse ? 2.0 : -2.0) * kPi / static_cast<double>(n);
    for (std::size_t k = 0; k < n / 2; ++k)
        twiddle[k] = {std::cos(ang * static_cast<double>(k)), std::sin(ang * static_cast<double>(k))};
    for (std::size_t len = 2; len <= n; len <<= 1) {
        // Shorter blocks step through the same table: with n = 8 and len = 4, entries 0 and 2 are
        // used.
        const std::size_t stride = n / len;
        for (std::size_t i = 0; i < n; i += len)
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = x[i + k], v = x[i + k + len / 2] * twiddle[k * stride];
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
    }
    if (inverse)
        for (auto& v : x) v /= static_cast<double>(n);
}

std::size_t earliestOnset(const MeasuredSet& set, double fraction) {
    double peak = 0.0;
    for (const auto& d : set.directions)
        for (const auto* ear : {&d.left, &d.right})
            for (double v : *ear) peak = std::max(peak, std::fabs(v));
    const double threshold = fraction * peak;
    std::size_t onset = SIZE_MAX;
    // The scan stops at the best onset so far, since only an earlier one could change the result.
    for (const auto& d : set.directions)
        for (const auto* ear : {&d.left, &d.right})
            for (std::size_t i = 0; i < ear->size() && i < onset; ++i)
                if (std::fabs((*ear)[i]) >= threshold && threshold > 0.0) {
                    onset = i;
                    break;
                }
    if (onset == SIZE_MAX) throw std::runtime_error("the measured responses are silent");
    return onset;
}

void dropLeadingSamples(MeasuredSet& set, std::size_t samples) {
    // The min keeps the erase in range; a response shorter than the cut ends up empty.
    for (auto& d : set.directions)
        for (auto* ear : {&d.left, &d.right})
            ear->erase(ear->begin(), ear->begin() + static_cast<std::ptrdiff_t>(std::min(samples, ear->size())));
}

Resampler::Resampler(double fromRate, double toRate) : ratio_(toRate / fromRate) {
    // Equal rates leave soxr_ null, which operator() takes as a signal to return the input
    // unchanged.
    if (fromRate == toRate) return;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);  // one thread: identical output every run
    soxr_error_t err = nullptr;
    soxr_ = soxr_create(fromRate, toRate, 1, &err, &io, &quality, &runtime);
    if (err != nullptr || soxr_ == nullptr) throw std::runtime_error(std::string("resampler: ") + (err ? err : "no memory"));
}

Resampler::~Resampler() {
    if (soxr_ != nullptr) soxr_delete(static_cast<soxr_t>(soxr_));
}

std::vector<double> Resampler::operator()(const std::vector<double>& x) {
    if (soxr_ == nullptr) return x;
    auto* s = static_cast<soxr_t>(soxr_);
    // Clears the previous response's samples from the filter, which would otherwise run into this
    // one. Because of this shared state, calls on one object must not overlap.
    if (soxr_error_t err = soxr_clear(s)) throw std::runtime_error(std::string("resampler: ") + err);
    // 480 samples going from 48000 to 44100 Hz give 441. The buffer's 64 extra places leave room
    // for surplus output, which the final resize trims.
    const auto outLen = static_cast<std::size_t>(std::lround(static_cast<double>(x.size()) * ratio_));
    std::vector<double> y(outLen + 64, 0.0);
    std::size_t used = 0, done = 0, total = 0;
    soxr_error_t err = soxr_process(s, x.data(), x.size(), &used, y.data(), y.size(), &done);
    total += done;
    // End of input: flush what the filter still holds.
    while (err == nullptr && total < y.size()) {
        err = soxr_process(s, nullptr, 0, nullptr, y.data() + total, y.size() - total, &done);
        // No output means the filter is drained; without this exit the loop would never end when
        // the buffer is not filled.
        if (done == 0) break;
        total += done;
    }
    if (err != nullptr) throw std::runtime_error(std::string("resampling failed: ") + err);
    y.resize(std::min(total, outLen));
    return y;
}

std::vector<float> cutWithFade(const std::vector<double>& x, std::size_t taps, std::size_t fadeTaps) {
    std::vector<float> y(taps, 0.0f);
    // Keeps taps - fadeTaps from wrapping below zero.
    fadeTaps = std::min(fadeTaps, taps);
    for (std::size_t i = 0; i < taps && i < x.size(); ++i) {
        double w = 1.0;
        // With 8 taps and a fade of 4, the last four weights are about 0.854, 0.5, 0.146 and 0;
        // the + 1 makes the last one reach zero. A fade of 0 never enters this branch, so nothing
        // is divided by zero.
        if (i >= taps - fadeTaps)
            w = 0.5 * (1.0 + std::cos(kPi * static_cast<double>(i - (taps - fadeTaps) + 1) /
                                      static_cast<double>(fadeTaps)));
        y[i] = static_cast<float>(x[i] * w);
    }
    return y;
}

}  // namespace hrirgen
