#include "eq/MidSideMatrix.h"

namespace PRT::patch {

namespace {
// A preparation that changes the rate or the size also takes the size as the block length
// (before prepareBase stores the new rate and size).
template <typename Patcher>
void takeBlockSizeOnChange(Patcher& self, double rate, Index maxFrames)
{
    if (rate != self.sampleRate || maxFrames != self.maxBlockSize)
        self.blockSize = maxFrames;
}
} // namespace

void MidSideMatrix::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void MidSideMatrix::prepareToProcess(double rate, Index maxFrames, bool force)
{
    takeBlockSizeOnChange(*this, rate, maxFrames);
    prepareBase(rate, maxFrames, force);
}

void MidSideMatrix::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                            Index numOutputs, Index frames)
{
    beginProcess(frames);
    const auto [in1, in2, out1, out2] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    // The sum and the difference are each rounded before the one multiplication.
    for (Index i = 0; i < frames; ++i) {
        const double a = in1[i];
        const double b = in2[i];
        const double difference = a - b;
        const double sum = a + b;
        out2[i] = difference * kScale;
        out1[i] = sum * kScale;
    }
    endProcess();
}

void MidSideMuteControl::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void MidSideMuteControl::prepareToProcess(double rate, Index maxFrames, bool force)
{
    takeBlockSizeOnChange(*this, rate, maxFrames);
    prepareBase(rate, maxFrames, force);
}

void MidSideMuteControl::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

} // namespace PRT::patch
