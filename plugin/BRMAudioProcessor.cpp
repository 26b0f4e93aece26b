#include "BRMAudioProcessor.h"

#include "dsp/Vectors.h"
#include "store/OutputSettings.h"

#include "BRMAudioEditor.h"

#include "BRM_DefaultLayouts.h"
#include "OV_JsonVar.h"
#include "OV_JuceCompat.h"
#include "OV_SavedState.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
float magnitude(const float* samples, int length) noexcept
{
    if (samples == nullptr || length <= 0)
        return 0.0f;
    const auto range = juce::FloatVectorOperations::findMinAndMax(samples, length);
    return std::max(std::abs(range.getStart()), std::abs(range.getEnd()));
}

// dest = src x gain: the same products as juce::FloatVectorOperations::copyWithMultiply, eight
// per instruction in the AVX2 clone (a fixed-length inner loop, so the compiler vectorises it).
PRT_VECTOR_CLONES
void copyScaled(float* __restrict dest, const float* __restrict src, float gain, int length) noexcept
{
    int i = 0;
    for (; i + 8 <= length; i += 8)
        for (int j = 0; j < 8; ++j)
            dest[i + j] = src[i + j] * gain;
    for (; i < length; ++i)
        dest[i] = src[i] * gain;
}

// A float is a NaN or an infinity exactly when all its exponent bits are set.
constexpr std::uint32_t kExponentBits = 0x7f800000u;

inline bool isNonFinite(const float* sample) noexcept
{
    std::uint32_t bits;
    std::memcpy(&bits, sample, sizeof bits);
    return (bits & kExponentBits) == kExponentBits;
}

// Whether a channel holds a NaN or an infinity, eight samples at a time: a pass that only reads.
PRT_VECTOR_CLONES
bool holdsNonFinite(const float* __restrict samples, int length) noexcept
{
    using Bits = std::uint32_t __attribute__((vector_size(32)));
    Bits found = {};
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        Bits bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        found |= (Bits)((bits & kExponentBits) == kExponentBits);
    }
    bool any = false;
    for (int j = 0; j < 8; ++j)
        any = any || found[j] != 0;
    for (; i < length; ++i)
        any = any || isNonFinite(samples + i);
    return any;
}

// Each NaN or infinity of the channel becomes 0; finite samples keep their bits.
void zeroNonFinite(float* samples, int length) noexcept
{
    for (int i = 0; i < length; ++i)
        if (isNonFinite(samples + i))
            samples[i] = 0.0f;
}

void raiseTo(std::atomic<float>& peak, float value) noexcept
{
    float seen = peak.load(std::memory_order_relaxed);
    while (value > seen && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Reads element i of a layout array as a number; a missing element (shorter array) is 0.
bool readNumber(const juce::Array<juce::var>& array, int i, double& value)
{
    if (i >= array.size()) {
        value = 0.0;
        return true;
    }
    const juce::var& element = array.getReference(i);
    if (!(element.isDouble() || element.isInt() || element.isInt64()))
        return false;
    value = static_cast<double>(element);
    return std::isfinite(value);
}

bool fitsInt32(double value)
{
    return value > -2147483649.0 && value < 2147483648.0;
}
} // namespace

BRMAudioProcessor::BRMAudioProcessor(const json& description, const json& presets, const PRT::BinaryData& data,
                                     const OV::GASettings& settings, OV::PRTParameterFactory& factory,
                                     OV::Backend::Services services, const PatcherFactory& makePatcher,
                                     Options options)
    : OV::PRTAudioProcessor(description, presets, data, settings, factory, std::move(services), makePatcher),
      headTracker(getLog(), options.headTrackerPort),
      patchDelay(options.patchDelay ? std::move(options.patchDelay) : PatchDelay(patchDelaySamples))
{
    wrapper.setCore(&_coreObject);
    headClient = _coreObject.createParameterInterface(PRT::ParameterEventInterface::QueuedSingleProducer, nullptr);
    for (auto& list : headLists)
        list = std::make_shared<PRT::list>(PRT::list{0.0, 0.0, 0.0});
    // The filters exist by now; the tracker starts receiving.
    if (options.connectHeadTracker)
        headTracker.connect();
}

BRMAudioProcessor::~BRMAudioProcessor()
{
    stopEventDelivery();
}

juce::AudioProcessorEditor* BRMAudioProcessor::createNewEditor()
{
    return new BRMAudioEditor(*this);
}

int BRMAudioProcessor::patchDelaySamples(double sampleRate, int patchBlockSize) noexcept
{
    // The renderer's overlap-add hop and the output limiter's lookahead (both switch positions
    // have it), to the sample where most of a fractional lookahead lands.
    const double lookahead = sampleRate > 0 ? sampleRate * PRT::patch::kLimiterLookaheadMs * 0.001 : 0.0;
    return std::max(patchBlockSize, 0) / 2 + static_cast<int>(std::lround(lookahead));
}

// ---------------------------------------------------------------------------------------------
// Bus layouts and host order

bool BRMAudioProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (OV::HostInfo::current().kind == OV::HostKind::abletonLive) {
        int stereoRun = 0;
        while (stereoRun < layout.inputBuses.size()
               && layout.inputBuses.getReference(stereoRun) == juce::AudioChannelSet::stereo())
            ++stereoRun;
        return stereoRun == 16;
    }
    if (layout.inputBuses.isEmpty())
        return false;
    const int channels = layout.inputBuses.getReference(0).size();
    return channels >= 2 && channels <= kPatchInputs;
}

