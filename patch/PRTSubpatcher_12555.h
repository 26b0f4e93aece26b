#pragma once

// Child "CONTOUR" of the top-level patcher: the room model. Pans the 32 speaker signals onto
// eight room directions (the "vpab" voices), adds early reflections (the "early" voices with
// their tapped delay lines) and a late reverberation ("late", two banks of eight delay lines),
// and returns the eight room channels. Until the room model's processing is attached its
// outputs are silent; the structure, delay lines and start-up events are in place.

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

// Tags of the start-up events of the room model's objects.
inline constexpr ClockIndex kStartupBang = -871642103;
inline constexpr ClockIndex kStartupMessage = 892732297;
inline constexpr ClockIndex kSecondStartupEvent = -1735137014;

// A "vpab" voice: pans one speaker signal onto the room directions.
class PRTSubpatcher_12437 : public ControlPatcher {
public:
    void initialize() override;
    using PatcherBase::initialize;
    void startup();

    std::int64_t voiceNumber = 0;
    NumberBox number_obj_170;
    NumberBox number_obj_169;
    NumberBox number_obj_59;
    NumberBox number_obj_60;
};

// The taps of an "early" voice: eight delay lines of at most 30 ms.
class PRTSubpatcher_12408 : public StartupNode {
public:
    static constexpr Index kNumLines = 8;
    static constexpr double kMaximumMs = 30;

    PRTSubpatcher_12408() : StartupNode({kSecondStartupEvent, kStartupBang}) {}

    void initialize() override;
    using PatcherBase::initialize;
    DataRefIndex getNumDataRefs() const override { return DataRefIndex(kNumLines); }
    DataRef* getDataRef(DataRefIndex index) override;

    // Sizes every line from the taps' current sample rate.
    void sizeLines();
    void allocateDataRefs();

    std::array<DelayLine, kNumLines> lines;
    list message_obj_19;
};

// An "early" voice: early reflections for one room direction.
class PRTSubpatcher_12438 : public ControlPatcher {
public:
    // Builds the voice and its children in place; allocates nothing.
    PRTSubpatcher_12438();

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;

    // The voice's own initial values (it draws no random numbers).
    void initializeObjects();
    // Stamps the voice and its children and schedules their start-up events.
    void startup();

    std::int64_t voiceNumber = 0;
    list message_obj_18;
    NumberBox numberobj_07;
    StartupNode coefcalc; // "p_obj-29" of the tap mix
    StartupNode scaler;   // "p_obj-27" of the tap settings
    PRTSubpatcher_12408 taps;
};

// One bank of eight delay lines of "late".
class LateDelayBank : public StartupNode {
public:
    static constexpr Index kNumLines = 8;

    LateDelayBank(int firstLineNumber, double maximumMs, std::initializer_list<ClockIndex> startupTags);

    void initialize() override;
    using PatcherBase::initialize;
    DataRefIndex getNumDataRefs() const override { return DataRefIndex(kNumLines); }
    DataRef* getDataRef(DataRefIndex index) override;

    void sizeLines();
    void allocateDataRefs();

    std::array<DelayLine, kNumLines> lines;

private:
    std::array<char[32], kNumLines> _names{};
    double _maximumMs;
};

// "p_obj-95" / "p_obj-27" of "late": maps the room settings onto the late levels.
class LateSettingsMap : public StartupNode {
public:
    LateSettingsMap() : StartupNode({kStartupBang}) {}
    NumberBox number_obj_29;
    NumberBox number_obj_31;
    list message_obj_146;
    list message_obj_6;
    list message_obj_139;
    list message_obj_127;
};

// "late": the eight-channel late reverberation.
class LateReverb : public ControlPatcher {
public:
    LateReverb();

    void initialize() override;
    using PatcherBase::initialize;
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Start-up events of the late objects, in their fixed order.
    void startup();

    LateDelayBank p_obj_59;
    LateDelayBank p_obj_32;
    StartupNode p_obj_60;
    StartupNode p_obj_4;           // late levels; its boxes follow
    NumberBox p_obj_4_number_obj_8;
    NumberBox p_obj_4_number_obj_10;
    StartupNode p_obj_4_p_obj_29;
    StartupNode p_obj_2;
    StartupNode p_obj_53;
    LateSettingsMap p_obj_95_p_obj_27;
    StartupNode p_obj_95_p_obj_35;
    StartupNode p_obj_95_p_obj_36;
    StartupNode p_obj_95_p_obj_29;
    StartupNode p_obj_95_p_obj_7;
    StartupNode p_obj_3;
    NumberBox p_obj_3_number_obj_5;

private:
    template <typename F>
    void forEachNode(F&& f);
};

class PRTSubpatcher_12555 : public PatcherBase {
public:
    static constexpr const char* kName = "CONTOUR";
    static constexpr Index kNumInputs = 48;
    static constexpr Index kNumOutputs = 24;
    static constexpr Index kNumPannerVoices = 32;
    static constexpr Index kNumEarlyVoices = 8;

    PRTSubpatcher_12555() = default;
    ~PRTSubpatcher_12555() override;

    // Initialises the tree and leaves the room model muted (the `muted` flag) until the
    // "Contour" switch sequence applies a value.
    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return kNumOutputs; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Writes all 24 outputs on every call.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    StartupNode mute32;
    std::array<PRTSubpatcher_12437, kNumPannerVoices> vpab;
    std::array<PRTSubpatcher_12438, kNumEarlyVoices> early;
    StartupNode p_obj_7;         // filter bank that feeds "late"
    StartupNode p_obj_7_p_obj_3{kStartupBang}; // its coefficient stage
    LateReverb late;
};

} // namespace PRT::patch
