// The generated HRIR sets as the renderer sees them: header values and sizes, read back through
// the set reader (which restores the permuted responses and validates the table), compared with
// what the generator measured, the nearest-direction table, and the physics of the responses.
#include "LittleEndian.h"

#include <BinaryData.h>
#include <castor/geometry.hpp>
#include <castor/hrirtools.hpp>
#include <gtest/gtest.h>
#include <mysofa.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr std::int32_t kDirections = 710;
constexpr std::int32_t kGridPoints = 65160;

struct Rate {
    std::int32_t hz;
    std::int32_t taps;
};
const Rate kRates[] = {{44100, 128}, {48000, 140}, {88200, 256}, {96000, 279}, {192000, 558}};
const char* const kKinds[] = {"music", "movie"};

std::string setName(const char* kind, std::int32_t rate) {
    return std::string("hrtf_") + kind + "_hd_" + std::to_string(rate) + "_bino";
}

struct Bytes {
    const char* data = nullptr;
    int size = 0;
};

Bytes resource(const std::string& name) {
    Bytes b;
    b.data = BinaryData::getNamedResource(name.c_str(), b.size);
    return b;
}

using prt_test::le32;

// Read-only stream over a resource, read in place.
struct MemoryBuffer : std::streambuf {
    MemoryBuffer(const char* data, std::size_t size) {
        char* p = const_cast<char*>(data);
        setg(p, p, p + size);
    }
};

// Each set is read once through the set reader and shared by the tests below.
const castor::hrirtools& loaded(const std::string& name) {
    static std::map<std::string, castor::hrirtools> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        const Bytes b = resource(name);
        castor::hrirtools set;
        if (b.data != nullptr) {
            MemoryBuffer buf(b.data, static_cast<std::size_t>(b.size));
            std::istream in(&buf);
            set.readstream(in);
        }
        it = cache.emplace(name, std::move(set)).first;
    }
    return it->second;
}

const nlohmann::json& reference() {
    static const nlohmann::json ref = [] {
        std::ifstream in(PRT_HRIR_REFERENCE);
        return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    }();
    return ref;
}

TEST(HrirSets, HeaderValuesAndSizesPerRate) {
    for (const Rate& r : kRates) {
        const Bytes music = resource(setName("music", r.hz));
        const Bytes movie = resource(setName("movie", r.hz));
        for (const Bytes& b : {music, movie}) {
            SCOPED_TRACE(r.hz);
            ASSERT_NE(b.data, nullptr);
            EXPECT_EQ(le32(b.data), r.hz);
            EXPECT_EQ(le32(b.data + 4), kDirections);
            EXPECT_EQ(le32(b.data + 8), r.taps);
            EXPECT_EQ(le32(b.data + 12), kGridPoints);
            const std::int64_t n = kDirections, t = r.taps;
            EXPECT_EQ(b.size, 20 + 8 * n + 8 * n * t + 4 * kGridPoints);
            EXPECT_EQ(le32(b.data + b.size - 4), 1) << "scrambled flag";
        }
        EXPECT_EQ(music.size, movie.size);
        EXPECT_EQ(std::memcmp(music.data, movie.data, 16), 0);
    }
}

TEST(HrirSets, AllSetsShareOneDirectionListAndOneTable) {
    const Bytes first = resource(setName("music", 44100));
    ASSERT_NE(first.data, nullptr);
    const std::size_t dirBytes = 8 * kDirections, tableBytes = 4 * kGridPoints;
    for (const char* kind : kKinds)
        for (const Rate& r : kRates) {
            SCOPED_TRACE(setName(kind, r.hz));
            const Bytes b = resource(setName(kind, r.hz));
            ASSERT_NE(b.data, nullptr);
            EXPECT_EQ(std::memcmp(b.data + 16, first.data + 16, dirBytes), 0);
            EXPECT_EQ(std::memcmp(b.data + b.size - 4 - tableBytes, first.data + first.size - 4 - tableBytes, tableBytes), 0);
        }
}

