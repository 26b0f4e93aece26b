#pragma once

// The late reverberation's fixed mixing stages: the Householder reflection of its output mix
// ("householder8"), the orthonormal 8-point Hadamard transform before each delay bank
// ("hadamard8"), the 1/sqrt(8) scaling of the loop signal into the output mix ("gain8"), and the
// two pass-through stages at the ends of its one-block history ("sigin8", "sigout8").

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

inline constexpr ClockIndex kLoadTimeMessage = 892732297;

// Output k of both matrices carries component P(k).
inline constexpr std::array<int, 8> kMatrixOutputOrder = {7, 4, 1, 5, 6, 2, 0, 3};

class HouseholderMix : public PatcherBase {
public:
    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    // Output k = input P(k) - 0.25 x the sum of the inputs. Outputs must not be inputs.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The mix of d[k] + w[k] g, eight of each (a gain stage and a sum before the mix, in one pass);
    // with `addend`, output k is addend[k] + the mix's output k (a sum after it).
    void processSum(const SampleValue* const* d, const SampleValue* const* w, double g, SampleValue* const* outputs,
                    Index frames, const SampleValue* const* addend = nullptr);
    // The clock moving on for a block that a fused stage mixed.
    void passBlock(Index frames);
};

// A block whose gain comes from a load-time message [x]: 1 / sqrt(x), 0 until it has run.
class LoadTimeGain : public PatcherBase {
public:
    explicit LoadTimeGain(const char* loadmessPath) : _loadmessPath(loadmessPath) {}

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    void startup();
    void runLoadMessage();
    // The block's gain, for a caller that applies it itself (the stage's clock moves on as in
    // process).
    double gainForBlock(Index frames);

    list loadmess;    // [8]
    double gain = 0;  // all eight channels

private:
    const char* _loadmessPath;
};

class HadamardMix : public LoadTimeGain {
public:
    using LoadTimeGain::LoadTimeGain;
    // Output k = component P(k) of the Sylvester-Hadamard transform x gain. Outputs must not be
    // inputs.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The transform of c[k] + (s[k] + p[k]) (the two sums before it, in one pass).
    void processSum(const SampleValue* const* c, const SampleValue* const* s, const SampleValue* const* p,
                    SampleValue* const* outputs, Index frames);
};

class GainStage : public LoadTimeGain {
public:
    using LoadTimeGain::LoadTimeGain;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
};

// Copies its eight inputs to its eight outputs (they may be the same buffers).
class PassThrough8 : public PatcherBase {
public:
    explicit PassThrough8(bool signalIn) : _signalIn(signalIn) {}
    Index getNumInputChannels() const override { return _signalIn ? 0 : 8; }
    Index getNumSignalInParameters() const override { return _signalIn ? 8 : 0; }
    Index getNumOutputChannels() const override { return _signalIn ? 8 : 0; }
    Index getNumSignalOutParameters() const override { return _signalIn ? 0 : 8; }
    void initialize() override;
    using PatcherBase::initialize;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

private:
    bool _signalIn;
};

} // namespace PRT::patch
