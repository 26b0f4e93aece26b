/*
 * Holds the shared generator's seeding, delay-line sizing, start-up scheduling and teardown
 * reports used by the patch classes. At load the processor clock seeds s_globalRandom, from which
 * RandomGenerator objects later draw their own seeds. seedGlobalRandom() takes the mutex itself,
 * while seedFromGlobal() relies on a GlobalRandomLock held by the caller. A delay line goes
 * through declare(), a sizing call and then allocateAndAnnounce().
 */
#include "PRT_PatchSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>

namespace PRT {

std::uint64_t s_globalRandom[4] = {0, 0, 0, 0};

namespace patch {

namespace {

std::uint64_t processorClock() { return std::uint64_t(std::clock()); }

std::atomic<ProcessorClockSource> g_clockSource{&processorClock};

// A function-local static exists from its first use, so the load-time seeding can lock it during
// static initialisation.
std::mutex& globalRandomMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Seeds the shared generator when the patch library is loaded, before any patcher exists.
struct LoadTimeSeeding {
    LoadTimeSeeding() { seedGlobalRandom(processorClock()); }
} s_loadTimeSeeding;

std::atomic<TeardownObserver*> g_teardownObserver{nullptr};

} // namespace

std::uint64_t truncateToUInt64(double value)
{
    // The comparison is negated so that NaN, for which it is false, also gives 0.
    if (!(value >= 1.0) || !std::isfinite(value)) // negative, below one, NaN or infinite
        return 0;
    constexpr double two64 = 18446744073709551616.0;
    // 2^64 + 4096 becomes 4096 here; converting it directly would be undefined.
    if (value >= two64)
        value = std::fmod(value, two64);
    return std::uint64_t(value);
}

std::uint64_t readProcessorClock() { return g_clockSource.load()(); }

ProcessorClockSource setProcessorClockSource(ProcessorClockSource source)
{
    return g_clockSource.exchange(source ? source : &processorClock);
}

void seedGlobalRandom(std::uint64_t clockReading)
{
    const std::uint64_t seed = truncateToUInt64(double(clockReading) * 1000000.0);
    std::lock_guard<std::mutex> lock(globalRandomMutex());
    seedChain(seed, s_globalRandom);
}

void RandomGenerator::seedFromGlobal(std::int64_t seedOffset)
{
    // The draw advances the shared state, so the order of these calls decides each object's seed.
    // With u = 0.25 and t = 100 the seed is (7500 + 100) x 1,000,000.
    const double u = xoshiroDraw(s_globalRandom);
    // The sum is unsigned, so a negative offset wraps: clock 5 with offset -1 gives 4.
    const double t = double(std::uint64_t(readProcessorClock() + std::uint64_t(seedOffset)));
    seedChain(truncateToUInt64((std::fabs(u - 1.0) * 10000.0 + t) * 1000000.0), state);
}

GlobalRandomLock::GlobalRandomLock() { globalRandomMutex().lock(); }
GlobalRandomLock::~GlobalRandomLock() { globalRandomMutex().unlock(); }

// ---------------------------------------------------------------------------------------------

std::uint64_t DelayLine::nextPowerOfTwo(std::uint64_t n)
{
    // Subtracting one first keeps a power of two as it is: 8 gives 7 and then 8, while 9 gives 8,
    // 15 and then 16.
    std::uint64_t p = n - 1;
    p |= p >> 1;
    p |= p >> 2;
    p |= p >> 4;
    p |= p >> 8;
    p |= p >> 16;
    p |= p >> 32;
    return p + 1;
}

void DelayLine::declare(const char* name, DataRefIndex index)
{
    bufferobj.setName(name);
    bufferobj.setTag("buffer~");
    bufferobj.setIndex(index);
    bufferobj.setInternal(true);
    if (!buffer)
        buffer = new Float64Buffer(&bufferobj);
}

void DelayLine::sizeFor(double x)
{
    // For x = 4410.7 the length is 4410, the mask 8191 and the request 8192 frames. NaN fails the
    // comparison and gets length 2.
    const double floored = std::floor(x);
    length = floored >= 2.0 ? truncateToUInt64(floored) : 2;
    const std::uint64_t p = nextPowerOfTwo(length);
    mask = p - 1;
    bufferobj.requestSize(p * sizeof(double));
    buffer->requestChannelsWhenPossible(1);
}

void DelayLine::sizeFixed(std::uint64_t fixedLength, std::uint64_t fixedMask, std::uint64_t requestFrames)
{
    length = fixedLength;
    mask = fixedMask;
    bufferobj.requestSize(requestFrames * sizeof(double));
    buffer->requestChannelsWhenPossible(1);
}

void DelayLine::allocateAndAnnounce(PatcherBase& owner, DataRefIndex index)
{
    buffer = buffer->allocateIfNeeded();
    // A line that requested no storage is neither cleared nor announced.
    if (bufferobj.getRequestedSize() == 0)
        return;
    if (bufferobj.wantsFill() && bufferobj.getData())
        std::memset(bufferobj.getData(), 0, bufferobj.getSize());
    buffer->updateCachedSize();
    if (EngineInterface* engine = owner.getEngine())
        engine->sendDataRefUpdated(index);
}

// ---------------------------------------------------------------------------------------------

void stampNow(PatcherBase& owner)
{
    EngineInterface* engine = owner.getEngine();
    owner.patcherTime = engine ? engine->getCurrentTime() : owner.patcherTime;
    owner.sampleOffset = 0;
}

// Uses the owner's stored time, so stampNow() has to run before it.
void scheduleStartup(PatcherBase& owner, ClockIndex tag)
{
    if (EngineInterface* engine = owner.getEngine())
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(&owner), tag, owner.patcherTime + 0);
}

void restartTimer(PatcherBase& owner, ClockIndex tag, std::int64_t& runningFlag)
{
    if (runningFlag == 0)
        return;
    runningFlag = 1;
    if (EngineInterface* engine = owner.getEngine()) {
        // Pending events of this tag go first, or the timer would run twice side by side.
        engine->flushClockEvents(static_cast<PatcherEventTarget*>(&owner), tag, false);
        engine->scheduleClockEvent(static_cast<PatcherEventTarget*>(&owner), tag, engine->getCurrentTime());
    }
}

StartupNode::StartupNode(std::initializer_list<ClockIndex> tags)
{
    // Tags beyond the two slots are dropped.
    for (ClockIndex tag : tags)
        if (_numTags < _tags.size())
            _tags[_numTags++] = tag;
}

void StartupNode::startup()
{
    stampNow(*this);
    for (std::size_t i = 0; i < _numTags; ++i)
        scheduleStartup(*this, _tags[i]);
}

void ControlPatcher::initialize()
{
    resetTimes();
    PatcherBase::initialize();
}

void ControlPatcher::process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames)
{
    beginProcess(frames);
    endProcess();
}