BRM::HostOrderRule BRMAudioProcessor::chooseHostOrder(OV::HostKind host,
                                                      const juce::AudioChannelSet& mainInput) noexcept
{
    using Rule = BRM::HostOrderRule;
    namespace Compat = OV::JuceCompat;
    switch (host) {
    case OV::HostKind::avidProTools: {
        const std::pair<juce::AudioChannelSet, Rule> layouts[] = {
            {juce::AudioChannelSet::create7point0point4(), Rule::proTools704},
            {juce::AudioChannelSet::create7point1point4(), Rule::proTools704},
            {Compat::create7point0point6(), Rule::proTools706},
            {juce::AudioChannelSet::create7point1point6(), Rule::proTools706},
            {Compat::create9point0point4(), Rule::proTools904},
            {Compat::create9point1point4(), Rule::proTools904},
            {Compat::create9point0point6(), Rule::proTools906},
            {juce::AudioChannelSet::create9point1point6(), Rule::proTools906}};
        for (const auto& [set, rule] : layouts)
            if (set == mainInput)
                return rule;
        return Rule::none;
    }
    case OV::HostKind::appleLogicPro:
        return Rule::logic12;
    case OV::HostKind::reaper:
        return Rule::reaper;
    default:
        return Rule::none;
    }
}

// ---------------------------------------------------------------------------------------------
// Preparation

void BRMAudioProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    trackData.numInputChannels.store(ins);
    trackData.numOutputChannels.store(outs);
    trackData.changed.store(true);

    // A layout the page set or a restore brought back stays; the default stands in until then.
    if (editorCount.load() <= 0 && !hasLayoutState())
        applyDefaultLayout(ins);

    const int hostBlock = std::max(samplesPerBlock, 1);
    const bool reprepare = wrapper.needsPreparation(sampleRate, hostBlock, kPatchInputs, kPatchOutputs)
                        || preparedBlock != hostBlock || preparedInputs != ins;
    if (reprepare) {
        preparedInputs = ins;
        wrapper.prepare(sampleRate, hostBlock, kPatchInputs, kPatchOutputs);
        preparedBlock = hostBlock;
        mix.setSize(kPatchInputs, hostBlock, false, true, false);
        patchOut.setSize(kPatchOutputs, hostBlock, false, true, false);
        if (sampleRate > 0)
            _coreObject.prepareToProcess(sampleRate, static_cast<PRT::Index>(wrapper.getFixedBlockSize()), false);
    }
    for (int ch = 0; ch < kPatchInputs; ++ch)
        mixPointers[static_cast<size_t>(ch)] = mix.getWritePointer(ch);
    for (int ch = 0; ch < kPatchOutputs; ++ch)
        outPointers[static_cast<size_t>(ch)] = patchOut.getWritePointer(ch);

    // The filters get their second-order state here, so the audio thread only rewrites
    // coefficients in place.
    const double rate = sampleRate > 0 ? sampleRate : 44100.0;
    for (auto& filter : highCutFilters) {
        if (filter.coefficients == nullptr || filter.coefficients->getFilterOrder() != 2)
            filter.coefficients = juce::dsp::IIR::Coefficients<float>::makeLowPass(rate, 120.0);
        filter.reset();
    }
    highCutValid = false;

    const juce::AudioChannelSet mainInput =
        getBusCount(true) > 0 ? getChannelLayoutOfBus(true, 0) : juce::AudioChannelSet::disabled();
    orderRule = chooseHostOrder(OV::HostInfo::current().kind, mainInput);
    hostOrderChannels = std::max(getTotalNumInputChannels(), getTotalNumOutputChannels());
    hostOrder.fill(0);
    hostReorder = BRM::makeHostOrder(orderRule, hostOrderChannels, hostOrder.data());

    lastBlockTimeMs.store(juce::Time::currentTimeMillis());
    averagePlaybackSpeed.store(0.0f);
    processedBlocks.store(0);

    lastWarmUpBlocks = 0;
    if (reprepare) {
        if (sampleRate > 0)
            warmUp(); // runs the wrapper alone: the filters keep the reset above
        wrapper.reset();
    }
    reportLatency();

    OV::PRTAudioProcessor::prepareToPlay(sampleRate, samplesPerBlock);
}

