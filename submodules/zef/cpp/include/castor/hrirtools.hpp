// One HRIR set: both ears' impulse responses at N measured directions, the directions and the
// nearest-direction table of the one-degree grid, read from a ".bino" image.
//
// ".bino" layout, little-endian, no padding:
//   int32 sample rate, int32 N, int32 T, int32 M,
//   float32[N] azimuths (rad), float32[N] elevations (rad),
//   float32[N*T] left responses, float32[N*T] right responses (row per direction),
//   int32[M] nearest-direction table (M = 65160), int32 scrambled flag (may be missing: 0).
#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "castor/hrirperm.hpp"
#include "castor/matrix.hpp"
#include "castor/smatrix.hpp"

namespace castor {

class hrirtools {
public:
    // The permutation generator of the stored responses: an n x n permutation matrix.
    struct crypto {
        double multiplier = kBinoPermutationSeed;
        // Reports and returns an entry-less matrix if the result is not a permutation.
        smatrix<double> operator()(std::uint64_t n) const;
    };

    matrix<ckiss> leftSpectrum;
    matrix<ckiss> rightSpectrum;
    bool valid = false;
    std::string name = "unknown";
    std::int32_t sampleRate = 0;
    matrix<float> azimuths;
    matrix<float> elevations;
    matrix<float> left;
    matrix<float> right;
    matrix<std::int32_t> table;
    std::int32_t scrambled = 0;

    // Reads, restores, normalises (peak 0.9 per ear) and validates a set from `in`. On any
    // failure a report is written and `valid` stays false; the name is left as it is.
    void readstream(std::istream& in);

    // Consistency of directions, responses and table; reports the first fault found.
    bool checkdata();

private:
    bool restore();
    bool normalise();
};

}  // namespace castor
