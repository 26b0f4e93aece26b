// The measured head-related impulse responses as read from a SOFA file.
#pragma once

#include <string>
#include <vector>

namespace hrirgen {

// One measured direction with both ears' responses, in double for the processing that follows.
// Azimuth in degrees, counter-clockwise seen from above (+90 = left), elevation in degrees (+ up).
struct Measurement {
    double azimuthDeg = 0.0;
    double elevationDeg = 0.0;
    std::vector<double> left;
    std::vector<double> right;
};

struct MeasuredSet {
    double sampleRate = 0.0;
    std::vector<Measurement> directions;
};

// Reads a SimpleFreeFieldHRIR SOFA file with two receivers. Throws std::runtime_error with a
// readable reason when the file is missing or not the kind of data the sets are built from.
MeasuredSet readSofa(const std::string& path);

}  // namespace hrirgen