void BRMAudioProcessor::warmUp()
{
    // About one second of silence, so the patch has run its start-up work and settled before the
    // host's first block.
    const int hostBlock = wrapper.getBlockSize();
    const double sampleRate = wrapper.getSampleRate();
    mix.clear();
    for (int i = 0; i < 1.0 / (static_cast<double>(hostBlock) / sampleRate); ++i) {
        wrapper.process(mixPointers.data(), kPatchInputs, outPointers.data(), kPatchOutputs, hostBlock);
        ++lastWarmUpBlocks;
    }
    patchOut.clear();
}

void BRMAudioProcessor::handlePendingEvents()
{
    PRT::JuceAudioProcessor::handlePendingEvents();
    layouts.collectRetired();
}

void BRMAudioProcessor::reportLatency()
{
    // The one place the latency is worked out: the wrapper's delay, fixed at preparation, and the
    // patch's own delay at its block length.
    const int latency = wrapper.getDelaySamples() + patchDelay(wrapper.getSampleRate(), wrapper.getFixedBlockSize());
    reportedLatency.store(latency);
    setLatencySamples(latency);
}

// ---------------------------------------------------------------------------------------------
// Layout state

juce::Result BRMAudioProcessor::parseLayoutState(const juce::var& state, OV::LayoutSet& set,
                                                 std::vector<double>& positions)
{
    auto* object = state.getDynamicObject();
    if (object == nullptr)
        return juce::Result::fail("layout state is not an object");
    static const char* const keys[] = {"routing", "states", "gains", "highCutFrequency", "coordinates"};
    const juce::Array<juce::var>* arrays[5] = {};
    for (int k = 0; k < 5; ++k) {
        const juce::Identifier key(keys[k]);
        if (!object->hasProperty(key) || object->getProperty(key).isMethod())
            return juce::Result::fail(juce::String("layout state lacks \"") + keys[k] + "\"");
        arrays[k] = object->getProperty(key).getArray();
        if (arrays[k] == nullptr)
            return juce::Result::fail(juce::String("layout state: \"") + keys[k] + "\" is not an array");
        const int limit = k == 4 ? kMaxCoordinates : kMaxLayoutInputs;
        if (arrays[k]->size() > limit)
            return juce::Result::fail(juce::String("layout state: \"") + keys[k] + "\" has " +
                                      juce::String(arrays[k]->size()) + " entries, at most " + juce::String(limit) +
                                      " are allowed");
    }

    const int n = arrays[0]->size();
    OV::LayoutSet result;
    result.routing.resize(static_cast<size_t>(n));
    result.states.resize(static_cast<size_t>(n));
    result.gains.resize(static_cast<size_t>(n));
    result.highCutFrequency.resize(static_cast<size_t>(n));
    auto bad = [](const char* key, int i, const char* what) {
        return juce::Result::fail(juce::String("layout state: \"") + key + "\"[" + juce::String(i) + "] " + what);
    };
    for (int i = 0; i < n; ++i) {
        double routing = 0, state_ = 0, gain = 0, cutoff = 0;
        if (!readNumber(*arrays[0], i, routing))
            return bad("routing", i, "is not a finite number");
        // -1 leaves an input unrouted; host channels go up to 31.
        if (routing <= -2.0 || routing >= kPatchInputs)
            return bad("routing", i, "is not a channel index from -1 to 31");
        if (!readNumber(*arrays[1], i, state_))
            return bad("states", i, "is not a finite number");
        if (!fitsInt32(state_))
            return bad("states", i, "is out of range");
        if (!readNumber(*arrays[2], i, gain))
            return bad("gains", i, "is not a finite number");
        if (!(std::abs(gain) <= std::numeric_limits<float>::max()))
            return bad("gains", i, "is out of range");
        if (!readNumber(*arrays[3], i, cutoff))
            return bad("highCutFrequency", i, "is not a finite number");
        if (!(std::abs(cutoff) <= std::numeric_limits<float>::max()))
            return bad("highCutFrequency", i, "is out of range");
        // Conversions as the page's numbers are meant: truncation toward zero.
        result.routing[static_cast<size_t>(i)] = static_cast<std::int32_t>(routing);
        result.states[static_cast<size_t>(i)] = static_cast<std::int32_t>(state_);
        result.gains[static_cast<size_t>(i)] = static_cast<float>(gain);
        result.highCutFrequency[static_cast<size_t>(i)] = static_cast<float>(cutoff);
    }

    std::vector<double> list;
    list.reserve(static_cast<size_t>(arrays[4]->size()));
    for (int j = 0; j < arrays[4]->size(); ++j) {
        double value = 0;
        if (!readNumber(*arrays[4], j, value))
            return bad("coordinates", j, "is not a finite number");
        // The patch counts azimuths the other way round.
        list.push_back(j % 2 == 0 ? -value : value);
    }

    set = std::move(result);
    positions = std::move(list);
    return juce::Result::ok();
}

