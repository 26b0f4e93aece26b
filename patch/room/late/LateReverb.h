#pragma once

// "late": the eight-channel late reverberation of the room model. Until its network is attached
// it returns silence; its delay banks, data references and start-up events are in place.

#include "PRT_PatchSupport.h"

#include <array>

namespace PRT::patch {

inline constexpr ClockIndex kLateStartupBang = -871642103;
inline constexpr ClockIndex kLateStartupMessage = 892732297;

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
    LateSettingsMap() : StartupNode({kLateStartupBang}) {}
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
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 8; }
    Index getNumSignalInParameters() const override { return 8; }
    Index getNumSignalOutParameters() const override { return 8; }
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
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

} // namespace PRT::patch
