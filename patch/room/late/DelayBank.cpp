/*
 * Drives eight crossfading delay lines as one patcher object and adds names, timing and start-up
 * gains to the line set it inherits. Preparation sizes the lines for the rate, and each block then
 * runs them between a beginProcess and endProcess pair. Whether a load-bang path was given decides
 * both if gains are applied in process and if the bank reacts to a start-up bang, which arrives as
 * a clock event or as a message.
 */
#include "room/late/DelayBank.h"

#include "room/TiltCoefficients.h"

#include <cstdio>

namespace PRT::patch {

// Keeps the path pointer itself, not a copy of the text, so the string must outlive the bank. A
// null path means a bank without gains.
DelayBank::DelayBank(int firstLineNumber, double maximumMs, const char* loadbangPath)
    : _maximumMs(maximumMs), _loadbangPath(loadbangPath)
{
    // A two-digit number gives 27 characters plus the terminator, which fits the 32 bytes of a
    // name. A first number of 9 yields 09 to 16.
    for (Index k = 0; k < kNumLines; ++k)
        std::snprintf(_names[k], sizeof(_names[k]), "delaytilde_%02d_del_bufferobj", firstLineNumber + int(k));
}

DelayBank::~DelayBank() = default;

void DelayBank::initialize()
{
    resetTimes();
    const char* names[kNumLines];
    for (Index k = 0; k < kNumLines; ++k)
        names[k] = _names[k];
    resetLines(names);
    PatcherBase::initialize();
}

DataRef* DelayBank::getDataRef(DataRefIndex index) { return lineDataRef(index); }

void DelayBank::initializeObjects() { initializeLines(sampleRate, _maximumMs); }

void DelayBank::allocateDataRefs() { allocateLines(*this); }

void DelayBank::startup()
{
    stampNow(*this);
    if (hasGains())
        scheduleStartup(*this, kRoomStartupBang);
}

void DelayBank::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = rate != sampleRate || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    setUpLines(sampleRate, _maximumMs, kCrossfadeMs, *this, changed || force);
}

void DelayBank::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                        Index numOutputs, Index n)
{
    beginProcess(n);
    const SampleValue* in[kNumLines];
    SampleValue* out[kNumLines];
    for (Index k = 0; k < kNumLines; ++k) {
        in[k] = inputOrZero(inputs, numInputs, k);
        out[k] = outputOrScratch(outputs, numOutputs, k);
    }
    processLines(in, out, hasGains(), n);
    endProcess();
}

// Moves the clock and leaves the lines alone, since running them here as well would advance them
// twice for one block.
void DelayBank::passSettledBlock(Index n)
{
    beginProcess(n);
    endProcess();
}

void DelayBank::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    updateTime(time);
    rereadLine(index);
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
    // hasGains comes first so that a null path is not hashed. Tag and object must both match, as
    // other objects share the tag.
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

} // namespace PRT::patch
