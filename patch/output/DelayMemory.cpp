/*
 * Sizes and clears a delay line's ring so that an index wraps with a single AND.
 */
#include "output/DelayMemory.h"

#include <algorithm>
#include <cmath>

namespace PRT::patch {

void rebuildDelayMemory(DelayLine& line, double maximumDelay, PatcherBase& owner, DataRefIndex index)
{
    // NaN or infinity has no defined integer conversion, so either becomes 0 and ends at length 2.
    const double floored = std::isfinite(maximumDelay) ? std::floor(maximumDelay) : 0.0;
    line.length = floored >= 2.0 ? std::uint64_t(floored) : 2;
    const std::uint64_t frames = DelayLine::nextPowerOfTwo(line.length);
    line.buffer->requestChannelsWhenPossible(1);
    if (line.buffer->getChannels() == 0)
        line.buffer = line.buffer->allocateIfNeeded();
    line.buffer = line.buffer->setSize(frames);
    // A maximum of 1000.7 gives length 1000, 1024 frames and mask 1023.
    line.mask = frames - 1;
    if (EngineInterface* engine = owner.getEngine(); engine && index >= 0)
        engine->sendDataRefUpdated(index);
    if (double* samples = line.buffer->getSamples())
        std::fill_n(samples, line.buffer->getSize(), 0.0);
}

} // namespace PRT::patch
