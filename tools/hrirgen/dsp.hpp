// Signal processing for building the HRIR sets from the measured responses.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "measured.hpp"

namespace hrirgen {

// In-place radix-2 FFT in double; size must be a power of two. inverse = true includes 1 / n.
void fft(std::vector<std::complex<double>>& x, bool inverse);

// First sample whose magnitude reaches `fraction` of the largest magnitude in the whole set.
std::size_t earliestOnset(const MeasuredSet& set, double fraction);

// Drops the first `samples` taps of every response (a delay common to all directions and ears,
// so interaural time differences stay as measured).
void dropLeadingSamples(MeasuredSet& set, std::size_t samples);

// Band-limited resampling (libsoxr, very high quality, linear phase, time-aligned output). One
// object per rate pair: the filter is designed once and reused for every response.
class Resampler {
public:
    Resampler(double fromRate, double toRate);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    std::vector<double> operator()(const std::vector<double>& x);

private:
    double ratio_;
    void* soxr_ = nullptr;
};

// The first `taps` samples (zero-padded if shorter), the last `fadeTaps` of them faded out with a
// raised-cosine half window ending at zero.
std::vector<float> cutWithFade(const std::vector<double>& x, std::size_t taps, std::size_t fadeTaps);

}  // namespace hrirgen
