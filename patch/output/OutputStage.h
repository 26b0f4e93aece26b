#pragma once

// "POST": the output stage. Takes the renderer's two ear pairs, adds the second (the room
// channels) with its crossfeed into the first, filters the sum with the equaliser bank that
// "Mode" leaves unmuted, adds the "EXT" chain, applies output trim and "Volume" and limits the
// result; its third output is the 0/1 limiter-activity signal.

#include "PRT_PatchSupport.h"
#include "eq/EqBank.h"
#include "output/Crossfeed.h"
#include "output/ExtChain.h"
#include "output/LimiterLed.h"
#include "output/LookaheadLimiter.h"

#include <array>
#include <cstdint>

namespace PRT::patch {

// "=>" and "<=": children without signals or effect that keep their place in the child order.
class EmptyRelay final : public PatcherBase {
public:
    void initialize() override
    {
        resetTimes();
        PatcherBase::initialize();
    }
    using PatcherBase::initialize;
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index frames) override
    {
        beginProcess(frames);
        endProcess();
    }
};

class OutputStage : public PatcherBase {
public:
    static constexpr const char* kName = "POST";
    static constexpr Index kNumInputs = 4;
    static constexpr Index kNumOutputs = 3;
    static constexpr Index kNumChildren = 8;

    ~OutputStage() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return kNumInputs; }
    Index getNumOutputChannels() const override { return kNumOutputs; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    // Inputs: first pair left, right, second pair left, right. Outputs: left, right, activity.
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    ConstCharPointer resolveTag(MessageTag tag) const override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processTempoEvent(MillisecondTime time, double tempo) override;
    void processTransportEvent(MillisecondTime time, TransportState state) override;
    void processBeatTimeEvent(MillisecondTime time, double beatTime) override;
    void processTimeSignatureEvent(MillisecondTime time, std::int64_t numerator, std::int64_t denominator) override;
    void processBBUEvent(MillisecondTime time, double bars, double beats, double units) override;

    // --- what the patch control and the store hand the stage (the caller stamps its time) ---

    // "Volume": the linear gain of both channels.
    void setVolumeGains(double gain) { volumeGains = {gain, gain}; }
    // "Mode" applied: 1 mutes a bank (not run, zero outputs), 0 lets it sound. A value other than
    // 0 and 1 mutes both, which silences the stage; that is reported once.
    void setBankMutes(std::uint64_t musicMuted, std::uint64_t movieMuted);
    // Receive "PARAM-limiters": the limiter's crossfade and the indicator's gates (1 limits).
    void setLimiterSwitch(double value);
    // Receive "EQ": a band list, key first, offered to "MUSIC", the "EXT" bands and "MOVIE".
    void p_161_target_EQ_list_set(const list& bandList);
    // Settings slot outlets: output trim ("m[5]"), limiter ("m[4]"), "EXT" ("m[3]"), crossfeed ("t[1]").
    void eventoutlet_82_in1_list_set(const list& trim);
    void eventoutlet_83_in1_list_set(const list& limiterSettings);
    void eventoutlet_87_in1_list_set(const list& extSettings);
    void eventoutlet_81_in1_list_set(const list& crossfeedSettings);

    // The children in their fixed order.
    EmptyRelay relayIn;     // "=>"
    MusicEqBank music;      // "MUSIC"
    ExtChain ext;           // "EXT"
    LookaheadLimiter lim2;  // "LIM-2"
    MovieEqBank movie;      // "MOVIE"
    LimiterLed led;         // "led"
    Crossfeed p_obj_9;      // "p_obj-9"
    EmptyRelay relayOut;    // "<="

    // Linear gains of the left and right channel; the trim multiplies first.
    std::array<double, 2> trimGains{1.0, 1.0};
    std::array<double, 2> volumeGains{1.0, 1.0};

    static const char* childName(Index index);
    PatcherBase& child(Index index);

private:
    // maxBlock doubles each; later signals of a block reuse the buffers of earlier ones.
    std::array<SampleValue*, 6> work{};
};

} // namespace PRT::patch