// Reading restores exactly what the generator measured: the reference holds the unpermuted
// responses of a spread of directions and each ear's peak, which the reader scales to 0.9.
TEST(HrirSets, EverySetReadsBackValidAndRestoresTheMeasuredResponses) {
    const nlohmann::json& ref = reference();
    ASSERT_TRUE(ref.is_object()) << "cannot read " << PRT_HRIR_REFERENCE;
    for (const char* kind : kKinds)
        for (const Rate& r : kRates) {
            const std::string name = setName(kind, r.hz);
            SCOPED_TRACE(name);
            const castor::hrirtools& set = loaded(name);
            ASSERT_TRUE(set.valid);
            EXPECT_EQ(set.sampleRate, r.hz);
            EXPECT_EQ(set.scrambled, 0);
            ASSERT_EQ(set.left.rows(), static_cast<std::uint64_t>(kDirections));
            ASSERT_EQ(set.left.cols(), static_cast<std::uint64_t>(r.taps));
            ASSERT_TRUE(ref.contains(name));
            const nlohmann::json& rs = ref[name];
            ASSERT_EQ(rs["taps"].get<int>(), r.taps);
            const double gain[2] = {0.9 / rs["peakLeft"].get<double>(), 0.9 / rs["peakRight"].get<double>()};
            ASSERT_GE(rs["rows"].size(), 10u);
            for (const auto& row : rs["rows"]) {
                const auto d = row["index"].get<std::uint64_t>();
                const std::vector<float> expected[2] = {row["left"].get<std::vector<float>>(),
                                                        row["right"].get<std::vector<float>>()};
                const castor::matrix<float>* ears[2] = {&set.left, &set.right};
                for (int e = 0; e < 2; ++e) {
                    ASSERT_EQ(expected[e].size(), static_cast<std::size_t>(r.taps));
                    for (std::size_t k = 0; k < expected[e].size(); ++k)
                        ASSERT_NEAR((*ears[e])(d, k), expected[e][k] * gain[e], 1e-6)
                            << "direction " << d << (e == 0 ? " left" : " right") << " tap " << k;
                }
            }
        }
}

void unit(double az, double el, double v[3]) {
    v[0] = std::cos(az) * std::cos(el);
    v[1] = std::sin(az) * std::cos(el);
    v[2] = std::sin(el);
}

// The table names, for every grid point, the nearest measured direction; the measured set's
// lowest ring is at -40 degrees, so everything below it falls to that ring; every measured
// direction finds itself.
TEST(HrirSets, TablePointsEveryGridPointAtTheNearestMeasuredDirection) {
    const castor::hrirtools& set = loaded(setName("music", 44100));
    ASSERT_TRUE(set.valid);
    const std::size_t n = set.azimuths.numel();
    std::vector<double> dirs(3 * n);
    float lowest = 10.0f;
    for (std::size_t i = 0; i < n; ++i) {
        unit(set.azimuths(i), set.elevations(i), &dirs[3 * i]);
        lowest = std::min(lowest, set.elevations(i));
    }
    EXPECT_NEAR(lowest, -40.0 * kPi / 180.0, 1e-6);

    for (int e = 0; e < 181; ++e)
        for (int a = 0; a < 360; ++a) {
            double g[3];
            unit(a * kPi / 180.0, (e - 90) * kPi / 180.0, g);
            double best = -2.0;
            for (std::size_t i = 0; i < n; ++i)
                best = std::max(best, g[0] * dirs[3 * i] + g[1] * dirs[3 * i + 1] + g[2] * dirs[3 * i + 2]);
            const auto d = static_cast<std::size_t>(set.table(static_cast<std::uint64_t>(a + 360 * e)));
            ASSERT_LT(d, n);
            const double dot = g[0] * dirs[3 * d] + g[1] * dirs[3 * d + 1] + g[2] * dirs[3 * d + 2];
            ASSERT_GE(dot, best - 1e-12) << "grid azimuth " << a << ", elevation " << e - 90;
            if (e - 90 < -40) {
                ASSERT_FLOAT_EQ(set.elevations(d), lowest) << "grid elevation " << e - 90;
            }
        }
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(static_cast<std::size_t>(set.table(castor::sph2idx(set.azimuths(i), set.elevations(i)))), i);
}