juce::Result BRMAudioProcessor::publishLayout(const juce::var& state, bool isDefault)
{
    OV::LayoutSet set;
    std::vector<double> positions;
    const juce::Result result = parseLayoutState(state, set, positions);
    auto list = std::make_unique<PRT::list>();
    for (double value : positions)
        list->push(value);

    // The page (message thread), a restore and a preparation (host threads) may publish at the
    // same time: one writer at a time numbers its set, records it and sends its positions, so
    // every set gets its own generation and the last one published is the one the audio path
    // and the records agree on.
    const std::lock_guard<std::mutex> lock(layoutWriter);
    // A default only stands in until a layout is set; one set meanwhile on another thread wins.
    if (isDefault && layoutStateSet.load())
        return juce::Result::ok();
    if (result.failed()) {
        lastLayoutError = result.getErrorMessage();
        getLog().write(("Layout state refused: " + lastLayoutError).toStdString(), OV::Msg::error,
                       trackData.name.toStdString());
        return result;
    }
    lastLayoutError = {};
    trackData.routing = set.routing;
    trackData.states = set.states;
    trackData.gains = set.gains;
    trackData.highCutFrequency = set.highCutFrequency;
    set.generation = ++layoutGeneration;
    layouts.publish(std::make_unique<const OV::LayoutSet>(std::move(set)));
    _coreObject.sendMessage(kPositionsTag, std::move(list));
    if (!isDefault)
        layoutStateSet.store(true);
    return result;
}

juce::Result BRMAudioProcessor::applyLayoutState(const juce::var& state)
{
    return publishLayout(state, false);
}

void BRMAudioProcessor::onStateChange(const juce::var& state)
{
    // An instance whose page never sent a layout saves none (null); restoring that keeps the
    // current layout.
    if (state.isVoid() || state.isUndefined())
        return;
    applyLayoutState(state);
}

juce::Result BRMAudioProcessor::checkStateChange(const juce::var& state) const
{
    if (state.isVoid() || state.isUndefined())
        return juce::Result::ok();
    OV::LayoutSet set;
    std::vector<double> positions;
    return parseLayoutState(state, set, positions);
}

void BRMAudioProcessor::applyDefaultLayout(int numInputs)
{
    const std::string text = BRM::defaultLayoutText(numInputs);
    if (text.empty())
        return;
    std::string error;
    const auto state = OV::parseJson(text, OV::SavedState::kMaxDepth, &error);
    if (!state) {
        getLog().write("Default layout for " + std::to_string(numInputs) + " inputs not read: " + error, OV::Msg::error,
                       trackData.name.toStdString());
        return;
    }
    publishLayout(*state, true);
}

