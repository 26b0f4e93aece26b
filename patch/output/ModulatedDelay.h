#pragma once

// "del": the second stage of the "EXT" chain, after the diffuser. Two delay voices cross the
// channels: voice 1 delays the left input into the right output, voice 2 the right input into
// the left output. Every 2000 ms a voice draws a random target between 0.75 and 1.25 times its
// delay base, a 2000 ms ramp glides the delay time there, and the line follows in steps joined by
// 50 ms crossfades. The delayed signal is low-passed and mixed with the output channel's own
// input at equal power. The chain writes base, mix and cutoff from its settings list.

#include "PRT_PatchSupport.h"
#include "dsp/CrossfadeDelayLine.h"
#include "dsp/CrossfadeRamp.h"
#include "dsp/DelayRings.h"
#include "dsp/OnePole.h"

#include <array>
#include <cstdint>

namespace PRT::patch {

class ModulatedDelay : public PatcherBase {
public:
    static constexpr const char* kName = "del";
    static constexpr Index kNumVoices = 2;
    static constexpr ClockIndex kStartupEvent = 892732297;
    static constexpr double kDrawIntervalMs = 2000;
    static constexpr double kGlideMs = 2000;
    static constexpr double kMaximumDelayMs = 50;
    static constexpr double kCrossfadeMs = 50;
    static constexpr double kInitialDelayMs = 20;

    struct Voice {
        // Draw clock.
        ClockIndex clock = 0;
        double toggle = 0; // runs while not 0
        RandomGenerator random;
        double range = 1;
        // Delay base: the box, and the base M in ms that scales the draws.
        NumberBox baseBox;
        double base = 1;
        // Delay time in ms, gliding to each drawn target; it keeps time (waits for a target's sample).
        CrossfadeRamp target{kGlideMs, true};
        // Delay-time monitor: pass-through (mode flag non-zero) or a ramp to a value set by message.
        std::int64_t monitorMode = 0;
        double monitorSetValue = 0;   // ms
        double monitorRampTime = 0;   // ms
        double monitorRampLength = 0; // samples
        double monitorCurrent = 0;    // ms
        double monitorRemaining = 0;  // samples
        double monitorIncrement = 0;  // ms per sample
        double monitorLastSeen = 0;   // ms
        CrossfadeDelayLine line;
        OnePole lowPass;
        double mix = 0; // 0 dry only, 1 delayed only; equal power between
    };

    ModulatedDelay();
    ~ModulatedDelay() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Outputs may not share memory with the inputs.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    DataRefIndex getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(DataRefIndex index) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processClockEvent(MillisecondTime time, ClockIndex index, bool hasValue, ParameterValue value) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;

    // --- what the top level does for this object at its initialisation ---
    // Monitors to pass-through, box formats, both generators seeded from the shared one (voice 1,
    // then voice 2; the caller holds its lock), and both lines sized for the present rate.
    void initializeObjects();
    void allocateDataRefs();
    void startup();

    // --- the chain's settings list (the caller stamps this object's time first) ---
    // Item 4: for voice 1 and then voice 2, the box takes the value, the voice draws with the base
    // in force, then the base becomes the box value.
    void setDelayBase(double ms);
    // Item 5: the mix position of both voices.
    void setMix(double x);
    // Item 6: the cutoff of both low-passes (Hz).
    void setCutoff(double hz);

    // One draw for a voice: a target between 0.75 and 1.25 times its base, glided to from here.
    void draw(Index voice);

    std::array<Voice, kNumVoices> voices;
    std::int64_t seedOffset = 0; // voice index, part of the generators' seed
    list loadmess_obj_26;        // the start-up message, [1]
    bool isSetUp = false;
    // Off: the lines read into arrays before the low-passes even where they could read directly,
    // and the glides fill every block (a test compares the two).
    bool readAheadPath = true;
    // Diagnostics: blocks whose low-passes read the lines directly.
    std::uint64_t readAheadBlocks = 0;
    // Diagnostics: blocks whose glides were not filled (each line crossfading through the block or
    // reading its delay times where it needs them), and the lines of those that read one.
    std::uint64_t unfilledBlocks = 0;
    std::uint64_t unfilledTurns = 0;

private:
    void setBase(Index voice, double value);
    void setToggle(Index voice, double value);
    void tick(Index voice);
    void startupMessage();
    // Monitor output (ms) over the glide values in `times`, in place.
    void runMonitor(Voice& v, double* times, Index n);

    // Work signals, maxBlock doubles each: each voice's delay time (ms, then samples) and delayed
    // signal.
    SampleValue* _time = nullptr;
    SampleValue* _time2 = nullptr;
    SampleValue* _wet = nullptr;
    SampleValue* _wet2 = nullptr;
    // Both voices' crossfade fractions (their lines share one crossfade length).
    FadeFractions fades;
};

} // namespace PRT::patch
