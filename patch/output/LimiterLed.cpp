#include "output/LimiterLed.h"

#include "dsp/Vectors.h"

#include <algorithm>

namespace PRT::patch {

namespace {

// out = 1 where gate2 (1 - 0.5 gate1 x) > 0, else 0, for x = a (b null) or a + b.
PRT_VECTOR_CLONES
void light(double gate1, double gate2, const double* a, const double* b, double* out, Index n)
{
    // The gates are 0 or 1. With the second at 0 the product is 0 or NaN: never above 0. With
    // both at 1 it is 1 - 0.5 x, above 0 exactly where x < 2 (0.5 x is exact but below 2^-1021,
    // where it stays below 1 all the same; NaN fails both comparisons): one comparison a sample.
    if (gate2 == 0) {
        std::fill_n(out, n, 0.0);
        return;
    }
    if (gate1 == 1 && gate2 == 1) {
        // Eight samples a step: a step of four spent a third of its instructions on the loop.
        using vec::v4d;
        using vec::v4i;
        const v4d two = {2.0, 2.0, 2.0, 2.0}, one = {1.0, 1.0, 1.0, 1.0};
        const auto lit = [&](const v4d& x) __attribute__((always_inline)) { return v4d((x < two) & v4i(one)); };
        Index i = 0;
        if (b) {
            for (; i + 8 <= n; i += 8) {
                v4d a0, a1, b0, b1;
                vec::load(a0, a + i);
                vec::load(a1, a + i + 4);
                vec::load(b0, b + i);
                vec::load(b1, b + i + 4);
                vec::store(out + i, lit(a0 + b0));
                vec::store(out + i + 4, lit(a1 + b1));
            }
            for (; i < n; ++i)
                out[i] = a[i] + b[i] < 2 ? 1.0 : 0.0;
        } else {
            for (; i + 8 <= n; i += 8) {
                v4d a0, a1;
                vec::load(a0, a + i);
                vec::load(a1, a + i + 4);
                vec::store(out + i, lit(a0));
                vec::store(out + i + 4, lit(a1));
            }
            for (; i < n; ++i)
                out[i] = a[i] < 2 ? 1.0 : 0.0;
        }
        return;
    }
    const auto one = [&](double x) {
        const double c = gate2 * (1 - 0.5 * (gate1 * x));
        return c > 0 ? 1.0 : 0.0;
    };
    if (b) {
        for (Index i = 0; i < n; ++i)
            out[i] = one(a[i] + b[i]);
    } else {
        for (Index i = 0; i < n; ++i)
            out[i] = one(a[i]);
    }
}

} // namespace

void LimiterLed::initialize()
{
    resetTimes();
    gate2Target = gate1Target = 0;
    gate2Value = gate1Value = 0;
    gate2LastTarget = gate1LastTarget = -1;
    PatcherBase::initialize();
}

void LimiterLed::run(const SampleValue* a, const SampleValue* b, SampleValue* out, Index n)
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
    light(gate1Value, gate2Value, a, b, out, n);
    endProcess();
}

void LimiterLed::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index n)
{
    run(inputOrZero(inputs, numInputs, 0), nullptr, outputOrScratch(outputs, numOutputs, 0), n);
}

void LimiterLed::processSum(const SampleValue* gainL, const SampleValue* gainR, SampleValue* out, Index n)
{
    run(gainL, gainR, out, n);
}

} // namespace PRT::patch
