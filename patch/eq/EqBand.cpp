/*
 * Runs one stereo equaliser band and its control lists. The signal goes from the inputs through
 * the ST matrix, the source selectors, the filters and the MS matrix to the result and output
 * selectors; a muted matrix is skipped. There are two ways to run a block: runBand works through
 * the signals A to D, while runEqSeries takes several bands at once in lane form, with toLanes
 * before runEqLanes and fromLanes after it. The filter state returns to the biquads after each
 * lane block, and lanesStale marks the lanes outdated when that state may have moved without them.
 * EqBand filters both channels, EqBandSingle the first.
 */
#include "eq/EqBand.h"

#include "eq/BiquadDesign.h"

#include "PRT_PatcherState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace PRT::patch {

// ---------------------------------------------------------------------------------------------
// Filter settings

void EqFilter::applySettings(const double* values, std::size_t count, double rate, std::uint64_t& sequence)
{
    // The values are type, frequency, gain in decibels and quality, and a shorter list leaves the
    // later ones as they were.
    if (count == 0)
        return;
    if (count >= 4)
        filterQuality = values[3];
    // Decibels to a linear factor: 20 gives 10, 0 gives 1 and -20 gives 0.1.
    if (count >= 3)
        filterGain = std::pow(10.0, 0.05 * values[2]);
    if (count >= 2)
        filterFrequency = values[1];
    // The type is limited while still a double: a NaN keeps the type, and no value outside the
    // integers' range is ever converted.
    const double type = values[0];
    // A type of 4.9 becomes 4, -3 becomes 0, and anything above kOff, infinity included, becomes
    // kOff.
    if (!std::isnan(type))
        filterType = std::int64_t(std::clamp(std::trunc(type), 0.0, double(kOff)));
    if (count < 2)
        return; // a type alone waits for the next part that carries a frequency

    // The cached values are those of the last accepted set, not of the last request. A refused
    // request therefore still differs from them and is computed again when it is repeated, and a
    // NaN never compares equal.
    const bool unchanged = filterFrequency == cachedFrequency && filterGain == cachedGain &&
                           filterQuality == cachedQuality && filterType == cachedType;
    if (!unchanged) {
        const auto set = computeBiquadCoefficients(filterType, filterFrequency, filterGain, filterQuality, rate);
        ++computations;
        // The sequence is shared by the band's filters, so the stamps tell in which order they
        // were computed; refused sets are counted and stamped too.
        lastComputation = ++sequence;
        // A set that is not finite or not strictly stable is refused: the filter goes on as it was.
        if (!set || !set->isStable())
            return;
        cachedType = filterType;
        cachedFrequency = filterFrequency;
        cachedGain = filterGain;
        cachedQuality = filterQuality;
        cached = *set;
        computed = true;
    }
    // Reached for unchanged settings as well, which install the cached set again without a
    // computation.
    install(cached);
}

void EqFilter::recomputeAt(double rate, std::uint64_t& sequence)
{
    // Without an accepted set there is nothing to design again.
    if (!computed)
        return;
    // Works from the cached settings, so a request that was refused at the old rate is not tried
    // at the new one. If the new set is refused, the coefficients of the old rate stay in use.
    const auto set = computeBiquadCoefficients(cachedType, cachedFrequency, cachedGain, cachedQuality, rate);
    ++computations;
    lastComputation = ++sequence;
    if (!set || !set->isStable())
        return;
    cached = *set;
    install(cached);
}

// ---------------------------------------------------------------------------------------------
// What both forms share

namespace {
// These are the keys of the children's states inside a preset, in the order forEachChild visits
// them; with a changed key, setPreset would no longer look where older presets hold that child's
// state.
constexpr const char* kChildNames[4] = {"MS", "p_obj-32", "ST", "p_obj-31"};
}

EqBandBase::~EqBandBase()
{
    freeSignal(A);
    freeSignal(B);
    freeSignal(C);
    freeSignal(D);
}

template <typename Visit>
void EqBandBase::forEachChild(Visit visit)
{
    visit(kChildNames[0], static_cast<PatcherBase&>(MS));
    visit(kChildNames[1], static_cast<PatcherBase&>(p_obj_32));
    visit(kChildNames[2], static_cast<PatcherBase&>(ST));
    visit(kChildNames[3], static_cast<PatcherBase&>(p_obj_31));
}

