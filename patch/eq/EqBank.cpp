/*
 * Runs six equaliser bands in series over a stereo pair and passes preparation, presets, messages
 * and settings lists on to them. Both process() and processAdding() go through runSeries(), so
 * they differ only in the pair added at the end. The band pointers point to members of the derived
 * bank, whose constructor must fill them before any call here that walks the bands.
 */
#include "eq/EqBank.h"

#include "PRT_PatcherState.h"

namespace PRT::patch {

namespace {
// Indexed like _bands: getPreset() and setPreset() pair name and band by position, so reordering
// or renaming would send stored settings to the wrong band or to none.
constexpr const char* kBandNames[EqBank::kNumBands] = {"EQ", "EQ[1]", "EQ[2]", "EQ[3]", "EQ[4]", "EQ[5]"};
}

const char* EqBank::bandName(std::size_t index) { return index < kNumBands ? kBandNames[index] : nullptr; }

// The derived bank's band members are already destroyed when this runs, so _bands must not be
// followed here.
EqBank::~EqBank() = default;

void EqBank::initialize()
{
    resetTimes();
    for (EqBandBase* band : _bands)
        initializeChild(*band, 0); // no band has parameters
    PatcherBase::initialize();
}

void EqBank::prepareToProcess(double rate, Index maxFrames, bool force)
{
    const bool changed = !(rate == sampleRate) || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force);
    // A repeated preparation with the same rate and size leaves blockSize as it is.
    if (changed)
        blockSize = maxFrames;
    for (EqBandBase* band : _bands)
        band->prepareToProcess(rate, maxFrames, force);
}

void EqBank::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                     Index numOutputs, Index frames)
{
    beginProcess(frames);
    const auto [in1, in2, out1, out2] = stereoPorts(inputs, numInputs, outputs, numOutputs);

    // The null pair makes the series write the last band's output with nothing added.
    runSeries(in1, in2, nullptr, nullptr, out1, out2, frames);
    endProcess();
}

void EqBank::processAdding(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                           const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index frames)
{
    beginProcess(frames);
    runSeries(in1, in2, add1, add2, out1, out2, frames);
    endProcess();
}

void EqBank::runSeries(const SampleValue* in1, const SampleValue* in2, const SampleValue* add1,
                       const SampleValue* add2, SampleValue* out1, SampleValue* out2, Index frames)
{
    // The six bands in one pass, "EQ[5]" first: the results of running them one after the other.
    EqBandBase* const series[kNumBands] = {_bands[5], _bands[4], _bands[3], _bands[2], _bands[1], _bands[0]};
    runEqSeries(series, kNumBands, in1, in2, out1, out2, frames, add1, add2);
}

void EqBank::getPreset(PatcherStateInterface& preset)
{
    // Without an engine the bank keeps its current time.
    updateTime(getEngine() ? getEngine()->getCurrentTime() : patcherTime);
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (std::size_t b = 0; b < kNumBands; ++b)
        _bands[b]->getPreset(children.getSubState(kBandNames[b]));
}

void EqBank::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    PatcherStateInterface& children = preset.getSubState("__sps");
    for (std::size_t b = 0; b < kNumBands; ++b)
        _bands[b]->setPreset(time, children.getSubState(kBandNames[b]));
}

void EqBank::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    // Messages visit the bands in declaration order, "EQ" first, the reverse of the signal order
    // in runSeries().
    for (EqBandBase* band : _bands)
        band->processNumMessage(tag, objectId, time, value);
}

void EqBank::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    for (EqBandBase* band : _bands)
        band->processListMessage(tag, objectId, time, values);
}

void EqBank::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    for (EqBandBase* band : _bands)
        band->processBangMessage(tag, objectId, time);
}

void EqBank::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    for (EqBandBase* band : _bands)
        band->processDataViewUpdate(index, time);
}

void EqBank::receiveEqBandList(MillisecondTime time, const list& values)
{
    // The key decides which band reacts: in "MUSIC" a list starting with 113 changes only
    // _bands[3], "EQ[3]", while "MOVIE", with keys 211 to 216, ignores it.
    offerEqBandList(*this, time, values, {_bands[0], _bands[1], _bands[2], _bands[3], _bands[4], _bands[5]});
}

} // namespace PRT::patch
