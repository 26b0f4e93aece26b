#pragma once

// "led": turns the sum of the limiter's two gains into the 0/1 activity signal, the patch's third
// output: 1 on every sample on which "Limiter" is on and either channel is below full gain.

#include "PRT_PatchSupport.h"

namespace PRT::patch {

class LimiterLed : public PatcherBase {
public:
    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 1; }
    Index getNumOutputChannels() const override { return 1; }
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // One block as process() runs it on the input gainL + gainR (the limiter's two gains).
    void processSum(const SampleValue* gainL, const SampleValue* gainR, SampleValue* out, Index n);

    // "Limiter" (0 or 1) into both gates; read at the next block (the caller stamps the time).
    void setGateTargets(double value) { gate2Target = gate1Target = value; }

    double gate2Target = 0;
    double gate1Target = 0;
    double gate2Value = 0, gate2LastTarget = -1;
    double gate1Value = 0, gate1LastTarget = -1;

private:
    // The block on the input a (b null) or a + b.
    void run(const SampleValue* a, const SampleValue* b, SampleValue* out, Index n);
};

} // namespace PRT::patch