// Lag (in samples) by which `b` follows `a`, from the peak of their cross-correlation.
int lagOf(const float* a, const float* b, int taps) {
    int bestLag = 0;
    double best = -1e300;
    for (int lag = -(taps - 1); lag < taps; ++lag) {
        double c = 0.0;
        for (int i = 0; i < taps; ++i)
            if (i + lag >= 0 && i + lag < taps) c += static_cast<double>(a[i]) * b[i + lag];
        if (c > best) best = c, bestLag = lag;
    }
    return bestLag;
}

double energy(const float* x, int taps) {
    double e = 0.0;
    for (int i = 0; i < taps; ++i) e += static_cast<double>(x[i]) * x[i];
    return e;
}

// A source straight to one side at ear height reaches the near ear first (by the head's
// interaural delay, about 0.55 to 0.8 ms for an adult head) and louder.
TEST(HrirSets, NearEarLeadsAndIsLouderForALateralSource) {
    struct Side {
        const char* what;
        float azimuth;  // radians, +pi/2 = left
        bool leftIsNear;
    };
    const Side sides[] = {{"left", static_cast<float>(kPi / 2), true}, {"right", static_cast<float>(-kPi / 2), false}};
    for (const char* kind : kKinds)
        for (const Rate& r : kRates)
            for (const Side& s : sides) {
                SCOPED_TRACE(setName(kind, r.hz) + " " + s.what);
                const castor::hrirtools& set = loaded(setName(kind, r.hz));
                ASSERT_TRUE(set.valid);
                const auto d = static_cast<std::uint64_t>(set.table(castor::sph2idx(s.azimuth, 0.0f)));
                // The measured direction itself, not a neighbour.
                double u[3], v[3];
                unit(set.azimuths(d), set.elevations(d), u);
                unit(s.azimuth, 0.0, v);
                ASSERT_NEAR(u[0] * v[0] + u[1] * v[1] + u[2] * v[2], 1.0, 1e-9);

                const float* nearEar = s.leftIsNear ? set.left.row(d) : set.right.row(d);
                const float* farEar = s.leftIsNear ? set.right.row(d) : set.left.row(d);
                const double leadMs = 1000.0 * lagOf(nearEar, farEar, r.taps) / r.hz;
                EXPECT_GE(leadMs, 0.55);
                EXPECT_LE(leadMs, 0.8);
                EXPECT_GT(energy(nearEar, r.taps), 2.0 * energy(farEar, r.taps));
            }
}

// ---- Headphone equalisation and loudness ---------------------------------------------------------

// Autocorrelation (lags 0 .. taps - 1) of one response; the power of a band follows from it exactly.
void addAutocorrelation(std::vector<double>& r, const float* x, std::size_t taps, double weight) {
    for (std::size_t k = 0; k < taps; ++k) {
        double c = 0.0;
        for (std::size_t n = 0; n + k < taps; ++n) c += static_cast<double>(x[n]) * x[n + k];
        r[k] += weight * c;
    }
}

// Mean power over [f1, f2] Hz of the response whose autocorrelation is r.
double bandPower(const std::vector<double>& r, double rate, double f1, double f2) {
    const double w1 = 2.0 * kPi * f1 / rate, w2 = 2.0 * kPi * f2 / rate;
    double p = r[0];
    for (std::size_t k = 1; k < r.size(); ++k) {
        const double kk = static_cast<double>(k);
        p += 2.0 * r[k] * (std::sin(w2 * kk) - std::sin(w1 * kk)) / (kk * (w2 - w1));
    }
    return p;
}

double thirdOctaveDb(const std::vector<double>& r, double rate, double f) {
    return 10.0 * std::log10(bandPower(r, rate, f * std::pow(2.0, -1.0 / 6.0), f * std::pow(2.0, 1.0 / 6.0)));
}

