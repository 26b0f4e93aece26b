#include "room/late/MixingMatrices.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

void HouseholderMix::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void HouseholderMix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                             Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* x[8];
    SampleValue* y[8];
    for (Index k = 0; k < 8; ++k) {
        x[k] = inputOrZero(inputs, numInputs, k);
        y[k] = outputOrScratch(outputs, numOutputs, k);
    }
    for (Index i = 0; i < n; ++i) {
        const double s = x[7][i] + x[6][i] + x[2][i] + x[3][i] + x[5][i] + x[4][i] + x[0][i] + x[1][i];
        const double m = -0.25 * s;
        for (Index k = 0; k < 8; ++k)
            y[k][i] = x[kMatrixOutputOrder[k]][i] + m;
    }
    endProcess();
}

void LoadTimeGain::initialize()
{
    resetTimes();
    loadmess = list{8};
    gain = 0;
    PatcherBase::initialize();
}

void LoadTimeGain::startup()
{
    stampNow(*this);
    scheduleStartup(*this, kLoadTimeMessage);
}

void LoadTimeGain::runLoadMessage()
{
    const double x = loadmess.empty() ? 0.0 : loadmess[0];
    gain = x > 0 ? (std::sqrt(x) != 0 ? 1 / std::sqrt(x) : 0.0) : 0.0;
}

void LoadTimeGain::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (index == kLoadTimeMessage)
        runLoadMessage();
}

void LoadTimeGain::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(_loadmessPath))
        runLoadMessage();
}

ConstCharPointer LoadTimeGain::resolveTag(MessageTag tag) const
{
    if (tag == StringHasher::hash32("startupbang"))
        return "startupbang";
    return tag == StringHasher::hash32(_loadmessPath) ? _loadmessPath : nullptr;
}

void HadamardMix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                          Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* x[8];
    SampleValue* out[8];
    for (Index k = 0; k < 8; ++k) {
        x[k] = inputOrZero(inputs, numInputs, k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    const double g = gain;
    for (Index i = 0; i < n; ++i) {
        double a[4], b[4];
        for (int p = 0; p < 4; ++p) {
            a[p] = x[2 * p][i] + x[2 * p + 1][i];
            b[p] = x[2 * p][i] - x[2 * p + 1][i];
        }
        double c[2], d[2], e[2], f[2];
        for (int q = 0; q < 2; ++q) {
            c[q] = a[2 * q] + a[2 * q + 1];
            d[q] = a[2 * q] - a[2 * q + 1];
            e[q] = b[2 * q] + b[2 * q + 1];
            f[q] = b[2 * q] - b[2 * q + 1];
        }
        double y[8];
        y[0] = c[0] + c[1];
        y[4] = c[0] - c[1];
        y[2] = d[0] + d[1];
        y[6] = d[0] - d[1];
        y[1] = e[0] + e[1];
        y[5] = e[0] - e[1];
        y[3] = f[0] + f[1];
        y[7] = f[0] - f[1];
        for (Index k = 0; k < 8; ++k)
            out[k][i] = y[kMatrixOutputOrder[k]] * g;
    }
    endProcess();
}

void GainStage::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                        Index numOutputs, Index n)
{
    beginProcess(n);
    for (Index k = 0; k < 8; ++k) {
        const SampleValue* x = inputOrZero(inputs, numInputs, k);
        SampleValue* y = outputOrScratch(outputs, numOutputs, k);
        for (Index i = 0; i < n; ++i)
            y[i] = x[i] * gain;
    }
    endProcess();
}

void PassThrough8::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void PassThrough8::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                           Index numOutputs, Index n)
{
    beginProcess(n);
    for (Index k = 0; k < 8; ++k) {
        const SampleValue* x = inputOrZero(inputs, numInputs, k);
        SampleValue* y = outputOrScratch(outputs, numOutputs, k);
        if (x != y)
            std::copy_n(x, n, y);
    }
    endProcess();
}

} // namespace PRT::patch
