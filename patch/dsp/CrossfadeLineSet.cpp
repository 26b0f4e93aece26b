#include "dsp/CrossfadeLineSet.h"

#include "dsp/Vectors.h"

namespace PRT::patch {


void CrossfadeLineSet::resetLines(const char* const* names)
{
    for (Index k = 0; k < kNumLines; ++k) {
        CrossfadeDelayLine& line = lines[k];
        line.declare(names[k], DataRefIndex(k));
        line.delayTime = 0;
        line.lastDelay = -1;
        line.crossfadeDelay = line.rampCounter = 0;
        line.rampLength = 0;
    }
    gains.fill(0);
}

DataRef* CrossfadeLineSet::lineDataRef(DataRefIndex index)
{
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].storage.bufferobj : nullptr;
}

void CrossfadeLineSet::initializeLines(double rate, double maximumMs)
{
    for (CrossfadeDelayLine& line : lines)
        line.initializeObject(rate, maximumMs);
}

void CrossfadeLineSet::allocateLines(PatcherBase& owner)
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].allocate(owner, DataRefIndex(k));
}

void CrossfadeLineSet::setUpLines(double rate, double maximumMs, double crossfadeMs, PatcherBase& owner, bool all)
{
    for (Index k = 0; k < kNumLines; ++k)
        if (all || !lines[k].isSetUp)
            lines[k].setUp(rate, maximumMs, crossfadeMs, owner, DataRefIndex(k));
}

void CrossfadeLineSet::rereadLine(DataRefIndex index)
{
    if (index >= 0 && Index(index) < kNumLines)
        lines[Index(index)].reread();
}

void CrossfadeLineSet::setDelays(const list& delays)
{
    for (std::uint64_t j = 0; j < delays.size() && j < kNumLines; ++j)
        lines[j].setDelay(delays[j]);
}

void CrossfadeLineSet::setGains(const list& values)
{
    for (std::uint64_t j = 0; j < values.size() && j < kNumLines; ++j)
        gains[j] = values[j];
}

void CrossfadeLineSet::setFixedGains()
{
    for (Index k = 0; k < kNumLines; ++k)
        gains[k] = (8 - double(k)) * 0.125;
}

void CrossfadeLineSet::processLines(const double* const* in, double* const* out, bool scaled, Index n)
{
    if (n == 0)
        return;
    for (Index k = 0; k < kNumLines; ++k) {
        if (!scaled) {
            lines[k].process(in[k], out[k], n);
            continue;
        }
        lines[k].processScaled(in[k], gains[k], out[k], n);
    }
}

} // namespace PRT::patch