// What each measured direction stands for on the sphere: the solid angle of the grid points the
// set's table sends to it (the rings are not equal-area; the lowest ring also covers what lies below).
std::vector<double> solidAngles(const castor::hrirtools& set) {
    std::vector<double> w(set.azimuths.numel(), 0.0);
    const double step = kPi / 180.0;
    for (int e = 0; e < 181; ++e) {
        const double lo = std::max(-90.0, e - 90.5) * step, hi = std::min(90.0, e - 89.5) * step;
        for (int a = 0; a < 360; ++a)
            w[static_cast<std::size_t>(set.table(static_cast<std::uint64_t>(a + 360 * e)))] += (std::sin(hi) - std::sin(lo)) * step;
    }
    return w;
}

std::size_t frontalDirection(const castor::hrirtools& set) {
    return static_cast<std::size_t>(set.table(castor::sph2idx(0.0f, 0.0f)));
}

// Weighted power average of both ears' responses, as an autocorrelation.
std::vector<double> averageOf(const castor::hrirtools& set, const std::vector<double>& weights) {
    const auto taps = static_cast<std::size_t>(set.left.cols());
    std::vector<double> r(taps, 0.0);
    for (std::size_t d = 0; d < weights.size(); ++d)
        if (weights[d] > 0.0) {
            addAutocorrelation(r, set.left.row(d), taps, weights[d]);
            addAutocorrelation(r, set.right.row(d), taps, weights[d]);
        }
    return r;
}

std::vector<double> diffuseField(const castor::hrirtools& set) { return averageOf(set, solidAngles(set)); }

std::vector<double> frontal(const castor::hrirtools& set) {
    std::vector<double> w(set.azimuths.numel(), 0.0);
    w[frontalDirection(set)] = 1.0;
    return averageOf(set, w);
}

// Largest deviation (+- dB) from a flat line of the third-octave smoothed response, at 24 points
// an octave from 100 Hz to 16 kHz, and where it is worst.
struct Flatness {
    double db = 0.0;
    double worstHz = 0.0;
};
Flatness flatness(const std::vector<double>& r, double rate) {
    std::vector<std::pair<double, double>> points;  // Hz, dB
    for (int j = 0;; ++j) {
        const double f = std::min(16000.0, 100.0 * std::pow(2.0, j / 24.0));
        points.emplace_back(f, thirdOctaveDb(r, rate, f));
        if (f >= 16000.0) break;
    }
    const auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                              [](const auto& a, const auto& b) { return a.second < b.second; });
    const double mid = 0.5 * (lo->second + hi->second);
    return {hi->second - mid, hi->second - mid > mid - lo->second ? hi->first : lo->first};
}

// "music" is diffuse-field equalised (its power average over the sphere is flat) and "movie" is
// free-field equalised to the front (a centre speaker sounds neutral), each within +-1 dB after
// third-octave smoothing from 100 Hz to 16 kHz; and the two differ: neither is flat in the other's
// sense (which also shows the measure can fail).
TEST(HrirSets, MusicIsFlatInTheDiffuseFieldAndMovieInFront) {
    struct Case {
        const char* kind;
        bool diffuse;
        bool flat;
    };
    const Case cases[] = {{"music", true, true}, {"movie", false, true}, {"music", false, false}, {"movie", true, false}};
    for (const Rate& r : kRates)
        for (const Case& c : cases) {
            SCOPED_TRACE(setName(c.kind, r.hz) + (c.diffuse ? " diffuse field" : " front"));
            const castor::hrirtools& set = loaded(setName(c.kind, r.hz));
            ASSERT_TRUE(set.valid);
            const Flatness f = flatness(c.diffuse ? diffuseField(set) : frontal(set), r.hz);
            if (c.flat)
                EXPECT_LE(f.db, 1.0) << "worst at " << f.worstHz << " Hz";
            else
                EXPECT_GT(f.db, 2.5);
        }
}

// ---- The measurement, read directly ----------------------------------------------------------

