// The ".bino" HRIR set: header, direction list, both ears' responses, nearest-direction table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hrirgen {

struct BinoSet {
    std::int32_t sampleRate = 0;
    std::int32_t taps = 0;
    std::vector<float> azimuths;    // radians, +pi/2 = left
    std::vector<float> elevations;  // radians, + up
    std::vector<float> left;        // directions x taps, row-major, as measured
    std::vector<float> right;
    std::vector<std::int32_t> table;  // castor::kGridPoints entries
};

// For every point of the one-degree grid, the index of the measured direction nearest on the
// sphere (largest dot product of unit vectors, ties to the lower index). Grid points outside the
// measured elevations thus fall to the closest ring.
std::vector<std::int32_t> nearestDirectionTable(const std::vector<float>& azimuths,
                                                const std::vector<float>& elevations);

// Throws std::runtime_error if some direction's own grid point (found the way the set reader
// finds it) names a direction at another position.
void checkTable(const std::vector<float>& azimuths, const std::vector<float>& elevations,
                const std::vector<std::int32_t>& table);

// The file image, the responses stored permuted with the shared generator (scrambled flag 1).
std::vector<std::uint8_t> encode(const BinoSet& set);

// Writes atomically (temporary file, then rename); throws std::runtime_error on failure.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

}  // namespace hrirgen
