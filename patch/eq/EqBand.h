#pragma once

// The output equaliser band in its two forms. A band takes one stereo pair from the band before
// it (or from its bank's or chain's input), optionally encodes it to mid/side, runs one biquad
// per channel (the two-filter form) or on channel 1 only (the single-filter form), decodes, and
// puts out per channel the untouched input, the processed signal or silence. The band computes
// nothing from settings while it processes: the lists sent to "EQ" set its selectors, filters
// and mid/side mute flags between blocks, through the routing and setters below.

#include "PRT_PatchSupport.h"
#include "dsp/Biquad.h"
#include "eq/BiquadDesign.h"
#include "eq/EqCascade.h"
#include "eq/MidSideMatrix.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace PRT::patch {

// One band filter: the settings the lists give it, the settings and coefficients of its last
// computation, and the biquad that runs with them.
struct EqFilter {
    static constexpr std::int64_t kOff = 15;

    // What the next computation uses.
    std::int64_t filterType = kOff;
    double filterFrequency = 1000; // Hz
    double filterGain = 1;         // linear
    double filterQuality = 1;      // Q, or the slope of a shelf
    // What the last computation used, and its result.
    std::int64_t cachedType = kOff;
    double cachedFrequency = 0; // Hz
    double cachedGain = 1;      // linear
    double cachedQuality = 1;
    BiquadCoefficients cached = BiquadCoefficients::identity();
    // Set once a computation has filled the cache; a new sample rate recomputes such a filter.
    bool computed = false;

    // The filter that runs. Its coefficients are all 0 until a list with a frequency arrives, so
    // it puts out silence until then (the band still passes its input: its output selectors
    // start at 1). A history that turns non-finite is cleared at the end of its block.
    Biquad biquad;

    BiquadCoefficients coefficients() const { return {biquad.a0, biquad.a1, biquad.a2, biquad.b1, biquad.b2}; }
    void install(const BiquadCoefficients& k)
    {
        biquad.a0 = k.a0;
        biquad.a1 = k.a1;
        biquad.a2 = k.a2;
        biquad.b1 = k.b1;
        biquad.b2 = k.b2;
        installedSinceLanes = true;
    }
    // Set by install(), cleared when the band writes its lane form: coefficients the band's lanes
    // do not have yet.
    bool installedSinceLanes = true;

    // Diagnostics: computations so far, and the band's sequence number of the latest.
    std::uint64_t computations = 0;
    std::uint64_t lastComputation = 0;

    // One filter's part of a list: type, frequency, gain in dB, quality, as far as present
    // (`count` values, at most the first four used). `rate` in Hz; `sequence` counts the band's
    // computations.
    void applySettings(const double* values, std::size_t count, double rate, std::uint64_t& sequence);
    // Recomputes the cached settings at a new sample rate (only a filter that a list has set).
    void recomputeAt(double rate, std::uint64_t& sequence);

private:
    void compute(double rate, std::uint64_t& sequence);
};

// What a routing stage keeps of the last list that carried values after the band key: the values
// after the key, as far as any stage reads them (mode part of two, filter part of eight).
struct EqSlice {
    static constexpr std::size_t kCapacity = 10;
    std::array<double, kCapacity> values{};
    std::size_t size = 0;
};

// What the two band forms share: the mid/side children, the six selectors, the band key, the
// routing of lists and the channel-mode setters.
class EqBandBase : public PatcherBase {
public:
    // Values of a list after the key that form the mode part: [output mode, channel mode].
    static constexpr std::size_t kModePart = 2;
    // Values of one filter's settings: type, frequency, gain in dB, quality.
    static constexpr std::size_t kFilterPart = 4;

    explicit EqBandBase(double key) : bandKey(key), rearRouteKey(key), frontRouteKey(key) {}
    ~EqBandBase() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }

    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime time) override { updateTime(time); }
    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}

    // The band's part of the receive "EQ": its rear routing stage, then its front routing stage.
    // A list whose first value is not the band key changes nothing; the caller has given the
    // band the event's time.
    void receiveEqBandList(const list& values);
    // Channel-mode setters: the rear one drives "p_obj-32" and the decoder "MS", the front one
    // "p_obj-31" and the encoder "ST". A matrix runs only while its channel mode is exactly 2.
    void setRearChannelMode(double channelMode);
    void setFrontChannelMode(double channelMode);
    // The filter part of a list (the values after the output and channel modes).
    virtual void setFilterSettings(const double* values, std::size_t count) = 0;

    // The band as one of a series run in lanes (runEqLanes): its lane form for the coming block,
    // its plan from its selectors, mutes and filters; after the block, fromLanes leaves its
    // filters' state and its own and its children's block count as process() would. Blocks of at
    // least one sample.
    EqLaneBand& toLanes();
    void fromLanes(Index frames);
    // Times the band wrote its lane form in full (else it ran on with the one of its last block).
    std::uint64_t lanesWritten = 0;

    const double bandKey;
    const double rearRouteKey;
    const double frontRouteKey;
    EqSlice rearSliceList;
    EqSlice frontSliceList;

    // Selectors, read once per block: 1 <= v < 2 picks the first source, 2 <= v < 3 the second,
    // anything else (NaN included) silence.
    double outputSelector1 = 1; // band input 1, or processed channel 1
    double outputSelector2 = 1; // band input 2, or processed channel 2
    double resultSelector1 = 1; // filter 1 output, or decoder output 1
    double resultSelector2 = 1; // channel-2 path (filter 2 output, or the unfiltered source), or decoder output 2
    double sourceSelector1 = 1; // band input 1, or mid
    double sourceSelector2 = 1; // band input 2, or side

    // Counts every coefficient computation of the band's filters (their order shows in
    // EqFilter::lastComputation).
    std::uint64_t computeSequence = 0;

    // Children, in the order of every walk: decoder, its mute control, encoder, its mute control.
    MidSideMatrix MS;
    MidSideMuteControl p_obj_32;
    MidSideMatrix ST;
    MidSideMuteControl p_obj_31;