struct SofaDeleter {
    void operator()(MYSOFA_HRTF* h) const { mysofa_free(h); }
};

// Both ears of every measured direction, in the file's direction order (which the sets keep), cut
// to the window the sets hold: from the leading samples the generator dropped (it reports how many)
// on for as long as the 44.1 kHz set lasts. The left ear is the receiver on the +y side.
struct Measurement {
    double rate = 0.0;
    std::size_t taps = 0;
    std::vector<std::vector<float>> left, right;
};

const Measurement& measurement() {
    static const Measurement m = [] {
        Measurement out;
        int err = 0;
        std::unique_ptr<MYSOFA_HRTF, SofaDeleter> h(mysofa_load(PRT_HRIR_SOFA, &err));
        const nlohmann::json& ref = reference();
        if (!h || err != MYSOFA_OK || h->R != 2 || !ref.contains("leadingSamples")) return out;
        const auto lead = ref["leadingSamples"].get<std::size_t>();
        const unsigned leftReceiver = h->ReceiverPosition.values[1] > h->ReceiverPosition.values[4] ? 0 : 1;
        out.rate = h->DataSamplingRate.values[0];
        out.taps = static_cast<std::size_t>(kRates[0].taps);
        if (out.rate != kRates[0].hz || lead + out.taps > h->N) return out;
        for (unsigned d = 0; d < h->M; ++d) {
            const float* l = h->DataIR.values + (static_cast<std::size_t>(d) * 2 + leftReceiver) * h->N + lead;
            const float* r = h->DataIR.values + (static_cast<std::size_t>(d) * 2 + 1 - leftReceiver) * h->N + lead;
            out.left.emplace_back(l, l + out.taps);
            out.right.emplace_back(r, r + out.taps);
        }
        return out;
    }();
    return m;
}

// Interaural delay (seconds, positive when the left ear hears first) from the slope of the
// interaural phase up to 1.5 kHz: any filter both ears share leaves it as it is.
class InterauralPhase {
public:
    InterauralPhase(double rate, std::size_t taps) : taps_(taps) {
        for (double f = 25.0; f <= 1500.0; f += 25.0) {
            freqs_.push_back(f);
            for (std::size_t n = 0; n < taps; ++n) e_.push_back(std::polar(1.0, -2.0 * kPi * f * static_cast<double>(n) / rate));
        }
    }
    double delay(const float* left, const float* right) const {
        double phase = 0.0, prev = 0.0, num = 0.0, den = 0.0;
        for (std::size_t j = 0; j < freqs_.size(); ++j) {
            std::complex<double> l, r;
            const std::complex<double>* e = &e_[j * taps_];
            for (std::size_t n = 0; n < taps_; ++n) l += static_cast<double>(left[n]) * e[n], r += static_cast<double>(right[n]) * e[n];
            const double p = std::arg(l * std::conj(r));
            phase += std::remainder(p - prev, 2.0 * kPi);
            prev = p;
            const double w = 2.0 * kPi * freqs_[j];
            num += phase * w;
            den += w * w;
        }
        return num / den;
    }

private:
    std::size_t taps_;
    std::vector<double> freqs_;
    std::vector<std::complex<double>> e_;
};

// Level difference (dB, left over right) in the twelfth-of-an-octave band around f: narrow, so a
// filter both ears share weighs little anew inside it.
double levelDifferenceDb(const float* left, const float* right, std::size_t taps, double rate, double f) {
    std::vector<double> rl(taps, 0.0), rr(taps, 0.0);
    addAutocorrelation(rl, left, taps, 1.0);
    addAutocorrelation(rr, right, taps, 1.0);
    const double f1 = f * std::pow(2.0, -1.0 / 24.0), f2 = f * std::pow(2.0, 1.0 / 24.0);
    return 10.0 * std::log10(bandPower(rl, rate, f1, f2) / bandPower(rr, rate, f1, f2));
}

