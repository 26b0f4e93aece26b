// The generated HRIR sets as the renderer sees them: header values and sizes, read back through
// the set reader (which restores the permuted responses and validates the table), compared with
// what the generator measured, the nearest-direction table, and the physics of the responses.
#include "LittleEndian.h"

#include <BinaryData.h>
#include <castor/geometry.hpp>
#include <castor/hrirtools.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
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

// Spread (largest minus smallest, dB) of the diffuse-field response, the power average over every
// direction and both ears, at third-octave steps from 200 Hz to 12 kHz.
double diffuseFieldSpreadDb(const castor::hrirtools& set) {
    const auto taps = static_cast<std::size_t>(set.left.cols());
    double lo = 1e300, hi = -1e300;
    std::vector<double> c(taps), s(taps);
    for (double f = 200.0; f <= 12000.0; f *= std::pow(2.0, 1.0 / 3.0)) {
        for (std::size_t i = 0; i < taps; ++i) {
            c[i] = std::cos(2.0 * kPi * f * static_cast<double>(i) / set.sampleRate);
            s[i] = std::sin(2.0 * kPi * f * static_cast<double>(i) / set.sampleRate);
        }
        double power = 0.0;
        for (const castor::matrix<float>* ear : {&set.left, &set.right})
            for (std::uint64_t d = 0; d < ear->rows(); ++d) {
                const float* x = ear->row(d);
                double re = 0.0, im = 0.0;
                for (std::size_t i = 0; i < taps; ++i) re += x[i] * c[i], im -= x[i] * s[i];
                power += re * re + im * im;
            }
        const double db = 10.0 * std::log10(power);
        lo = std::min(lo, db);
        hi = std::max(hi, db);
    }
    return hi - lo;
}

// "movie" is "music" diffuse-field equalised: the ear-canal resonance and the other direction-
// independent colouring of the measurement are largely gone, so its average response is much flatter.
TEST(HrirSets, MovieIsTheDiffuseFieldEqualisedMusicSet) {
    for (const Rate& r : kRates) {
        SCOPED_TRACE(r.hz);
        const castor::hrirtools& music = loaded(setName("music", r.hz));
        const castor::hrirtools& movie = loaded(setName("movie", r.hz));
        ASSERT_TRUE(music.valid && movie.valid);
        const double musicSpread = diffuseFieldSpreadDb(music), movieSpread = diffuseFieldSpreadDb(movie);
        EXPECT_GT(musicSpread, 15.0);
        EXPECT_LT(movieSpread, musicSpread - 10.0);
    }
}

}  // namespace