// ---------------------------------------------------------------------------------------------
// Audio path

bool BRMAudioProcessor::highCutCoefficients(float frequency, double sampleRate, float (&c)[5]) noexcept
{
    const float rate = static_cast<float>(sampleRate);
    if (!std::isfinite(frequency) || !(frequency > 0.0f) || !(rate > 0.0f) || !std::isfinite(rate)
        || frequency >= 0.5f * rate)
        return false;
    // Below 1 Hz k² leaves the single-precision range.
    const float f = std::max(frequency, 1.0f);
    const float k = 1.0f / std::tan(3.1415927f * f / rate);
    const float c1 = 1.0f / (1.0f + 1.4142135f * k + k * k);
    c[0] = c1;
    c[1] = 2.0f * c1;
    c[2] = c1;
    c[3] = 2.0f * c1 * (1.0f - k * k);
    c[4] = c1 * (1.0f - 1.4142135f * k + k * k);
    return true;
}

void BRMAudioProcessor::sendHeadOrientation() noexcept
{
    // A list the engine no longer holds; when all are still queued this block sends nothing and
    // the next one carries the newer angles.
    for (int tries = 0; tries < kHeadListPool; ++tries) {
        auto& list = headLists[static_cast<size_t>(nextHeadList)];
        nextHeadList = (nextHeadList + 1) % kHeadListPool;
        if (list.use_count() != 1)
            continue;
        const auto angles = headTracker.getAngles();
        (*list)[0] = static_cast<double>(angles.yaw);
        (*list)[1] = static_cast<double>(angles.pitch);
        (*list)[2] = static_cast<double>(angles.roll);
        PRT::MessageEvent event;
        event.tag = kHeadOrientationTag;
        event.type = PRT::MessageEvent::List;
        event.listValue = list;
        headClient->scheduleEvent(std::move(event));
        return;
    }
}

void BRMAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumChannels();
    const int N = buffer.getNumSamples();

    sendHeadOrientation();

    const OV::LayoutSet& layout = layouts.acquire();
    updateHighCuts(layout);
    const bool editorOpen = editorCount.load(std::memory_order_relaxed) > 0;
    const int c = std::min(trackData.numInputChannels.load(std::memory_order_relaxed), n);

    const bool silent = buffer.hasBeenCleared();
    // A NaN or an infinity from the host would stay in the patch's filters and leave the output
    // invalid until the next preparation: it becomes silence here, before the meters and the
    // patch read it.
    if (!silent && N > 0) {
        bool replaced = false;
        for (int ch = 0; ch < n; ++ch)
            if (holdsNonFinite(buffer.getReadPointer(ch), N)) {
                zeroNonFinite(buffer.getWritePointer(ch), N);
                replaced = true;
            }
        if (replaced)
            nonFiniteInputBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    // Inputs the host left without channels carry the last live input.
    const int live = getTotalNumInputChannels();
    if (c > live && live >= 1 && N > 0 && !silent)
        for (int ch = live; ch < c; ++ch)
            buffer.copyFrom(ch, 0, buffer, ch - 1, 0, N);

    // The table follows the preparation's rule; it is built again only if the block's channel
    // count is not the one it was built for.
    if (n != hostOrderChannels) {
        hostOrder.fill(0);
        hostReorder = BRM::makeHostOrder(orderRule, n, hostOrder.data());
        hostOrderChannels = n;
    }

    blockLimited = false;
    if (preparedBlock <= 0) {
        // Not prepared: there is no patch to run.
        buffer.clear();
    } else {
        for (int start = 0; start < N; start += preparedBlock)
            processChunk(buffer, start, std::min(preparedBlock, N - start), layout, editorOpen, silent, c,
                         hostReorder ? hostOrder.data() : nullptr);
    }
    layouts.release();

    if (N <= 0)
        buffer.clear();

    if (editorOpen) {
        for (int i = std::min(c, kPatchInputs); i < kPatchInputs && c < kPatchInputs; ++i)
            inputPeaks[i].store(0.0f, std::memory_order_relaxed);
        if (getLog().isOn()) {
            minBlockSamples.store(std::min(minBlockSamples.load(std::memory_order_relaxed), N));
            maxBlockSamples.store(std::max(maxBlockSamples.load(std::memory_order_relaxed), N));
            minBlockChannels.store(std::min(minBlockChannels.load(std::memory_order_relaxed), c));
            maxBlockChannels.store(std::max(maxBlockChannels.load(std::memory_order_relaxed), c));
            for (int k = 0; k < std::min(2, c) && N > 0; ++k)
                raiseTo(statisticsPeaks[k], magnitude(buffer.getReadPointer(k), N));
        }
    }

    if (editorOpen) { // after the block's peaks and flags, which the editor reads once it sees the count
        limiterLitLastBlock.store(blockLimited, std::memory_order_relaxed);
        meteredBlocks.fetch_add(1, std::memory_order_release);
    }
    lastBlockTimeMs.store(juce::Time::currentTimeMillis(), std::memory_order_relaxed);
    processedBlocks.fetch_add(1, std::memory_order_relaxed);
}

