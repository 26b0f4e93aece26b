#pragma once

// Building blocks shared by the patch's classes: the process-wide random generator and its
// seeding, number boxes, delay lines with their data references, placeholder nodes that only
// carry start-up events, tag tables and the teardown observer.

#include "PRT_Buffers.h"
#include "PRT_EngineInterface.h"
#include "PRT_Globals.h"
#include "PRT_List.h"
#include "PRT_PatcherBase.h"
#include "PRT_String.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace PRT {

// ---------------------------------------------------------------------------------------------
// Random numbers

// Four words of xoshiro256+ state shared by every patch instance in the process. Seeded once at
// load from the processor clock; advanced only while a top-level patcher initialises its objects.
extern std::uint64_t s_globalRandom[4];

namespace patch {

inline constexpr std::uint64_t kSplitMixGamma = 0x9E3779B97F4A7C15ull;

// The splitmix64 output function.
constexpr std::uint64_t splitMix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Fills four words from a seed: each word mixes the previous output plus the gamma.
inline void seedChain(std::uint64_t seed, std::uint64_t words[4])
{
    std::uint64_t previous = seed;
    for (int k = 0; k < 4; ++k) {
        words[k] = splitMix(previous + kSplitMixGamma);
        previous = words[k];
    }
}

// One xoshiro256+ step: returns word 0 + word 3 and advances the state.
inline std::uint64_t xoshiroStep(std::uint64_t s[4])
{
    const std::uint64_t result = s[0] + s[3];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = (s[3] << 45) | (s[3] >> 19);
    return result;
}

// A step scaled to [0, 2).
inline double xoshiroDraw(std::uint64_t s[4]) { return double(xoshiroStep(s) >> 11) * EXP2_NEG52; }

// Double to unsigned 64-bit by truncation. Values the type cannot hold wrap modulo 2^64 instead
// of invoking undefined behaviour; NaN, infinities and negative values give 0.
std::uint64_t truncateToUInt64(double value);

// The processor clock as the seeding reads it. Replaceable so that seeds are reproducible.
using ProcessorClockSource = std::uint64_t (*)();
std::uint64_t readProcessorClock();
// Installs a clock source (null restores the processor clock); returns the previous one.
ProcessorClockSource setProcessorClockSource(ProcessorClockSource source);

// Seeds the shared generator as the load does: seed = clock reading x 1,000,000.
void seedGlobalRandom(std::uint64_t clockReading);

// A random object of the patch: its own four words, seeded from the shared generator.
struct RandomGenerator {
    std::uint64_t state[4] = {0, 0, 0, 0};

    // One draw u from the shared generator; seed = ((|u - 1| x 10000) + t) x 1,000,000 with
    // t = clock reading + seedOffset. The caller holds the shared generator's lock.
    void seedFromGlobal(std::int64_t seedOffset);
    double next() { return xoshiroDraw(state); }
};

// Serialises the seeding of random objects across instances initialising on different threads.
class GlobalRandomLock {
public:
    GlobalRandomLock();
    ~GlobalRandomLock();
    GlobalRandomLock(const GlobalRandomLock&) = delete;
    GlobalRandomLock& operator=(const GlobalRandomLock&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Small objects

// Round half away from zero (the rounding of every stepped value in the patch).
inline double roundHalfAway(double x) { return std::round(x); }

// A number box: one value and a display format; any format but 6 truncates values toward zero.
struct NumberBox {
    static constexpr std::int64_t kFractional = 6;
    static constexpr std::int64_t kInteger = 0;

    double value = 0;
    std::int64_t format = kFractional;

    // The "format" message.
    void setFormat(double v) { format = v > 6 ? 6 : (v >= 1 ? std::int64_t(std::trunc(v)) : 0); }
    // What the box makes of a value set on it.
    double shape(double v) const { return format == kFractional ? v : std::trunc(v); }
    double set(double v) { return value = shape(v); }
};

// A delay line: one channel of samples behind a data reference, a length and a wrap mask.
struct DelayLine {
    DataRef bufferobj;
    DataViewRef<double, Float64Buffer> buffer;
    std::uint64_t length = 0;
    std::uint64_t mask = 0;

    // Names the data reference (internal, never filled from outside) and gives it its view.
    void declare(const char* name, DataRefIndex index);

    // Length from x samples: max(floor(x), 2); the buffer is asked for the next power of two.
    void sizeFor(double x);
    // A line of fixed length and mask with an explicit request in frames.
    void sizeFixed(std::uint64_t fixedLength, std::uint64_t fixedMask, std::uint64_t requestFrames);

    // Lets the view reallocate for its request; zeroes fresh storage and announces the data
    // reference to the owner's engine under its index within the owner.
    void allocateAndAnnounce(PatcherBase& owner, DataRefIndex index);

    // Smallest power of two at or above n (n >= 1).
    static std::uint64_t nextPowerOfTwo(std::uint64_t n);
};

// Schedules one start-up clock event on `owner` at its patcher time.
void scheduleStartup(PatcherBase& owner, ClockIndex tag);
// Stamps the owner's time with the engine's current time (offset 0).
void stampNow(PatcherBase& owner);
// A periodic timer restarted at start-up when its running flag is set.
void restartTimer(PatcherBase& owner, ClockIndex tag, std::int64_t& runningFlag);

// A placeholder sub-patcher that only keeps its time bookkeeping and owns start-up events.
// A patcher without signals: its work happens in message and clock handlers, so a block only
// moves its clock on.
class ControlPatcher : public PatcherBase {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames) override;
};

class StartupNode : public ControlPatcher {
public:
    StartupNode() = default;
    explicit StartupNode(std::initializer_list<ClockIndex> tags);

    // Stamps the time and schedules every start-up event of the node.
    void startup();
    // Start-up events that reached the node.
    std::int64_t startupEventsHandled() const { return _startupHandled; }
    std::size_t numStartupTags() const { return _numTags; }
    ClockIndex startupTag(std::size_t i) const { return i < _numTags ? _tags[i] : 0; }

    void initialize() override;
    using PatcherBase::initialize;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;

private:
    std::array<ClockIndex, 2> _tags{};
    std::size_t _numTags = 0;
    std::int64_t _startupHandled = 0;
};

// Silence on `count` output channels (an absent array or channel writes `scratch`, if any).
void writeSilence(SampleValue* const* outputs, Index numOutputs, Index count, Index frames,
                  SampleValue* scratch);

// Gives a list room for `count` values without touching its content, so that writers on the
// audio thread find the storage already there.
void reserveList(list& values, std::uint64_t count);

// Resolves a tag against a table of names (the tag is the hash of the name).
template <std::size_t N>
ConstCharPointer resolveFromTable(MessageTag tag, const char* const (&names)[N])
{
    for (const char* name : names)
        if (StringHasher::hash32(name) == tag)
            return name;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Teardown observation (diagnostics and tests; unset in normal use)

class TeardownObserver {
public:
    virtual ~TeardownObserver() = default;
    virtual void patcherDestroyed(const char* /*name*/) {}
    virtual void signalFreed(const SampleValue* /*signal*/) {}
};

// Returns the previous observer.
TeardownObserver* setTeardownObserver(TeardownObserver* observer);
void reportPatcherDestroyed(const char* name);
// Frees a signal and sets the pointer to null; a null signal is skipped.
void releaseSignal(SampleValue*& signal);

} // namespace patch
} // namespace PRT
