/*
 * Filters eight channels with eight independent biquads that keep their state between blocks.
 * Coefficient lists go into the same filter objects that process runs and lanes hands out, so a
 * new list reaches either route. A caller that filters through the pointers from lanes calls
 * passBlock for that block in place of process, so that the bank's clock still advances.
 */
#include "room/late/BiquadBank.h"

#include "dsp/FilterLanes.h"

namespace PRT::patch {

void BiquadBank::initialize()
{
    resetTimes();
    for (Biquad& f : filters)
        f = Biquad{};
    PatcherBase::initialize();
}

void BiquadBank::prepareToProcess(double rate, Index maxFrames, bool force)
{
    // Decided before prepareBase, because the comparison needs the rate and block size of the
    // previous preparation.
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    for (Biquad& f : filters)
        if (changed || force || !f.isSetUp)
            f.clearState();
}

void BiquadBank::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index n)
{
    beginProcess(n);
    const double* in[8];
    double* out[8];
    for (Index k = 0; k < 8; ++k) {
        in[k] = inputOrZero(inputs, numInputs, k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    processFilterBank(filters.data(), in, out, 8, n);
    endProcess();
}

void BiquadBank::lanes(Biquad** f)
{
    for (std::size_t k = 0; k < filters.size(); ++k)
        f[k] = &filters[k];
}

void BiquadBank::passBlock(Index n)
{
    beginProcess(n);
    endProcess();
}

void BiquadBank::setCoefficients(const list& coefficients)
{
    for (Biquad& f : filters)
        f.setCoefficients(coefficients);
}

void BiquadBank::setChannelCoefficients(const list& coefficients)
{
    if (coefficients.empty())
        return;
    const double channel = coefficients[0];
    // The match is exact: 3 writes filters[2] from element 1 of the list on, while 2.5 or NaN
    // matches no channel.
    for (int k = 1; k <= 8; ++k)
        if (channel == double(k))
            filters[std::size_t(k - 1)].setCoefficients(coefficients, 1);
}

} // namespace PRT::patch