void BRMAudioProcessor::updateHighCuts(const OV::LayoutSet& layout) noexcept
{
    const double rate = wrapper.getSampleRate();
    if (highCutValid && layout.generation == highCutGeneration && rate == highCutRate)
        return;
    for (int ch = 0; ch < kPatchInputs; ++ch) {
        float coefficients[5];
        const auto i = static_cast<size_t>(ch);
        highCutActive[i] = i < layout.highCutFrequency.size()
                           && highCutCoefficients(layout.highCutFrequency[i], rate, coefficients);
        if (highCutActive[i] && highCutFilters[ch].coefficients != nullptr)
            std::copy(coefficients, coefficients + 5, highCutFilters[ch].coefficients->getRawCoefficients());
        else
            highCutActive[i] = false;
    }
    highCutGeneration = layout.generation;
    highCutRate = rate;
    highCutValid = true;
}

void BRMAudioProcessor::processChunk(juce::AudioBuffer<float>& buffer, int start, int length,
                                     const OV::LayoutSet& layout, bool editorOpen, bool silent, int c,
                                     const std::int32_t* order)
{
    const int n = std::min(buffer.getNumChannels(), BRM::kMaxOrderChannels);

    // The host's channels in the layouts' order: each position points at the host channel that
    // belongs there (the tables are permutations, so this moves no samples).
    for (int p = 0; p < n; ++p)
        ordered[static_cast<size_t>(p)] = nullptr;
    for (int i = 0; i < n; ++i) {
        const int p = order != nullptr ? order[i] : i;
        if (p >= 0 && p < n)
            ordered[static_cast<size_t>(p)] = buffer.getReadPointer(i, start);
    }

    // Routing, on/off and gain into the patch inputs; the meter reads the input before on/off
    // and gain, so a switched-off input still shows its level.
    const int m = std::min({static_cast<int>(layout.routing.size()), static_cast<int>(layout.gains.size()),
                            static_cast<int>(layout.states.size()), n, kPatchInputs});
    const int filtered = std::min({c, kPatchInputs, static_cast<int>(layout.highCutFrequency.size())});
    if (directChunkPath && wrapper.isDirect() && length == wrapper.getFixedBlockSize()) {
        processDirectChunk(buffer, start, length, layout, editorOpen, silent, m, filtered);
        return;
    }
    for (int i = 0; i < kPatchInputs; ++i) {
        float* dest = mixPointers[static_cast<size_t>(i)];
        chunkPeaks[static_cast<size_t>(i)] = 0.0f;
        const int s = i < m ? layout.routing[static_cast<size_t>(i)] : -1;
        const float* src = (s >= 0 && s < n && !silent) ? ordered[static_cast<size_t>(s)] : nullptr;
        if (src == nullptr) {
            juce::FloatVectorOperations::clear(dest, length);
            continue;
        }
        if (editorOpen)
            chunkPeaks[static_cast<size_t>(i)] = magnitude(src, length);
        const float gain = static_cast<float>(layout.states[static_cast<size_t>(i)]) * layout.gains[static_cast<size_t>(i)];
        copyScaled(dest, src, gain, length);
    }
    if (editorOpen)
        for (int i = 0; i < m; ++i)
            raiseTo(inputPeaks[i], chunkPeaks[static_cast<size_t>(i)]);

    // High-cut filters on the inputs that have a cutoff.
    for (int ch = 0; ch < filtered; ++ch) {
        if (!highCutActive[static_cast<size_t>(ch)])
            continue;
        auto& filter = highCutFilters[ch];
        float* samples = mixPointers[static_cast<size_t>(ch)];
        for (int t = 0; t < length; ++t)
            samples[t] = filter.processSample(samples[t]);
        filter.snapToZero();
    }

    // The host's channels are all rewritten below.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear(buffer.getWritePointer(ch, start), length);

    for (int ch = 0; ch < kPatchOutputs; ++ch)
        juce::FloatVectorOperations::clear(outPointers[static_cast<size_t>(ch)], length);
    wrapper.process(mixPointers.data(), kPatchInputs, outPointers.data(), kPatchOutputs, length);

    if (editorOpen && juce::FloatVectorOperations::findMaximum(outPointers[2], length) > 0.5f) {
        limiterActive.store(true, std::memory_order_relaxed);
        blockLimited = true;
    }

    for (int k = 0; k < std::min(2, buffer.getNumChannels()); ++k) {
        buffer.copyFrom(k, start, outPointers[static_cast<size_t>(k)], length);
        if (editorOpen)
            raiseTo(outputPeaks[k], magnitude(buffer.getReadPointer(k, start), length));
    }
}

