// Measures on sets of impulse responses: the weight each measured direction stands for, averaged
// power responses with third-octave smoothing, pink-noise loudness and interaural delay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hrirgen {

// The solid angle (steradians, summing to 4 pi) of the one-degree grid points that the
// nearest-direction table maps to each measured direction: what each direction stands for when
// the renderer plays a field from all around. The measured rings are not equal-area, and the
// lowest ring also stands for everything below it.
std::vector<double> solidAngleWeights(const std::vector<std::int32_t>& table, std::size_t directions);

// Weighted average of the power spectra of many responses of one length, kept as the average
// autocorrelation (lags 0 .. taps - 1), from which any band's average power follows exactly.
class PowerAverage {
public:
    explicit PowerAverage(std::size_t taps);
    void add(const double* x, double weight);
    void add(const float* x, double weight);
    // Autocorrelation of the weighted average (divided by the sum of the weights).
    std::vector<double> autocorrelation() const;

private:
    std::size_t taps_, fftSize_;
    std::vector<double> power_;
    double weight_ = 0.0;
};

// Average power of the response with autocorrelation r over [f1, f2] Hz (linear frequency).
double bandPower(const std::vector<double>& r, double sampleRate, double f1, double f2);

// The power averaged over a third of an octave centred (geometrically) on f.
double thirdOctavePower(const std::vector<double>& r, double sampleRate, double f);

// Power of pink noise (equal power per octave) through the response, 20 Hz to 20 kHz, per octave.
double pinkNoisePower(const std::vector<double>& r, double sampleRate);

// Seconds by which the right ear hears a sound later than the left (positive for a source on the
// left): the slope of the unwrapped interaural phase from 25 Hz to 1.5 kHz, the range where the
// head's delay is one clear figure.
double interauralDelaySeconds(const float* left, const float* right, std::size_t taps, double sampleRate);

// Evaluation frequencies: twelve per octave from 100 Hz, and 16 kHz itself.
std::vector<double> bandGrid(double loHz, double hiHz);

}  // namespace hrirgen
