#pragma once

// "tapmix" of an early voice: mixes the eight reflection taps into two signals with fixed
// weights and passes each through the directional filter, a tilt of two shelves (250 Hz and
// 1000 Hz) set by the "PARAM-early-dir" pair of the settings store.

#include "dsp/Biquad.h"
#include "room/TiltCoefficients.h"

#include <array>
#include <cstdint>

namespace PRT::patch {

class TapMix : public PatcherBase {
public:
    TapMix();
    ~TapMix() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 8; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;
    // The block in three steps, so that an owner of several mixes can run all their filters in one
    // pass: `mix` forms the two sums, `filterLanes` names the two filters with their input and
    // output (outputs 1 and 0, in that order), `finish` ends the block. process runs the three.
    void mix(const SampleValue* const* inputs, Index numInputs, Index frames);
    // `mix` of the eight taps that also adds tap k into sends[k] (into 0 where `startSends`), in
    // the same pass over the taps.
    void mixAndSend(const SampleValue* const* taps, SampleValue* const* sends, bool startSends, Index frames);
    // The eight taps as read from one delay memory (the settled taps of a voice, all on line 0's
    // memory): tap k at sample i of a run is (a + frac[k] (b - a)) gain[k], with a at position
    // start[k] + i (modulo mask + 1) of `samples` and b the sample after it.
    struct LineTaps {
        const double* samples = nullptr;
        std::uint64_t mask = 0;
        std::uint64_t start[8] = {};
        double frac[8] = {};
        double gain[8] = {};
    };
    // `mixAndSend` of such taps for samples from..from + count of a block begun with `beginMix`,
    // without writing the taps anywhere: the same values as reading them out first would give.
    void beginMix(Index frames) { beginProcess(frames); }
    void mixLineAndSend(const LineTaps& taps, SampleValue* const* sends, bool startSends, Index from, Index count);
    // The blocks of up to kMaxLineMixes mixes at once, each on line taps that hold for its whole
    // block (nothing the block writes is read in it): mix v forms the sums mixLineAndSend would
    // from taps[v], and send k is tap k of every mix summed from 0 in the order of the mixes.
    // `widest` false keeps to four samples at a time, as where AVX-512 is missing (the tests
    // compare the two). Where `twins` is given, twins[v] >= 0 names an earlier mix whose taps are
    // bit for bit those of mix v (the same samples at the same places, the same factors): mix v
    // then makes none and takes that mix's taps and sums; -1 for none.
    static constexpr std::size_t kMaxLineMixes = 8;
    static void mixLinesAndSend(TapMix* const* mixes, const LineTaps* taps, std::size_t count,
                                SampleValue* const* sends, Index frames, bool widest = true,
                                const int* twins = nullptr);
    // The two sums (0 and 1) of the last mix: filterLanes with these as outputs filters in place.
    SampleValue* const* sums() const { return _sums; }
    void filterLanes(SampleValue* const* outputs, Index numOutputs, Biquad** f, const double** in, double** out);
    void finish(Index frames);
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    ConstCharPointer resolveTag(MessageTag tag) const override { return p_obj_29.resolveTag(tag); }

    std::array<Biquad, 2> filters; // sum 0 and sum 1
    TiltCoefficients p_obj_29;      // coefcalc
    LevelMap p_obj_4;               // listrelay: the tilt list from "PARAM-early-dir"

private:
    SampleValue* _sums[2] = {nullptr, nullptr}; // one block each, the mixes before filtering
};

} // namespace PRT::patch