protected:
    // Preparation shared by both forms: buffers, children, and the history of `filters`, cleared
    // on a new rate or size, on `force` and at the first preparation; at a new rate the filters
    // that a list has set are computed again.
    void prepareBand(double rate, Index maxFrames, bool force, EqFilter* const* filters, std::size_t count);
    // Selector rule.
    static const SampleValue* pick(double selector, const SampleValue* first, const SampleValue* second,
                                   const SampleValue* zeros)
    {
        if (selector >= 1 && selector < 2)
            return first;
        if (selector >= 2 && selector < 3)
            return second;
        return zeros;
    }
    // Copies a picked source into an output (nothing when they are the same buffer).
    static void deliver(const SampleValue* source, SampleValue* out, Index frames);
    virtual void resetFilters() = 0;
    // The filters' part of toLanes and fromLanes; filtersToLanes writes every coefficient, state
    // and `filtered` member (toLanes clears nothing). filtersFromLanes writes the lanes' state to
    // the filters, and clears it in both where it is not finite.
    virtual void filtersToLanes(EqLaneBand& lanes) const = 0;
    virtual void filtersFromLanes(EqLaneBand& lanes) = 0;
    // Whether a filter's coefficients changed since the lane form was written (and forgets it).
    virtual bool filtersInstalled() = 0;
    // The lane form goes stale: whatever changes the filters' state or coefficients outside a run
    // in lanes (process(), a preparation, a reset, a list) says so here. Cleared by toLanes when
    // it writes the form again. The selectors and mutes are compared instead (they are public and
    // set from outside), as are the coefficients through EqFilter::installedSinceLanes.
    void lanesStale() { _lanesStale = true; }
    // One block of either form: the encoder, the source selectors, then `filterStage(source1,
    // source2, frames)`, the form's filters, which write channel 1's result to A and return
    // channel 2's path; then the decoder and the output selectors.
    template <typename FilterStage>
    void runBand(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames, FilterStage filterStage);

    // Work signals, maxBlock doubles each: A and B hold mid and side, then the filter outputs;
    // C and D the decoder outputs.
    SampleValue* A = nullptr;
    SampleValue* B = nullptr;
    SampleValue* C = nullptr;
    SampleValue* D = nullptr;

private:
    // The band's lane form: between blocks in lanes, its filters' coefficients and state (the
    // state written back to the filters after every block, so both agree) and the masks of the
    // selectors and mutes it was written with (bits). Written in full only when stale.
    EqLaneBand _lanes{};
    bool _lanesStale = true;
    struct Plan {
        double selectors[6] = {};
        std::int64_t encoderMuted = 0, decoderMuted = 0;
    };
    Plan _plan{};
    void writeLanes(const Plan& plan);

    template <typename Visit>
    void forEachChild(Visit visit);
    bool takeList(const list& values, double key, EqSlice& slice);
};

// The two-filter band: filter 1 on channel 1 (or mid), filter 2 on channel 2 (or side).
class EqBand final : public EqBandBase {
public:
    using EqBandBase::EqBandBase;

    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // Applies the second filter's part (values 5 to 8) first, then the first filter's (1 to 4).
    void setFilterSettings(const double* values, std::size_t count) override;

    EqFilter filter1;
    EqFilter filter2;

protected:
    void resetFilters() override;
    void filtersToLanes(EqLaneBand& lanes) const override;
    void filtersFromLanes(EqLaneBand& lanes) override;
    bool filtersInstalled() override;
};

// The single-filter band: one filter on channel 1 (or mid); channel 2 (or side) passes
// unfiltered. Of each list it uses the first filter's settings only.
class EqBandSingle final : public EqBandBase {
public:
    using EqBandBase::EqBandBase;

    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    void setFilterSettings(const double* values, std::size_t count) override;

    EqFilter filter1;

protected:
    void resetFilters() override;
    void filtersToLanes(EqLaneBand& lanes) const override;
    void filtersFromLanes(EqLaneBand& lanes) override;
    bool filtersInstalled() override;
};

// Bands in series, the first reading (in1, in2) and the last writing (out1, out2), in one pass
// (runEqLanes): the results of running each band's process() on the previous band's output.
// Outputs may be the inputs. At most kMaxEqLaneBands bands. With (add1, add2), the outputs are
// the last band's output + the added pair (which the outputs may be).
void runEqSeries(EqBandBase* const* bands, std::size_t count, const SampleValue* in1, const SampleValue* in2,
                 SampleValue* out1, SampleValue* out2, Index frames, const SampleValue* add1 = nullptr,
                 const SampleValue* add2 = nullptr);

// The routing of one band container (a bank or the "EXT" chain): offers a list to each band in
// turn, the container and then the band first taking `time`, the output stage's patcher time.
void offerEqBandList(PatcherBase& container, MillisecondTime time, const list& values,
                     std::initializer_list<EqBandBase*> bands);

} // namespace PRT::patch