void EqBandBase::initialize()
{
    resetTimes();
    // A selector of 1 takes the first source, so a fresh band passes its inputs straight to its
    // outputs until a list says otherwise.
    outputSelector1 = outputSelector2 = 1;
    resultSelector1 = resultSelector2 = 1;
    sourceSelector1 = sourceSelector2 = 1;
    rearSliceList = {};
    frontSliceList = {};
    computeSequence = 0;
    resetFilters();
    lanesStale();
    // No child has parameters, so every child's offset is 0.
    forEachChild([this](const char*, PatcherBase& child) { initializeChild(child, 0); });
    PatcherBase::initialize();
}

void EqBandBase::prepareBand(double rate, Index maxFrames, bool force, EqFilter* const* filters, std::size_t count)
{
    // Both comparisons have to come before prepareBase, which is handed the new rate and block
    // size. Written as a negated equality, a NaN rate counts as a change.
    const bool rateChanged = !(rate == sampleRate);
    const bool changed = rateChanged || maxFrames != maxBlockSize;
    prepareBase(rate, maxFrames, force, A, B, C, D);
    if (changed)
        blockSize = maxFrames;
    lanesStale();
    // Past samples are meaningless after a change of rate, so the state is cleared before the
    // filters are designed again below. A repeated call with the same values leaves a filter that
    // is set up ringing on undisturbed.
    for (std::size_t f = 0; f < count; ++f)
        if (changed || force || !filters[f]->biquad.isSetUp)
            filters[f]->biquad.clearState();
    // Lists are sent only when "Mode" is applied, so no list would bring the new rate: the
    // filters are designed again here from what they were last computed with.
    if (rateChanged)
        for (std::size_t f = 0; f < count; ++f)
            filters[f]->recomputeAt(rate, computeSequence);
    forEachChild([&](const char*, PatcherBase& child) { child.prepareToProcess(rate, maxFrames, force); });
}

void EqBandBase::deliver(const SampleValue* source, SampleValue* out, Index frames)
{
    if (source != out && frames > 0)
        std::memcpy(out, source, frames * sizeof(SampleValue));
}

void EqBandBase::getPreset(PatcherStateInterface& preset)
{
    // Without an engine the band's own last time is kept.
    updateTime(getEngine() ? getEngine()->getCurrentTime() : patcherTime);
    // Just the children's states are written; the selectors and filter settings of the band are
    // not part of the preset.
    PatcherStateInterface& children = preset.getSubState("__sps");
    forEachChild([&](const char* name, PatcherBase& child) { child.getPreset(children.getSubState(name)); });
}

void EqBandBase::setPreset(MillisecondTime time, PatcherStateInterface& preset)
{
    PatcherStateInterface& children = preset.getSubState("__sps");
    forEachChild([&](const char* name, PatcherBase& child) { child.setPreset(time, children.getSubState(name)); });
}

void EqBandBase::processNumMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, ParameterValue value)
{
    updateTime(time);
    forEachChild([&](const char*, PatcherBase& child) { child.processNumMessage(tag, objectId, time, value); });
}

void EqBandBase::processListMessage(MessageTag tag, MessageTag objectId, MillisecondTime time, const list& values)
{
    updateTime(time);
    forEachChild([&](const char*, PatcherBase& child) { child.processListMessage(tag, objectId, time, values); });
}

void EqBandBase::processBangMessage(MessageTag tag, MessageTag objectId, MillisecondTime time)
{
    updateTime(time);
    forEachChild([&](const char*, PatcherBase& child) { child.processBangMessage(tag, objectId, time); });
}

void EqBandBase::processDataViewUpdate(DataRefIndex index, MillisecondTime time)
{
    forEachChild([&](const char*, PatcherBase& child) { child.processDataViewUpdate(index, time); });
}

// ---------------------------------------------------------------------------------------------
// Routing

