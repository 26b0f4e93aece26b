#pragma once

// Child "POST" of the top-level patcher: the output stage. Takes the renderer's two ear pairs
// and produces the two processed ear signals and the 0/1 limiter-activity signal. Until the
// stage's processing is attached it passes the first ear pair through and reports no limiting;
// its delay lines, random objects and start-up events are in place.

#include "PRT_PatchSupport.h"
#include "control/DelayedMute.h"

#include <array>

namespace PRT::patch {

// "EXT" / "del": a delay whose time is modulated by two random draws.
class ModulatedDelay : public ControlPatcher {
public:
    static constexpr ClockIndex kStartupMessage = 892732297;
    static constexpr ClockIndex kDrawClock1 = -1987572531;
    static constexpr ClockIndex kDrawClock2 = 1935387534;

    void initialize() override;
    using PatcherBase::initialize;
    DataRefIndex getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(DataRefIndex index) override;

    void startup();
    void allocateDataRefs();

    DelayLine delaytilde_25;
    DelayLine delaytilde_26;
    std::int64_t number_tilde_obj_22_mode = 0;
    std::int64_t number_tilde_obj_29_mode = 0;
    NumberBox number_obj_13;
    NumberBox number_obj_37;
    RandomGenerator random_01;
    RandomGenerator random_02;
    std::int64_t seedOffset = 0;
    // Running flags of the two draw clocks.
    std::int64_t drawClock1Running = 0;
    std::int64_t drawClock2Running = 0;
};

// "EXT" / "Blur~": eight allpass stages, each with a feed-forward and a feedback line.
class AllpassDiffuser : public ControlPatcher {
public:
    static constexpr Index kNumStages = 8;
    static constexpr Index kNumLines = 2 * kNumStages;
    static constexpr Index kNumRandom = 4;
    static constexpr std::uint64_t kLineLength = 44100;
    static constexpr std::uint64_t kLineMask = 65535;
    static constexpr std::uint64_t kLineFrames = 65536;
    static constexpr ClockIndex kStartupBang = -871642103;
    static constexpr ClockIndex kModulationClock = 1935387534;

    void initialize() override;
    using PatcherBase::initialize;
    DataRefIndex getNumDataRefs() const override { return DataRefIndex(kNumLines); }
    DataRef* getDataRef(DataRefIndex index) override;

    void startup();
    void allocateDataRefs();

    // Line 2k is stage k's feed-forward line, 2k + 1 its feedback line.
    std::array<DelayLine, kNumLines> lines;
    std::array<RandomGenerator, kNumRandom> random;
    // "number_obj-35", "number_obj-57", "number_obj-67", "number_obj-75"
    std::array<NumberBox, kNumRandom> randomBoxes;
    std::int64_t seedOffset = 0;
    std::int64_t toggle_obj_44 = 0; // running flag of the modulation clock
};

// "EXT": diffuser, modulated delay and three bands added at a low level.
class ExtChain : public StartupNode {
public:
    static constexpr Index kNumStages = 5;

    ExtChain();
    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;

    // Target of the chain's switch ramp, from the top level's "EXT" on/off number: 1 fades the
    // processed mix in, 0 back to the dry input.
    void setSwitchTarget(double target) { switchTarget = target; }
    // Mute flags of the five stages, written by the chain's delayed mute "p_obj-109".
    void setStagesMuted(std::uint64_t muted) { stageMuted.fill(muted); }

    ModulatedDelay del;
    AllpassDiffuser blur;
    // Last target handed to the switch ramp (0 or 1).
    double switchTarget = 1;
    // "Blur~", "del", "EQ[2]", "EQ[1]", "EQ": a set flag skips the stage and zero-fills its outputs.
    std::array<std::uint64_t, kNumStages> stageMuted{};
    // Mutes the stages 500 ms after a "Contour" 0 is applied, clears them at once for any other.
    DelayedMute p_obj_109{500};
};

// "LIM-2": the stereo lookahead limiter.
class LookaheadLimiter : public ControlPatcher {
public:
    struct Line {
        DelayLine line;
        std::uint64_t state[3] = {0, 0, 0};
    };

    void initialize() override;
    using PatcherBase::initialize;
    DataRefIndex getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(DataRefIndex index) override;

    void allocateDataRefs();

    Line gen_01_delay_1;
    Line gen_02_delay_1;
};

// "p_obj-9" / "p_obj-24": the crossfeed core with its two delay lines.
class CrossfeedCore : public StartupNode {
public:
    CrossfeedCore() : StartupNode({29237386, 892732297}) {}
    void initialize() override;
    using PatcherBase::initialize;
    DataRefIndex getNumDataRefs() const override { return 2; }
    DataRef* getDataRef(DataRefIndex index) override;

    void allocateDataRefs();

    DelayLine delaytilde_27;
    DelayLine delaytilde_28;
};

class PRTSubpatcher_12557 : public PatcherBase {
public:
    static constexpr const char* kName = "POST";
    static constexpr Index kNumInputs = 4;
    static constexpr Index kNumOutputs = 3;

    PRTSubpatcher_12557() = default;
    ~PRTSubpatcher_12557() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return kNumOutputs; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Writes all three outputs on every call.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // --- what the patch control hands the output stage (the caller stamps the stage's time first) ---

    // "Volume": the linear gain of output channels 1 and 2 (a third copy is read by nothing).
    void setVolumeGains(double gain) { volumeGains = {gain, gain, gain}; }
    // "Mode" applied: 1 mutes a bank (skipped, zero outputs), 0 lets it sound.
    void setBankMutes(std::uint64_t music, std::uint64_t movie)
    {
        musicMuted = music;
        movieMuted = movie;
    }
    // Receive "PARAM-limiters": the limiter's crossfade ramp and the indicator's targets take the
    // value (1 limits, 0 bypasses).
    void setLimiterSwitch(double value) { limiterSwitch = value; }
    // Receive "EQ": an equaliser band list, band key first; only the band with that key takes it.
    void p_161_target_EQ_list_set(const list& bandList);
    // Settings slot outlets: output trim ("m[5]"), limiter settings ("m[4]"), "EXT" settings
    // ("m[3]") and crossfeed settings ("t[1]").
    void eventoutlet_82_in1_list_set(const list& trim);
    void eventoutlet_83_in1_list_set(const list& limiterSettings);
    void eventoutlet_87_in1_list_set(const list& extSettings);
    void eventoutlet_81_in1_list_set(const list& crossfeedSettings);

    ExtChain ext;
    LookaheadLimiter lim2;
    StartupNode p_obj_9;
    CrossfeedCore p_obj_24; // inside "p_obj-9"

    // Linear gains of output 1, output 2, and the copy nothing reads.
    std::array<double, 3> volumeGains{1.0, 1.0, 1.0};
    std::uint64_t musicMuted = 1;
    std::uint64_t movieMuted = 1;
    // Last "PARAM-limiters" value.
    double limiterSwitch = 1;
    // The last list of each receiver, until the stage's own code takes them in.
    list lastEqBandList;
    list lastTrim;
    list lastLimiterSettings;
    list lastExtSettings;
    list lastCrossfeedSettings;
};

} // namespace PRT::patch
