/*
 * Keeps the sample rate and block size for the getters to report, and answers every block by
 * clearing the outputs passed in.
 */
#include "PRT_NullPatcher.h"

#include <algorithm>

namespace PRT {

void NullPatcher::prepareToProcess(double sampleRate, Index maxBlockSize, bool /*force*/)
{
    _sampleRate = sampleRate;
    _maxBlockSize = maxBlockSize;
}

void NullPatcher::process(const SampleValue* const*, Index, SampleValue* const* outputs, Index numOutputs,
                          Index frames)
{
    zeroOutputs(outputs, 0, numOutputs, frames);
}

} // namespace PRT
