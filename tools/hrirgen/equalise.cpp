#include "equalise.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <stdexcept>

#include "analysis.hpp"
#include "dsp.hpp"

namespace hrirgen {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxIterations = 80;
constexpr int kPatience = 10;  // steps without a better result before giving up
constexpr double kGoodEnoughDb = 0.15;
constexpr double kStep = 0.7;
constexpr double kLimitDb = 40.0;  // no correction beyond this, whatever the measurement asks

double interpolateDb(const std::vector<double>& hz, const std::vector<double>& db, double f) {
    if (f <= hz.front()) return db.front();
    if (f >= hz.back()) return db.back();
    const auto it = std::upper_bound(hz.begin(), hz.end(), f);
    const std::size_t j = static_cast<std::size_t>(it - hz.begin());
    const double t = std::log(f / hz[j - 1]) / std::log(hz[j] / hz[j - 1]);
    return db[j - 1] + t * (db[j] - db[j - 1]);
}

EarResponses apply(const EarResponses& h, const std::vector<double>& g, std::size_t fadeTaps) {
    EarResponses y;
    y.sampleRate = h.sampleRate;
    y.taps = h.taps;
    y.left.reserve(h.left.size());
    y.right.reserve(h.right.size());
    for (const auto& x : h.left) y.left.push_back(filterAndCut(x, g, fadeTaps));
    for (const auto& x : h.right) y.right.push_back(filterAndCut(x, g, fadeTaps));
    return y;
}

}  // namespace

std::vector<double> filterAndCut(const std::vector<double>& h, const std::vector<double>& g, std::size_t fadeTaps) {
    const std::size_t taps = h.size();
    std::vector<double> y(taps, 0.0);
    for (std::size_t n = 0; n < taps; ++n) {
        if (h[n] == 0.0) continue;
        const std::size_t kmax = std::min(g.size(), taps - n);
        for (std::size_t k = 0; k < kmax; ++k) y[n + k] += h[n] * g[k];
    }
    const std::vector<float> cut = cutWithFade(y, taps, fadeTaps);
    return {cut.begin(), cut.end()};
}

std::vector<double> minimumPhaseFilter(const std::vector<double>& hz, const std::vector<double>& db,
                                       double sampleRate, std::size_t taps) {
    // A fine grid (about 3 Hz a bin) so the low end of the correction is resolved.
    std::size_t n = 16384;
    while (sampleRate / static_cast<double>(n) > 3.0) n <<= 1;
    std::vector<std::complex<double>> buf(n);
    for (std::size_t k = 0; k <= n / 2; ++k) {
        const double f = sampleRate * static_cast<double>(k) / static_cast<double>(n);
        const double logMag = interpolateDb(hz, db, f) * std::log(10.0) / 20.0;
        buf[k] = logMag;
        if (k > 0 && k < n - k) buf[n - k] = logMag;
    }
    // Folded real cepstrum: the causal filter with this magnitude and all its zeros inside the
    // unit circle.
    fft(buf, true);
    for (std::size_t i = 1; i < n / 2; ++i) buf[i] *= 2.0;
    for (std::size_t i = n / 2 + 1; i < n; ++i) buf[i] = 0.0;
    fft(buf, false);
    for (auto& v : buf) v = std::exp(v);
    fft(buf, true);
    std::vector<double> g(taps);
    for (std::size_t i = 0; i < taps && i < n; ++i) g[i] = buf[i].real();
    return g;
}

std::vector<double> smoothedResponseDb(const EarResponses& stored, const std::vector<double>& weights,
                                       const std::vector<double>& hz) {
    PowerAverage avg(stored.taps);
    for (std::size_t d = 0; d < stored.left.size(); ++d) {
        if (weights[d] == 0.0) continue;
        avg.add(stored.left[d].data(), weights[d]);
        avg.add(stored.right[d].data(), weights[d]);
    }
    const std::vector<double> r = avg.autocorrelation();
    std::vector<double> db(hz.size());
    for (std::size_t j = 0; j < hz.size(); ++j)
        db[j] = 10.0 * std::log10(std::max(thirdOctavePower(r, stored.sampleRate, hz[j]), 1e-30));
    return db;
}

Equalisation equalise(const EarResponses& h, const std::vector<double>& weights, double loHz, double hiHz,
                      std::size_t fadeTaps, const std::vector<double>& startDb) {
    if (weights.size() != h.left.size() || h.left.size() != h.right.size())
        throw std::runtime_error("equalise: weights and responses disagree");
    // Only the directions the average weighs need filtering while the correction is refined.
    EarResponses used;
    used.sampleRate = h.sampleRate;
    used.taps = h.taps;
    std::vector<double> usedWeights;
    for (std::size_t d = 0; d < weights.size(); ++d)
        if (weights[d] != 0.0) {
            used.left.push_back(h.left[d]);
            used.right.push_back(h.right[d]);
            usedWeights.push_back(weights[d]);
        }
    // The correction is set at twelve points an octave, and each step's change is smoothed over
    // neighbouring points: patterns finer than the third-octave smoothed result can tell apart
    // would only wander. The result is judged on a finer grid, 24 points an octave.
    std::vector<double> coarse;
    for (double f = loHz; f < hiHz * 0.999; f *= std::pow(2.0, 1.0 / 12.0)) coarse.push_back(f);
    coarse.push_back(hiHz);
    std::vector<double> fine;
    for (double f = loHz; f < hiHz * 0.999; f *= std::pow(2.0, 1.0 / 24.0)) fine.push_back(f);
    fine.push_back(hiHz);
    std::vector<double> all = coarse;
    all.insert(all.end(), fine.begin(), fine.end());

    Equalisation best;
    best.hz = coarse;
    best.residualDb = 1e300;
    std::vector<double> c = startDb.size() == coarse.size() ? startDb : std::vector<double>(coarse.size(), 0.0);
    // Each step divides the correction by what is left over. The result of a step is measured on
    // the cut responses, so the correction converges to what the short responses can carry.
    int sinceBest = 0;
    for (int it = 1; it <= kMaxIterations && sinceBest < kPatience; ++it) {
        const std::vector<double> g = minimumPhaseFilter(coarse, c, h.sampleRate, h.taps);
        const std::vector<double> s = smoothedResponseDb(apply(used, g, fadeTaps), usedWeights, all);
        const auto [lo, hi] = std::minmax_element(s.begin() + static_cast<std::ptrdiff_t>(coarse.size()), s.end());
        const double residual = 0.5 * (*hi - *lo);
        ++sinceBest;
        if (residual < best.residualDb) {
            best.correctionDb = c;
            best.filter = g;
            best.residualDb = residual;
            best.iterations = it;
            sinceBest = 0;
        }
        if (residual < kGoodEnoughDb) break;
        const double mean = 0.5 * (*hi + *lo);
        std::vector<double> step(c.size());
        for (std::size_t j = 0; j < c.size(); ++j) step[j] = s[j] - mean;
        for (std::size_t j = 0; j < c.size(); ++j) {
            const double a = step[j == 0 ? 0 : j - 1], b = step[std::min(j + 1, c.size() - 1)];
            c[j] = std::clamp(c[j] - kStep * (0.25 * a + 0.5 * step[j] + 0.25 * b), -kLimitDb, kLimitDb);
        }
    }
    return best;
}

}  // namespace hrirgen