bool EqBandBase::takeList(const list& values, double key, EqSlice& slice)
{
    // An empty list matches nothing, and a NaN as first value never equals a key.
    const std::uint64_t n = values.size();
    if (n == 0 || !(values[0] == key))
        return false;
    // The key alone repeats the last list that carried values.
    if (n > 1) {
        // Values beyond kCapacity are dropped. Older values past the new size stay in the array,
        // so readers must go by size.
        slice.size = std::size_t(std::min<std::uint64_t>(n - 1, EqSlice::kCapacity));
        for (std::size_t i = 0; i < slice.size; ++i)
            slice.values[i] = values[i + 1];
    }
    // True also for the key alone, so the caller applies the stored slice again; if no values ever
    // came, its size is 0 and nothing is set.
    return true;
}

void EqBandBase::receiveEqBandList(const list& values)
{
    // Rear stage: result and output selectors, and the decoder's mute.
    if (takeList(values, rearRouteKey, rearSliceList)) {
        const EqSlice& s = rearSliceList;
        if (s.size >= kModePart) {
            const double channelMode = s.values[1];
            resultSelector2 = channelMode;
            setRearChannelMode(channelMode);
            resultSelector1 = channelMode;
        }
        if (s.size >= 1) {
            outputSelector2 = s.values[0];
            outputSelector1 = s.values[0];
        }
    }
    updateTime(patcherTime);
    // Front stage: the filters, the source selectors, and the encoder's mute.
    if (takeList(values, frontRouteKey, frontSliceList)) {
        const EqSlice& s = frontSliceList;
        // The first kModePart values are the output selector and the channel mode; what follows
        // belongs to the filters. A list no longer than that gives 0, and the filters then ignore
        // the call.
        const std::size_t filterCount = s.size > kModePart ? s.size - kModePart : 0;
        setFilterSettings(s.values.data() + kModePart, filterCount);
        if (s.size >= kModePart) {
            // The front stage reads the mode but not values[0], which the rear stage uses as
            // output selector.
            const double channelMode = s.values[1];
            sourceSelector2 = channelMode;
            setFrontChannelMode(channelMode);
            sourceSelector1 = channelMode;
        }
    }
}

void EqBandBase::setRearChannelMode(double channelMode)
{
    // The child turns the channel mode into a mute value, any nonzero result muting the decoder;
    // the band's clock then follows the child's.
    const double muteValue = p_obj_32.receiveChannelMode(channelMode, patcherTime);
    updateTime(p_obj_32.patcherTime);
    MS.muted = muteValue != 0 ? 1 : 0;
}

void EqBandBase::setFrontChannelMode(double channelMode)
{
    const double muteValue = p_obj_31.receiveChannelMode(channelMode, patcherTime);
    updateTime(p_obj_31.patcherTime);
    // The encoder's counterpart: here the mute value of p_obj_31 decides whether ST runs.
    ST.muted = muteValue != 0 ? 1 : 0;
}

void offerEqBandList(PatcherBase& container, MillisecondTime time, const list& values,
                     std::initializer_list<EqBandBase*> bands)
{
    // Every band sees the whole list and picks it up by its own keys, so one list can reach
    // several bands. The container's time is brought up first because the bands take theirs from
    // it.
    for (EqBandBase* band : bands) {
        container.updateTime(time);
        band->updateTime(container.patcherTime);
        band->receiveEqBandList(values);
    }
}

