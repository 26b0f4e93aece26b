#pragma once

// "taps" of an early voice: eight delay lines of at most 30 ms, each followed by a fixed gain,
// turn the voice's direction bus into its eight reflection taps. Their delays come from the tap
// settings path: the start-up list of "tapscale" (25 ms to 40 ms) and then every "sync" list of
// the late reverberation's control, decoded by "syncsplit".

#include "dsp/CrossfadeLineSet.h"
#include "room/TapMix.h"
#include "room/TiltCoefficients.h"

#include <array>

namespace PRT::patch {

inline constexpr ClockIndex kRoomSecondStartup = -1735137014;

class ReflectionTaps;

// "pairdecode": one sync element back into the two tap delays that were paired into it.
struct PairDecode {
    // The pair (a, b) of the element x = 1 / P(a, b). The reciprocal is brought back to a whole
    // number first: the pairing is exact only for whole numbers, and 1 / x lands next to them.
    static void decode(double x, double& a, double& b);
};

// "syncsplit": a sync list of four elements -> the tap delay list of eight.
class SyncSplit : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void sendsTo(ReflectionTaps& taps) { _taps = &taps; }
    // Elements 3, 2, 1, 0 are decoded in that order, each only if present; element 0 sends.
    void receive(const list& sync);

    std::array<double, 8> slots{}; // tap delays, samples, as last decoded
    list joined;                   // the list sent to the taps

private:
    ReflectionTaps* _taps = nullptr;
};

// "tapscale": the start-up tap delays, 25 ms to 40 ms on a power curve, in samples.
class TapScale : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void sendsTo(ReflectionTaps& taps) { _taps = &taps; }

    void computeStartupDelays();

    double sampleRateFactor = 0;   // Hz, the rate last reported
    bool reportedOnce = false;
    list delays;                   // the list sent, samples

private:
    void report(double rate);
    ReflectionTaps* _taps = nullptr;
};

class ReflectionTaps : public PatcherBase, public CrossfadeLineSet {
public:
    static constexpr double kMaximumMs = 30;
    static constexpr double kCrossfadeMs = 50;

    ReflectionTaps() = default;
    ~ReflectionTaps() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return kNumLines; }
    DataRefIndex getNumDataRefs() const override { return DataRefIndex(kNumLines); }
    DataRef* getDataRef(DataRefIndex index) override;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool, ParameterValue) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;

    // A block on the one input `in` whose taps go straight into `mix` (its mixAndSend with these
    // sends), read from the shared memory of settled lines instead of written out: false, with
    // nothing done, where the lines are not settled on shared memory (process then).
    bool processIntoMix(const SampleValue* in, TapMix& mix, SampleValue* const* sends, bool startSends,
                        Index frames);

    // The block in two steps for an owner that mixes the taps of several voices in one pass:
    // `blockLineTaps` gives the taps of a block of `frames` samples as read from the shared memory
    // of settled lines, where the whole block is one run (it reads nothing it writes); false, with
    // nothing done, otherwise. After the taps are read, `endLineBlock` writes the block's input.
    bool blockLineTaps(Index frames, TapMix::LineTaps& taps) const;
    void endLineBlock(const SampleValue* in, Index frames);

    // Object initialisation at the rate before any preparation (44100 Hz).
    void initializeObjects();
    void allocateDataRefs();
    // Start-up events of the taps and of tapscale, in their fixed order.
    void startup();

    // The fixed gains at start-up.
    void runGainGenerator() { setFixedGains(); }

    list message_obj_19;
    SyncSplit p_obj_24;
    TapScale p_obj_27;

private:
    // The taps of the next block at its first sample from the settled reads; the longest run.
    Index lineTaps(const CrossfadeDelayLine::SettledRead* reads, TapMix::LineTaps& taps) const;
    // The end of a block run on line 0's memory up to write position `w`.
    void endBlock(std::uint64_t w, Index frames);
};

} // namespace PRT::patch
