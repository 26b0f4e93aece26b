#pragma once

// The six-band output equaliser banks "MUSIC" and "MOVIE". The output stage feeds both the same
// crossfed pair and runs the one that "Mode" leaves unmuted; a bank runs its six bands in series,
// "EQ[5]" first and "EQ" last, so the signal meets the band keys in ascending order. The bank
// itself adds no arithmetic: its output is the output of its last band.

#include "eq/EqBand.h"

#include <array>

namespace PRT::patch {

class EqBank : public PatcherBase {
public:
    static constexpr std::size_t kNumBands = 6;

    ~EqBank() override;

    void initialize() override;
    using PatcherBase::initialize;
    Index getNumInputChannels() const override { return 2; }
    Index getNumOutputChannels() const override { return 2; }
    void prepareToProcess(double rate, Index maxFrames, bool force) override;
    void process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs, Index numOutputs,
                 Index frames) override;

    // One block as process() runs it, its outputs + (add1, add2) (which the outputs may be).
    void processAdding(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                       const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index frames);

    void setParameterValue(ParameterIndex, ParameterValue, MillisecondTime time) override { updateTime(time); }
    void getPreset(PatcherStateInterface& preset) override;
    void setPreset(MillisecondTime time, PatcherStateInterface& preset) override;
    void processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value) override;
    void processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values) override;
    void processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time) override;
    void processDataViewUpdate(DataRefIndex index, MillisecondTime time) override;
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override {}

    // The bank's routing of the receive "EQ": offers the list to its bands "EQ" to "EQ[5]";
    // `time` is the output stage's patcher time. Muted or not, the bands take their lists.
    void receiveEqBandList(MillisecondTime time, const list& values);

    // The bands in declaration order, "EQ" to "EQ[5]" (each one's preset key is its name).
    EqBandBase& band(std::size_t index) const { return *_bands[index]; }
    static const char* bandName(std::size_t index);

protected:
    EqBank() = default;
    // The bands over one block (between the block's begin and end), `add1` null adding nothing.
    void runSeries(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1, const SampleValue* add2,
                   SampleValue* out1, SampleValue* out2, Index frames);
    // Set by the derived bank's constructor once its bands exist.
    std::array<EqBandBase*, kNumBands> _bands{};
};

// A bank whose "EQ[2]" has the form `ThirdBand`; "EQ" and "EQ[1]" have two filters, "EQ[3]" to
// "EQ[5]" one.
template <typename ThirdBand>
class EqBankOf : public EqBank {
public:
    // Band keys in declaration order, "EQ" first.
    explicit EqBankOf(const std::array<double, kNumBands>& keys)
        : eq(keys[0]), eq1(keys[1]), eq2(keys[2]), eq3(keys[3]), eq4(keys[4]), eq5(keys[5])
    {
        _bands = {&eq, &eq1, &eq2, &eq3, &eq4, &eq5};
    }

    EqBand eq;
    EqBand eq1;
    ThirdBand eq2;
    EqBandSingle eq3;
    EqBandSingle eq4;
    EqBandSingle eq5;
};

// "MUSIC": three single-filter bands, then three two-filter bands, keys 111 to 116 in signal order.
class MusicEqBank final : public EqBankOf<EqBand> {
public:
    MusicEqBank() : EqBankOf({116, 115, 114, 113, 112, 111}) {}
};

// "MOVIE": four single-filter bands, then two two-filter bands, keys 211 to 216 in signal order.
class MovieEqBank final : public EqBankOf<EqBandSingle> {
public:
    MovieEqBank() : EqBankOf({216, 215, 214, 213, 212, 211}) {}
};

using PRTSubpatcher_12521 = MusicEqBank;
using PRTSubpatcher_12524 = MovieEqBank;

// Keys of the "EXT" chain's three two-filter bands "EQ", "EQ[1]", "EQ[2]" (signal order: 21, 22, 23).
inline constexpr std::array<double, 3> kExtBandKeys = {23, 22, 21};

} // namespace PRT::patch
