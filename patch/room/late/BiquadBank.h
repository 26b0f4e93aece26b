#pragma once

// "biquad8": eight channels, each filtered by its own biquad, channel k in to channel k out. The
// late reverberation has three: its input filter ("p_obj-1", set by the late levels), the filter
// of its direct path ("p_obj-52") and the decay filters of its loop ("p_obj-33", set channel by
// channel by the decay-filter calculator); the room's send filter is one with its own calculator.

#include "dsp/Biquad.h"

#include <array>

namespace PRT::patch {

class BiquadBank : public PatcherBase {
public:
    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    // Clears a channel's state on its first preparation, a new rate or block size, or `force`.
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // [a0, a1, a2, b1, b2] for every channel.
    void setCoefficients(const list& coefficients);
    // [channel 1..8, a0, a1, a2, b1, b2] for one channel; any other first element changes nothing.
    void setChannelCoefficients(const list& coefficients);

    // For a block that a fused stage filters with these filters: their addresses, and the bank's
    // clock moving on as in process.
    void lanes(Biquad** f);
    void passBlock(Index frames);

    std::array<Biquad, 8> filters;
};

} // namespace PRT::patch
