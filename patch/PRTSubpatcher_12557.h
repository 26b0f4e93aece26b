#pragma once

// Child "POST" of the top-level patcher: the output stage. Takes the renderer's two ear pairs
// and produces the two processed ear signals and the 0/1 limiter-activity signal. Until the
// stage's processing is attached it passes the first ear pair through and reports no limiting;
// its delay lines, random objects and start-up events are in place.

#include "PRT_PatchSupport.h"
#include "output/ExtChain.h"

#include <array>

namespace PRT::patch {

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