template <typename FilterStage>
void EqBandBase::runBand(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                         Index numOutputs, Index frames, FilterStage filterStage)
{
    beginProcess(frames);
    const auto [in1, in2, out1, out2] = stereoPorts(inputs, numInputs, outputs, numOutputs);
    lanesStale(); // the filters run on outside the lane form

    // p_obj_32 runs before the audio and p_obj_31 after it, and fromLanes keeps the same order.
    p_obj_32.process(nullptr, 0, nullptr, 0, frames);

    // A muted matrix leaves silence where its outputs would be.
    const SampleValue* mid = zeroBuffer;
    const SampleValue* side = zeroBuffer;
    if (!ST.muted) {
        const SampleValue* stIn[2] = {in1, in2};
        SampleValue* stOut[2] = {A, B};
        ST.process(stIn, 2, stOut, 2, frames);
        mid = A;
        side = B;
    }
    // The sources may already be A and B, so the filter stage has to be able to work in place.
    const SampleValue* source1 = pick(sourceSelector1, in1, mid, zeroBuffer);
    const SampleValue* source2 = pick(sourceSelector2, in2, side, zeroBuffer);
    // Channel 1 is always left in A, while channel 2 is wherever the stage says: B for two
    // filters, the untouched source for one. The filters run even when the output selectors pass
    // the inputs, so their state stays current.
    const SampleValue* channel2 = filterStage(source1, source2, frames);

    const SampleValue* decoded1 = zeroBuffer;
    const SampleValue* decoded2 = zeroBuffer;
    if (!MS.muted) {
        const SampleValue* msIn[2] = {A, channel2};
        SampleValue* msOut[2] = {C, D};
        MS.process(msIn, 2, msOut, 2, frames);
        decoded1 = C;
        decoded2 = D;
    }
    if (frames > 0) {
        // Two choices in a row: output selector 1 sends the input, 2 sends the result, and the
        // result is the filtered signal for result selector 1 or the decoded one for 2. Any other
        // value gives silence.
        deliver(pick(outputSelector1, in1, pick(resultSelector1, A, decoded1, zeroBuffer), zeroBuffer), out1, frames);
        deliver(pick(outputSelector2, in2, pick(resultSelector2, channel2, decoded2, zeroBuffer), zeroBuffer), out2,
                frames);
    }

    p_obj_31.process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

// ---------------------------------------------------------------------------------------------
// Lanes

namespace {

using v2i = EqLaneBand::v2i;

// The selector rule as lane masks: which of the two sources a lane's selector picks.
void selectorMasks(double selector, std::int64_t& first, std::int64_t& second)
{
    // A mask of -1 has all bits set. A selector of 2.5 picks the second source; 0, 3 or NaN sets
    // neither mask, which means silence.
    first = selector >= 1 && selector < 2 ? -1 : 0;
    second = selector >= 2 && selector < 3 ? -1 : 0;
}

// Filter `first` in lane 0, `second` in lane 1 (null: the lane's coefficients and state zero,
// the lane unfiltered): every filter member of `lanes` written.
void biquadsToLanes(const Biquad& first, const Biquad* second, EqLaneBand& lanes)
{
    using v2d = EqLaneBand::v2d;
    using v2i = EqLaneBand::v2i;
    const Biquad none;
    const Biquad& s = second ? *second : none;
    lanes.c0 = v2d{first.a0, s.a0}, lanes.c1 = v2d{first.a1, s.a1}, lanes.c2 = v2d{first.a2, s.a2};
    lanes.d1 = v2d{first.b1, s.b1}, lanes.d2 = v2d{first.b2, s.b2};
    lanes.x1 = v2d{first.x1, s.x1}, lanes.x2 = v2d{first.x2, s.x2};
    lanes.y1 = v2d{first.y1, s.y1}, lanes.y2 = v2d{first.y2, s.y2};
    lanes.filtered = v2i{-1, second ? -1 : 0};
}

// As Biquad::process leaves a filter at the end of its block; a cleared state is cleared in the
// lane too, which the next block starts from.
void biquadFromLane(Biquad& f, EqLaneBand& lanes, int lane)
{
    const double x1 = lanes.x1[lane], x2 = lanes.x2[lane], y1 = lanes.y1[lane], y2 = lanes.y2[lane];
    // The sum is a single test for four values: an infinity or NaN in any of them makes it
    // non-finite, also where two opposite infinities meet. The coefficients are left alone.
    if (std::isfinite(x1 + x2 + y1 + y2)) {
        f.x1 = x1, f.x2 = x2, f.y1 = y1, f.y2 = y2;
    } else {
        f.x1 = f.x2 = f.y1 = f.y2 = 0;
        lanes.x1[lane] = lanes.x2[lane] = lanes.y1[lane] = lanes.y2[lane] = 0;
    }
}

} // namespace

EqLaneBand& EqBandBase::toLanes()
{
    Plan plan;
    plan.selectors[0] = sourceSelector1, plan.selectors[1] = sourceSelector2;
    plan.selectors[2] = outputSelector1, plan.selectors[3] = outputSelector2;
    plan.selectors[4] = resultSelector1, plan.selectors[5] = resultSelector2;
    plan.encoderMuted = ST.muted, plan.decoderMuted = MS.muted;
    // Called ahead of the condition and not inside it, because it also clears the flags.
    // Short-circuited by a stale lane form, it would leave them set and force one more rewrite in
    // the next block.
    const bool installed = filtersInstalled();
    // Comparing bytes lets a NaN selector equal itself, where == would rewrite the lanes in every
    // block.
    if (_lanesStale || installed || std::memcmp(&plan, &_plan, sizeof plan) != 0)
        writeLanes(plan);
    return _lanes;
}

void EqBandBase::writeLanes(const Plan& plan)
{
    // Every member written here or by filtersToLanes.
    EqLaneBand& lanes = _lanes;
    lanes.encode = plan.encoderMuted == 0;
    lanes.decode = plan.decoderMuted == 0;
    const double* sources = plan.selectors;
    // The offsets follow the order in which toLanes fills the plan: sources at 0, outputs at 2,
    // results at 4.
    const double* outputs = plan.selectors + 2;
    const double* results = plan.selectors + 4;
    std::int64_t sourceIn[2], sourceMatrix[2], outIn[2], outFiltered[2], outDecoded[2];
    for (int lane = 0; lane < 2; ++lane) {
        std::int64_t processed = 0, filtered = 0, decoded = 0;
        selectorMasks(sources[lane], sourceIn[lane], sourceMatrix[lane]);
        selectorMasks(outputs[lane], outIn[lane], processed);
        selectorMasks(results[lane], filtered, decoded);
        // The result counts only where the output selector asks for it. Output 2 with result 2
        // sets outDecoded alone; output 1 clears both masks here and leaves outIn.
        outFiltered[lane] = processed & filtered;
        outDecoded[lane] = processed & decoded;
    }
    lanes.sourceIn = v2i{sourceIn[0], sourceIn[1]};
    lanes.sourceMatrix = v2i{sourceMatrix[0], sourceMatrix[1]};
    lanes.outIn = v2i{outIn[0], outIn[1]};
    lanes.outFiltered = v2i{outFiltered[0], outFiltered[1]};
    lanes.outDecoded = v2i{outDecoded[0], outDecoded[1]};
    filtersToLanes(lanes);
    _plan = plan;
    _lanesStale = false;
    ++lanesWritten;
}

// Does for a block run in lanes what runBand does around its samples: the time steps, the two
// control children and the matrices' block counts. The state copied back lets the next block take
// either path, and the lanes stay valid since both sides now agree.
void EqBandBase::fromLanes(Index frames)
{
    beginProcess(frames);
    p_obj_32.process(nullptr, 0, nullptr, 0, frames);
    if (!ST.muted)
        ST.countBlock(frames);
    filtersFromLanes(_lanes);
    if (!MS.muted)
        MS.countBlock(frames);
    p_obj_31.process(nullptr, 0, nullptr, 0, frames);
    endProcess();
}

void runEqSeries(EqBandBase* const* bands, std::size_t count, const SampleValue* in1, const SampleValue* in2,
                 SampleValue* out1, SampleValue* out2, Index frames, const SampleValue* add1,
                 const SampleValue* add2)
{
    // An empty block still goes through each band's process, so their begin and end steps and
    // children run although no sample is touched.
    if (frames == 0) {
        for (std::size_t b = 0; b < count; ++b) {
            const SampleValue* ins[2] = {in1, in2};
            SampleValue* outs[2] = {out1, out2};
            bands[b]->process(ins, 2, outs, 2, 0);
        }
        return;
    }
    // Each band's lane form stays with the band between blocks: written again only where
    // something changed it.
    EqLaneBand* lanes[kMaxEqLaneBands] = {};
    // The pointer array holds kMaxEqLaneBands entries, so this is the longest series that runs;
    // bands after that are neither run nor advanced.
    count = std::min(count, kMaxEqLaneBands);
    for (std::size_t b = 0; b < count; ++b)
        lanes[b] = &bands[b]->toLanes();
    // All bands are handed over in one call, so every lane form must be ready before it, and no
    // state may be copied back until it returns.
    runEqLanes(lanes, count, in1, in2, out1, out2, frames, add1, add2);
    for (std::size_t b = 0; b < count; ++b)
        bands[b]->fromLanes(frames);
}

void EqBand::filtersToLanes(EqLaneBand& lanes) const
{
    biquadsToLanes(filter1.biquad, &filter2.biquad, lanes);
}

void EqBand::filtersFromLanes(EqLaneBand& lanes)
{
    biquadFromLane(filter1.biquad, lanes, 0);
    biquadFromLane(filter2.biquad, lanes, 1);
}

// Reads and clears in one go: an installed set is reported once, to the next toLanes.
bool EqBand::filtersInstalled()
{
    const bool installed = filter1.installedSinceLanes || filter2.installedSinceLanes;
    filter1.installedSinceLanes = filter2.installedSinceLanes = false;
    return installed;
}

// With no second filter, lane 1 is marked unfiltered and its state is not read back afterwards.
void EqBandSingle::filtersToLanes(EqLaneBand& lanes) const { biquadsToLanes(filter1.biquad, nullptr, lanes); }

void EqBandSingle::filtersFromLanes(EqLaneBand& lanes) { biquadFromLane(filter1.biquad, lanes, 0); }

bool EqBandSingle::filtersInstalled()
{
    const bool installed = filter1.installedSinceLanes;
    filter1.installedSinceLanes = false;
    return installed;
}

// ---------------------------------------------------------------------------------------------
// The two-filter band

void EqBand::resetFilters()
{
    filter1 = {};
    filter2 = {};
}

void EqBand::prepareToProcess(double rate, Index maxFrames, bool force)
{
    EqFilter* filters[2] = {&filter1, &filter2};
    prepareBand(rate, maxFrames, force, filters, 2);
}

void EqBand::setFilterSettings(const double* values, std::size_t count)
{
    const std::size_t first = std::min(count, kFilterPart);
    // Filter 2 gets what lies beyond the first kFilterPart values. With one value more than that
    // it receives a type alone, which waits for a frequency; with none its count is 0 and the
    // pointer is never read.
    const std::size_t second = count > kFilterPart ? std::min(count - kFilterPart, kFilterPart) : 0;
    // Filter 2 goes first, so its computation carries the lower sequence number.
    filter2.applySettings(values + kFilterPart, second, sampleRate, computeSequence);
    filter1.applySettings(values, first, sampleRate, computeSequence);
}

void EqBand::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                     Index numOutputs, Index frames)
{
    runBand(inputs, numInputs, outputs, numOutputs, frames,
            [this](const SampleValue* source1, const SampleValue* source2, Index n) -> const SampleValue* {
                // Both channels are filtered in one call, and the results land in A and B, where
                // the MS matrix and the selectors pick them up.
                if (n > 0)
                    processPair(filter1.biquad, source1, A, filter2.biquad, source2, B, n);
                return B;
            });
}

// ---------------------------------------------------------------------------------------------
// The single-filter band

void EqBandSingle::resetFilters() { filter1 = {}; }

void EqBandSingle::prepareToProcess(double rate, Index maxFrames, bool force)
{
    EqFilter* filters[1] = {&filter1};
    prepareBand(rate, maxFrames, force, filters, 1);
}

void EqBandSingle::setFilterSettings(const double* values, std::size_t count)
{
    // Values beyond the first kFilterPart are ignored, so a list made for two filters also works
    // here.
    filter1.applySettings(values, std::min(count, kFilterPart), sampleRate, computeSequence);
}

void EqBandSingle::process(const SampleValue* const* inputs, Index numInputs, SampleValue* const* outputs,
                           Index numOutputs, Index frames)
{
    runBand(inputs, numInputs, outputs, numOutputs, frames,
            [this](const SampleValue* source1, const SampleValue* source2, Index n) {
                if (n > 0)
                    filter1.biquad.process(source1, A, n);
                return source2; // channel 2 (or side) passes no filter
            });
}

} // namespace PRT::patch
