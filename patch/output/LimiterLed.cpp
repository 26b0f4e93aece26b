#include "output/LimiterLed.h"

namespace PRT::patch {

void LimiterLed::initialize()
{
    resetTimes();
    gate2Target = gate1Target = 0;
    gate2Value = gate1Value = 0;
    gate2LastTarget = gate1LastTarget = -1;
    PatcherBase::initialize();
}

template <typename Input>
void LimiterLed::run(Input input, SampleValue* out, Index n)
{
    beginProcess(n);
    const auto gate = [](double target, double& value, double& last) {
        if (target != last) {
            value = target == 1 ? 1.0 : 0.0;
            last = target;
        }
    };
    gate(gate1Target, gate1Value, gate1LastTarget);
    gate(gate2Target, gate2Value, gate2LastTarget);
    for (Index i = 0; i < n; ++i) {
        const double a = gate1Value * input(i);
        const double c = gate2Value * (1 - 0.5 * a);
        out[i] = c > 0 ? 1.0 : 0.0;
    }
    endProcess();
}

void LimiterLed::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index n)
{
    const SampleValue* s = inputOrZero(inputs, numInputs, 0);
    run([s](Index i) { return s[i]; }, outputOrScratch(outputs, numOutputs, 0), n);
}

void LimiterLed::processSum(const SampleValue* gainL, const SampleValue* gainR, SampleValue* out, Index n)
{
    run([gainL, gainR](Index i) { return gainL[i] + gainR[i]; }, out, n);
}

} // namespace PRT::patch
