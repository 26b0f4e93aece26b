// Headphone equalisation of a whole set: one minimum-phase correction filter, the same for every
// direction and both ears, that makes a chosen average of the set's responses flat.
#pragma once

#include <cstddef>
#include <vector>

namespace hrirgen {

// Both ears' responses of every direction at one rate, each `taps` long (not yet faded out).
struct EarResponses {
    double sampleRate = 0.0;
    std::size_t taps = 0;
    std::vector<std::vector<double>> left, right;
};

// The response as stored: the first `taps` samples of h filtered by g, the last `fadeTaps` faded
// out (see cutWithFade). Only the first `taps` samples of g can reach the result.
std::vector<double> filterAndCut(const std::vector<double>& h, const std::vector<double>& g, std::size_t fadeTaps);

// The minimum-phase filter (`taps` long) whose magnitude is `db` at the frequencies `hz`
// (interpolated in log frequency between them) and held at the end values outside them.
std::vector<double> minimumPhaseFilter(const std::vector<double>& hz, const std::vector<double>& db,
                                       double sampleRate, std::size_t taps);

struct Equalisation {
    std::vector<double> hz;            // where the correction is defined
    std::vector<double> correctionDb;  // the correction's magnitude there
    std::vector<double> filter;        // minimum phase, `taps` long
    double residualDb = 0.0;           // largest deviation of the smoothed result from flat, +- dB
    int iterations = 0;
};

// Finds the correction that makes the third-octave smoothed power average of the stored
// responses (directions weighted by `weights`, both ears alike) flat from loHz to hiHz. It is
// refined against the stored (cut and faded) responses themselves, so what the short sets lose
// to their length is corrected too. `startDb`, if not empty, is a previous correction on the same
// frequencies to start from.
Equalisation equalise(const EarResponses& h, const std::vector<double>& weights, double loHz, double hiHz,
                      std::size_t fadeTaps, const std::vector<double>& startDb);

// Third-octave smoothed power average (dB) of the stored responses at the frequencies `hz`.
std::vector<double> smoothedResponseDb(const EarResponses& stored, const std::vector<double>& weights,
                                       const std::vector<double>& hz);

}  // namespace hrirgen