void BRMAudioProcessor::processDirectChunk(juce::AudioBuffer<float>& buffer, int start, int length,
                                           const OV::LayoutSet& layout, bool editorOpen, bool silent, int m,
                                           int filtered)
{
    // What the wrapper's path does, without the float copies in between: each input is scaled in
    // single precision as there and converted in the same pass; an input with a high-cut is
    // scaled and filtered in its float buffer first, as there.
    const int n = std::min(buffer.getNumChannels(), BRM::kMaxOrderChannels);
    const auto frames = static_cast<PRT::Index>(length);
    PRT::SampleValue* const* inputs = _coreObject.inputBuffers(kPatchInputs, frames);
    for (int i = 0; i < kPatchInputs; ++i) {
        chunkPeaks[static_cast<size_t>(i)] = 0.0f;
        const int s = i < m ? layout.routing[static_cast<size_t>(i)] : -1;
        const float* src = (s >= 0 && s < n && !silent) ? ordered[static_cast<size_t>(s)] : nullptr;
        if (src != nullptr && editorOpen)
            chunkPeaks[static_cast<size_t>(i)] = magnitude(src, length);
        const float gain = src != nullptr ? static_cast<float>(layout.states[static_cast<size_t>(i)])
                                                * layout.gains[static_cast<size_t>(i)]
                                          : 0.0f;
        if (i < filtered && highCutActive[static_cast<size_t>(i)]) {
            float* samples = mixPointers[static_cast<size_t>(i)];
            if (src == nullptr)
                juce::FloatVectorOperations::clear(samples, length);
            else
                copyScaled(samples, src, gain, length);
            auto& filter = highCutFilters[i];
            for (int t = 0; t < length; ++t)
                samples[t] = filter.processSample(samples[t]);
            filter.snapToZero();
            PRT::convertToDouble(samples, inputs[i], frames);
        } else if (src == nullptr) {
            _coreObject.silenceInputBuffer(i);
        } else {
            PRT::convertScaledToDouble(src, gain, inputs[i], frames);
        }
    }
    if (editorOpen)
        for (int i = 0; i < m; ++i)
            raiseTo(inputPeaks[i], chunkPeaks[static_cast<size_t>(i)]);

    // The inputs are read: the core writes left and right into the host's first two channels, the
    // others are silent.
    const int hostOuts = std::min(2, buffer.getNumChannels());
    float* outs[kPatchOutputs];
    for (int k = 0; k < kPatchOutputs; ++k)
        outs[k] = k < hostOuts ? buffer.getWritePointer(k, start) : outPointers[static_cast<size_t>(k)];
    for (int ch = hostOuts; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear(buffer.getWritePointer(ch, start), length);
    _coreObject.processInputBuffers(kPatchInputs, outs, kPatchOutputs, frames);
    ++directChunks;

    if (editorOpen && juce::FloatVectorOperations::findMaximum(outs[2], length) > 0.5f) {
        limiterActive.store(true, std::memory_order_relaxed);
        blockLimited = true;
    }
    if (editorOpen)
        for (int k = 0; k < hostOuts; ++k)
            raiseTo(outputPeaks[k], magnitude(buffer.getReadPointer(k, start), length));
}