// The equalisation is one filter for every direction and both ears, so each direction's
// interaural time and level differences are those of the measurement (the reader scales both ears
// alike because the measured ears peak alike). Checked for every direction of every set.
TEST(HrirSets, InterauralTimeAndLevelDifferencesAreAsMeasured) {
    const Measurement& m = measurement();
    ASSERT_EQ(m.left.size(), static_cast<std::size_t>(kDirections)) << "cannot read " << PRT_HRIR_SOFA;
    const double bandsHz[] = {500.0, 1000.0, 2000.0, 4000.0, 8000.0};
    const InterauralPhase measured(m.rate, m.taps);
    std::vector<double> itd(kDirections);
    std::vector<std::array<double, 5>> ild(kDirections);
    for (std::size_t d = 0; d < itd.size(); ++d) {
        itd[d] = measured.delay(m.left[d].data(), m.right[d].data());
        for (std::size_t b = 0; b < 5; ++b)
            ild[d][b] = levelDifferenceDb(m.left[d].data(), m.right[d].data(), m.taps, m.rate, bandsHz[b]);
    }
    for (const Rate& r : kRates) {
        const InterauralPhase phase(r.hz, static_cast<std::size_t>(r.taps));
        for (const char* kind : kKinds) {
            SCOPED_TRACE(setName(kind, r.hz));
            const castor::hrirtools& set = loaded(setName(kind, r.hz));
            ASSERT_TRUE(set.valid);
            double worstItd = 0.0, sumSquares = 0.0;
            int count = 0;
            for (std::size_t d = 0; d < itd.size(); ++d) {
                const double t = phase.delay(set.left.row(d), set.right.row(d));
                // A sample at 44.1 kHz is 22.7 us; the equalisation moves nothing by more than a
                // fraction of a sample at 192 kHz.
                EXPECT_NEAR(t * 1e6, itd[d] * 1e6, 10.0) << "direction " << d;
                worstItd = std::max(worstItd, std::fabs(t - itd[d]));
                for (std::size_t b = 0; b < 5; ++b) {
                    const double diff = levelDifferenceDb(set.left.row(d), set.right.row(d), static_cast<std::size_t>(r.taps), r.hz, bandsHz[b]) - ild[d][b];
                    // A third-octave band's level difference moves a little when the equalisation
                    // weighs its frequencies anew, most where the far ear is 20 dB down and notched.
                    EXPECT_LE(std::fabs(diff), 1.0 + 0.1 * std::fabs(ild[d][b]))
                        << "direction " << d << ", " << bandsHz[b] << " Hz band, measured " << ild[d][b] << " dB";
                    sumSquares += diff * diff;
                    ++count;
                }
            }
            const double rms = std::sqrt(sumSquares / count);
            EXPECT_LE(rms, 0.5);
            std::printf("%s: interaural delay within %.1f us of the measurement, level differences %.2f dB rms\n",
                        setName(kind, r.hz).c_str(), worstItd * 1e6, rms);
        }
    }
}

// Switching "Mode" changes colour, not level: after the reader's normalisation, pink noise from
// every direction (weighted by solid angle), both ears, is as loud through one set as through the
// other.
TEST(HrirSets, BothSetsOfARatePlayAtTheSameLoudness) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.hz);
        double db[2] = {};
        for (int k = 0; k < 2; ++k) {
            const castor::hrirtools& set = loaded(setName(kKinds[k], r.hz));
            ASSERT_TRUE(set.valid);
            const std::vector<double> avg = diffuseField(set);
            // Pink noise: equal power in each twelfth of an octave from 20 Hz to 20 kHz.
            double sum = 0.0;
            for (double f = 20.0; f < 20000.0 * 0.999; f *= std::pow(2.0, 1.0 / 12.0))
                sum += bandPower(avg, r.hz, f, f * std::pow(2.0, 1.0 / 12.0));
            db[k] = 10.0 * std::log10(sum);
        }
        std::printf("%d movie - music %.2f dB\n", r.hz, db[1] - db[0]);
        EXPECT_LE(std::fabs(db[1] - db[0]), 1.0);
    }
}

}  // namespace
