#include "room/late/DelayBank.h"

#include "room/TiltCoefficients.h"

#include <cstdio>

namespace PRT::patch {

DelayBank::DelayBank(int firstLineNumber, double maximumMs, const char* loadbangPath)
    : _maximumMs(maximumMs), _loadbangPath(loadbangPath)
{
    for (Index k = 0; k < kNumLines; ++k)
        std::snprintf(_names[k], sizeof(_names[k]), "delaytilde_%02d_del_bufferobj", firstLineNumber + int(k));
}

DelayBank::~DelayBank() { freeSignal(_lineOutput); }

void DelayBank::initialize()
{
    resetTimes();
    for (Index k = 0; k < kNumLines; ++k) {
        CrossfadeDelayLine& line = lines[k];
        line.declare(_names[k], DataRefIndex(k));
        line.delayTime = 0;
        line.lastDelay = -1;
        line.crossfadeDelay = line.rampCounter = 0;
        line.rampLength = 0;
    }
    gains.fill(0);
    PatcherBase::initialize();
}

DataRef* DelayBank::getDataRef(DataRefIndex index)
{
    return index >= 0 && Index(index) < kNumLines ? &lines[Index(index)].storage.bufferobj : nullptr;
}

void DelayBank::initializeObjects()
{
    for (CrossfadeDelayLine& line : lines)
        line.initializeObject(sampleRate, _maximumMs);
}

void DelayBank::allocateDataRefs()
{
    for (Index k = 0; k < kNumLines; ++k)
        lines[k].allocate(*this, DataRefIndex(k));
}

void DelayBank::startup()
{
    stampNow(*this);
    if (hasGains())
        scheduleStartup(*this, kRoomStartupBang);
}

void DelayBank::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force, _lineOutput);
    for (Index k = 0; k < kNumLines; ++k)
        if (changed || force || !lines[k].isSetUp)
            lines[k].setUp(sampleRate, _maximumMs, kCrossfadeMs, *this, DataRefIndex(k));
}

void DelayBank::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                        Index numOutputs, Index n)
{
    beginProcess(n);
    if (n > 0) {
        for (Index k = 0; k < kNumLines; ++k) {
            SampleValue* out = outputOrScratch(outputs, numOutputs, k);
            if (!hasGains()) {
                lines[k].process(inputOrZero(inputs, numInputs, k), out, n);
                continue;
            }
            lines[k].process(inputOrZero(inputs, numInputs, k), _lineOutput, n);
            const double g = gains[k];
            for (Index i = 0; i < n; ++i)
                out[i] = _lineOutput[i] * g;
        }
    }
    endProcess();
}

void DelayBank::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    if (index >= 0 && Index(index) < kNumLines)
        lines[Index(index)].reread();
}

void DelayBank::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    if (hasGains() && index == kRoomStartupBang)
        runGainLoop();
}

void DelayBank::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    if (hasGains() && tag == StringHasher::hash32("startupbang") && objectId == StringHasher::hash32(_loadbangPath))
        runGainLoop();
}

ConstCharPointer DelayBank::resolveTag(MessageTag tag) const
{
    if (!hasGains())
        return nullptr;
    if (tag == StringHasher::hash32("startupbang"))
        return "startupbang";
    return tag == StringHasher::hash32(_loadbangPath) ? _loadbangPath : nullptr;
}

void DelayBank::setDelays(const list& delays)
{
    for (std::uint64_t j = 0; j < delays.size() && j < kNumLines; ++j)
        lines[j].setDelay(delays[j]);
}

void DelayBank::setGains(const list& values)
{
    for (std::uint64_t j = 0; j < values.size() && j < kNumLines; ++j)
        gains[j] = values[j];
}

void DelayBank::runGainLoop()
{
    for (Index k = 0; k < kNumLines; ++k)
        gains[k] = (8 - double(k)) * 0.125;
}

} // namespace PRT::patch
