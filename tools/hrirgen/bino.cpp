/*
 * Builds the lookup from one-degree sphere grid points to measured directions, checks it, and
 * turns a complete set into bytes on disk. Directions are compared as unit vectors, so azimuth
 * wrap-around and the poles need no special handling. A caller takes the table from
 * nearestDirectionTable, passes it through checkTable, puts it in a BinoSet, and gives the result
 * of encode to writeFile. Failures surface as std::runtime_error, and nothing is kept between
 * calls.
 */
#include "bino.hpp"

#include <castor/geometry.hpp>
#include <castor/hrirperm.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace hrirgen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Axes are x front, y left, z up: azimuth pi/2 at elevation 0 gives (0, 1, 0).
void unitVector(double az, double el, double v[3]) {
    v[0] = std::cos(az) * std::cos(el);
    v[1] = std::sin(az) * std::cos(el);
    v[2] = std::sin(el);
}

// Shifting fixes the byte order whatever the host: 0x01020304 is stored as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putInt(std::vector<std::uint8_t>& out, std::int32_t v) { put32(out, static_cast<std::uint32_t>(v)); }
void putFloat(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    put32(out, u);
}

}  // namespace

std::vector<std::int32_t> nearestDirectionTable(const std::vector<float>& azimuths,
                                                const std::vector<float>& elevations) {
    if (azimuths.size() != elevations.size() || azimuths.empty())
        throw std::runtime_error("direction list is empty or uneven");
    std::vector<double> dirs(3 * azimuths.size());
    for (std::size_t n = 0; n < azimuths.size(); ++n) unitVector(azimuths[n], elevations[n], &dirs[3 * n]);

    std::vector<std::int32_t> table(castor::kGridPoints);
    for (std::uint64_t e = 0; e < castor::kGridElevations; ++e)
        for (std::uint64_t a = 0; a < castor::kGridAzimuths; ++a) {
            double g[3];
            // Row e = 0 is elevation -90 degrees, e = 90 the horizon; azimuth runs fastest within
            // a row.
            unitVector(static_cast<double>(a) * kPi / 180.0, (static_cast<double>(e) - 90.0) * kPi / 180.0, g);
            std::size_t best = 0;
            // Below any dot product of unit vectors (at least -1), so the first direction is
            // accepted.
            double bestDot = -2.0;
            for (std::size_t n = 0; n < azimuths.size(); ++n) {
                const double dot = g[0] * dirs[3 * n] + g[1] * dirs[3 * n + 1] + g[2] * dirs[3 * n + 2];
                if (dot > bestDot) {
                    bestDot = dot;
                    best = n;
                }
            }
            table[static_cast<std::size_t>(a + castor::kGridAzimuths * e)] = static_cast<std::int32_t>(best);
        }
    return table;
}

void checkTable(const std::vector<float>& azimuths, const std::vector<float>& elevations,
                const std::vector<std::int32_t>& table) {
    for (std::size_t n = 0; n < azimuths.size(); ++n) {
        const std::uint64_t g = castor::sph2idx(azimuths[n], elevations[n]);
        if (g >= table.size()) throw std::runtime_error("grid index out of range");
        const auto d = static_cast<std::size_t>(table[g]);
        // A negative entry becomes huge in the cast to size_t, so this one test catches both ends.
        if (d >= azimuths.size()) throw std::runtime_error("table entry out of range");
        double a[3], b[3];
        unitVector(azimuths[n], elevations[n], a);
        unitVector(azimuths[d], elevations[d], b);
        // Positions are compared, not indices, so duplicate directions, or several azimuths listed
        // at a pole, still pass.
        for (int i = 0; i < 3; ++i)
            if (std::fabs(a[i] - b[i]) > 1e-6)
                throw std::runtime_error("direction " + std::to_string(n) + " does not find itself through the table");
    }
}

std::vector<std::uint8_t> encode(const BinoSet& set) {
    const std::size_t n = set.azimuths.size(), t = static_cast<std::size_t>(set.taps);
    if (n == 0 || t == 0 || set.elevations.size() != n || set.left.size() != n * t ||
        set.right.size() != n * t || set.table.size() != static_cast<std::size_t>(castor::kGridPoints))
        throw std::runtime_error("inconsistent HRIR set");
    std::vector<std::uint8_t> out;
    // The 20 bytes are five 32-bit integers: four in the header and the flag at the end. Each
    // direction adds two floats, and each tap of it one float per ear.
    out.reserve(20 + 8 * n + 8 * n * t + 4 * set.table.size());
    putInt(out, set.sampleRate);
    putInt(out, static_cast<std::int32_t>(n));
    putInt(out, set.taps);
    putInt(out, static_cast<std::int32_t>(set.table.size()));
    for (float v : set.azimuths) putFloat(out, v);
    for (float v : set.elevations) putFloat(out, v);
    std::vector<float> stored(n * t);
    // Left is written before right. Both use the same seed, and the second ear overwrites the
    // buffer only after the first has been appended.
    for (const auto* ear : {&set.left, &set.right}) {
        castor::binoScramble(ear->data(), stored.data(), n, t, castor::kBinoPermutationSeed);
        for (float v : stored) putFloat(out, v);
    }
    for (std::int32_t v : set.table) putInt(out, v);
    putInt(out, 1);
    return out;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary file sits beside the target, so the rename stays within one directory and a
    // failed write leaves the target untouched.
    const std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create '" + tmp + "'");
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first in the test so the file is closed even after a short write. Its result
    // matters because buffered data may fail only when flushed.
    if (std::fclose(f) != 0 || !ok) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot write '" + tmp + "'");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::remove(tmp.c_str());
        throw std::runtime_error("cannot rename '" + tmp + "' to '" + path + "'");
    }
}

}  // namespace hrirgen