void StartupNode::initialize()
{
    _startupHandled = 0;
    ControlPatcher::initialize();
}

void StartupNode::processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue)
{
    updateTime(time);
    for (std::size_t i = 0; i < _numTags; ++i)
        if (_tags[i] == index) {
            ++_startupHandled;
            break;
        }
}

void writeSilence(SampleValue* const* outputs, Index numOutputs, Index count, Index frames, SampleValue* scratch)
{
    for (Index c = 0; c < count; ++c) {
        // With count 4 and two outputs given, channels 2 and 3 go to scratch.
        SampleValue* out = outputs && c < numOutputs && outputs[c] ? outputs[c] : scratch;
        if (out)
            std::fill_n(out, frames, 0.0);
    }
}

void reserveList(list& values, std::uint64_t count)
{
    if (values.allocated() >= count)
        return;
    // Raising the length makes the list allocate; putting it back leaves that storage in place.
    const std::uint64_t used = values.size();
    values.length = count;
    values.length = used;
}

// ---------------------------------------------------------------------------------------------

TeardownObserver* setTeardownObserver(TeardownObserver* observer) { return g_teardownObserver.exchange(observer); }

void reportPatcherDestroyed(const char* name)
{
    if (TeardownObserver* observer = g_teardownObserver.load())
        observer->patcherDestroyed(name);
}

void releaseSignal(SampleValue*& signal)
{
    if (!signal)
        return;
    // Reported before the free, while the pointer still names live storage.
    if (TeardownObserver* observer = g_teardownObserver.load())
        observer->signalFreed(signal);
    freeSignal(signal);
    signal = nullptr;
}

} // namespace patch
} // namespace PRT
