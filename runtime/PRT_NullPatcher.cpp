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
    if (numOutputs == 0 || frames == 0)
        return;
    for (Index c = 0; c < numOutputs; ++c)
        if (outputs[c])
            std::fill_n(outputs[c], frames, 0.0);
}

} // namespace PRT
