/*
 * Writes a test image as one byte string in a fixed order: four header words, all azimuths, all
 * elevations, the responses ear by ear, one direction index per grid point and a closing word. The
 * order of the appends is the format, so moving one shifts everything after it. The fake lookups
 * log each request before answering it, under a mutex because requests may come from several
 * threads.
 */
#include "synthetic_sets.hpp"

#include <castor/geometry.hpp>

#include <cmath>
#include <cstring>

namespace zeftest {

namespace {

void put32(std::string& out, std::uint32_t v) {
    // Shifting instead of copying memory makes the bytes little-endian on any host: 0x0102 gives
    // 02 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putFloat(std::string& out, float f) {
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

float rad(double degrees) { return static_cast<float>(degrees * M_PI / 180.0); }

}  // namespace

std::string syntheticBino(std::int32_t rate, std::int32_t taps, std::uint32_t seed) {
    std::vector<float> az, el;
    for (int a = 0; a < 360; a += 30) az.push_back(rad(a)), el.push_back(0.0f);
    for (int a = 0; a < 360; a += 90) az.push_back(rad(a)), el.push_back(rad(45));
    az.push_back(0.0f), el.push_back(rad(90));
    // 12 + 4 + 1 directions give n = 17; indexes 0 to 11 are the ring, 12 to 15 the upper four, 16
    // the pole.
    const std::size_t n = az.size();

    std::string out;
    put32(out, static_cast<std::uint32_t>(rate));
    put32(out, static_cast<std::uint32_t>(n));
    put32(out, static_cast<std::uint32_t>(taps));
    put32(out, static_cast<std::uint32_t>(castor::kGridPoints));
    for (float v : az) putFloat(out, v);
    for (float v : el) putFloat(out, v);

    // Decaying noise with a direction- and ear-dependent onset.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int ear = 0; ear < 2; ++ear) {
        for (std::size_t d = 0; d < n; ++d) {
            // Direction 6 at ear 1 starts at (18 + 5) % 16 = 7, so its first seven samples are
            // zero.
            const std::size_t onset = (d * 3 + static_cast<std::size_t>(ear) * 5) % 16;
            for (std::int32_t t = 0; t < taps; ++t) {
                state = state * 1664525u + 1013904223u;
                const float noise = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
                // The test also guards the subtraction, which is unsigned and would wrap for t
                // below onset.
                const float v = static_cast<std::size_t>(t) < onset ? 0.0f : noise * std::exp(-0.05f * (t - onset));
                putFloat(out, v);
            }
        }
    }

    // Nearest measured direction of every grid point.
    std::vector<double> x(n), y(n), z(n);
    for (std::size_t d = 0; d < n; ++d) {
        x[d] = std::cos(az[d]) * std::cos(el[d]);
        y[d] = std::sin(az[d]) * std::cos(el[d]);
        z[d] = std::sin(el[d]);
    }
    for (std::uint64_t g = 0; g < castor::kGridPoints; ++g) {
        // g counts azimuth fastest, from elevation -90: g = 32430 is azimuth 30, elevation 0,
        // nearest to direction 1.
        const double a = (g % 360) * M_PI / 180.0, e = (static_cast<double>(g / 360) - 90.0) * M_PI / 180.0;
        const double gx = std::cos(a) * std::cos(e), gy = std::sin(a) * std::cos(e), gz = std::sin(e);
        std::size_t best = 0;
        double bestDot = -2.0;
        for (std::size_t d = 0; d < n; ++d) {
            const double dot = gx * x[d] + gy * y[d] + gz * z[d];
            // The strict comparison gives a tie to the lower index.
            if (dot > bestDot) bestDot = dot, best = d;
        }
        put32(out, static_cast<std::uint32_t>(best));
    }
    put32(out, 0);  // stored as measured
    return out;
}

ZEF::ResourceLookup FakeResources::lookup() {
    return [this](const char* name) -> ZEF::ResourceBytes {
        record(name);
        // `sets` is read without the mutex, so fill it before requests start.
        const auto found = sets.find(name);
        if (found == sets.end()) return {};
        return {found->second.data(), found->second.size()};
    };
}

ZEF::ResourceLookup FakeResources::wrap(ZEF::ResourceLookup inner) {
    return [this, inner](const char* name) {
        record(name);
        return inner(name);
    };
}

void FakeResources::record(const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Both lists grow under one lock, so entry i of each describes the same request.
    m_asked.emplace_back(name);
    m_threads.push_back(std::this_thread::get_id());
}

std::vector<std::string> FakeResources::asked() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asked;
}

std::vector<std::thread::id> FakeResources::threads() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads;
}

}  // namespace zeftest
