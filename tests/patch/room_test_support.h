#pragma once

// A started and prepared patch whose room model the tests drive directly: the top level's
// start-up has run, and the room model takes its inputs and settings from the test.

#include "patch_test_support.h"

#include <cmath>
#include <complex>
#include <vector>

namespace PRT::patch::test {

// |H(e^jw)| in dB of one biquad at `hz` for the sample rate `rate`.
inline double biquadDb(const Biquad& f, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2 * 3.141592653589793 * hz / rate);
    const std::complex<double> num = f.a0 + f.a1 * z1 + f.a2 * z1 * z1;
    const std::complex<double> den = 1.0 + f.b1 * z1 + f.b2 * z1 * z1;
    return 20 * std::log10(std::abs(num / den));
}

// Drives "CONTOUR" of a running patch with 48 inputs and 24 outputs of `frames` samples.
struct RoomRig {
    PatchRig rig;
    PRTSubpatcher_12555& room = rig.top->contour;
    Index frames;
    std::vector<std::vector<double>> ins;
    std::vector<std::vector<double>> outs;
    std::vector<const double*> inPtrs;
    std::vector<double*> outPtrs;

    explicit RoomRig(double rate = 48000, Index blockSize = 256) : frames(blockSize)
    {
        rig.prepare(rate, blockSize);
        rig.block(); // start-up events, default layout, first parameter setters
        ins.assign(48, std::vector<double>(blockSize, 0.0));
        outs.assign(24, std::vector<double>(blockSize, 0.0));
        for (auto& in : ins)
            inPtrs.push_back(in.data());
        for (auto& out : outs)
            outPtrs.push_back(out.data());
    }
    void block() { room.process(inPtrs.data(), inPtrs.size(), outPtrs.data(), outPtrs.size(), frames); }
    void clearInputs()
    {
        for (auto& in : ins)
            std::fill(in.begin(), in.end(), 0.0);
    }
    // Room channel k: output 0 for k = 0, output 8 + k otherwise.
    const std::vector<double>& roomChannel(int k) const { return outs[k == 0 ? 0 : 8 + k]; }
};

} // namespace PRT::patch::test
