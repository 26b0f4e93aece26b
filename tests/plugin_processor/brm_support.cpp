/*
 * Builds processors for the tests over the shipped patch or a probe patch, and plays the host's
 * part with buffers, single blocks, parameter lookup and layout states. make() supplies an HTTP
 * client that answers with empty responses and a log that stays off, then picks the patch and sets
 * the buses. A probe writes what reaches it into a ProbeRecord it shares with the test, so the
 * test can read the record while the processor owns the patch. Preparation must precede
 * processing: it sizes the delay history and stores the block length that later blocks are
 * compared with.
 */
#include "brm_support.h"

#include <cstring>
#include "JuceTestEnvironment.h"
#include "TestTempFolder.h"

#include "OV_JsonVar.h"
#include "OV_Log.h"
#include "OV_PluginFactory.h"

#include <algorithm>
#include <stdexcept>

namespace brmtest
{
namespace
{
class NoHttp : public OV::HttpClient
{
public:
    OV::HttpResponse send(const OV::HttpRequest&, OV::HttpCancellation&) override { return {}; }
};

// A log that is off: its folder holds no "log.html".
OV::DiagnosticLog& quietLog()
{
    // Created on the first call and kept until the program ends, so the pointer that make() puts
    // into the services stays valid for every processor.
    static OV::DiagnosticLog log(prt_test::makeUniqueTempFolder("brm-processor-tests-without-log"));
    return log;
}
} // namespace

ProbePatcher::ProbePatcher(int delaySamples, std::shared_ptr<ProbeRecord> rec)
    : delay(delaySamples), record(std::move(rec))
{
}

void ProbePatcher::prepareToProcess(double sampleRate, PRT::Index maxBlockSize, bool force)
{
    PRT::NullPatcher::prepareToProcess(sampleRate, maxBlockSize, force);
    record->preparedBlock.store(static_cast<int>(maxBlockSize));
    record->preparedRate.store(sampleRate);
    // assign() also overwrites old samples, so each preparation restarts the delay from silence. A
    // delay of 0 still gets one slot, which process() then leaves alone.
    for (auto& h : history)
        h.assign(static_cast<std::size_t>(std::max(delay, 1)), 0.0);
    position = 0;
}

void ProbePatcher::process(const PRT::SampleValue* const* inputs, PRT::Index numInputs,
                           PRT::SampleValue* const* outputs, PRT::Index numOutputs, PRT::Index frames)
{
    record->blocks.fetch_add(1);
    record->inputChannels.store(static_cast<int>(numInputs));
    if (static_cast<int>(frames) != record->preparedBlock.load())
        record->wrongLengthBlocks.fetch_add(1);
    // The first sample exists only when the block has frames, hence the test on `frames`. A
    // channel that is absent or null is recorded as 0.0.
    for (PRT::Index c = 0; c < 32 && frames > 0; ++c)
        record->lastInputs[c] = c < numInputs && inputs[c] ? inputs[c][0] : 0.0;
    auto in = [&](PRT::Index c, PRT::Index t) { return c < numInputs && inputs[c] ? inputs[c][t] : 0.0; };
    std::uint64_t hash = record->inputHash.load();
    for (PRT::Index c = 0; c < 32; ++c)
        for (PRT::Index t = 0; t < frames; ++t) {
            const double x = in(c, t);
            std::uint64_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            // Each step depends on the previous hash, so order counts as well as content. Samples
            // go in channel by channel within a block, so the same audio cut into other block
            // lengths generally gives another hash. The added constant makes even silence move a
            // hash of 0.
            hash = (hash ^ bits) * 1099511628211ull + 0x9E3779B97F4A7C15ull;
        }
    record->inputHash.store(hash);
    std::size_t p = position;
    for (PRT::Index t = 0; t < frames; ++t) {
        for (PRT::Index c = 0; c < 2; ++c) {
            double y = in(c, t);
            if (delay > 0) {
                // The swap takes out the sample stored `delay` frames ago and leaves the new one
                // in its place. With a delay of 3, frames 0 to 2 fill slots 0 to 2 and give
                // silence; frame 3 is back at slot 0 and gives the sample of frame 0.
                std::swap(y, history[c][p]);
            }
            if (c < numOutputs && outputs[c])
                outputs[c][t] = y;
        }
        // Advances once per frame, after both channels have used the same slot.
        if (delay > 0)
            p = (p + 1) % static_cast<std::size_t>(delay);
        if (numOutputs > 2 && outputs[2])
            outputs[2][t] = in(2, t);
    }
    // Kept for the next block, so the delay runs on across block boundaries.
    position = p;
}

void ProbePatcher::processListMessage(PRT::MessageTag tag, PRT::MessageTag, PRT::MillisecondTime,
                                      const PRT::list& values)
{
    if (tag == BRMAudioProcessor::kHeadOrientationTag) {
        // A list shorter than three leaves -1000.0 in the missing places. The counter goes up
        // after the values are stored, so a reader that sees the new count also sees values at
        // least that recent.
        for (std::size_t i = 0; i < 3; ++i)
            record->head[i].store(values.size() > i ? values[i] : -1000.0);
        record->headLists.fetch_add(1);
    } else if (tag == BRMAudioProcessor::kPositionsTag) {
        std::vector<double> copy;
        for (std::uint64_t i = 0; i < values.size(); ++i)
            copy.push_back(values[i]);
        // The copy is finished before the lock is taken, which leaves only the append under it.
        const std::lock_guard<std::mutex> lock(record->mutex);
        record->positions.push_back(std::move(copy));
    }
}

std::unique_ptr<BRMAudioProcessor> make(Build build)
{
    nlohmann::json description = PRT::patcher_description;
    // The adjustment comes before the factory and the processor are built, so both work from the
    // same adjusted description.
    OV::adjustDescription(description, build.live ? OV::HostKind::abletonLive : OV::HostKind::unknown);
    OV::PRTParameterFactory factory(description);
    OV::Backend::Services services;
    services.log = &quietLog();
    services.http = std::make_shared<NoHttp>();
    services.platform = {"Linux", "x64"};
    services.deviceId = [] { return std::string("device-brm"); };

    BRMAudioProcessor::PatcherFactory patcher;
    if (build.probe != nullptr) {
        auto record = build.probe;
        const int delay = build.probeDelay;
        patcher = [record, delay] { return PRT::UniquePtr<PRT::PatcherInterface>(new ProbePatcher(delay, record)); };
        // A test that sets its own patchDelay keeps it, so the reported delay can differ from the
        // one the probe applies.
        if (!build.options.patchDelay)
            build.options.patchDelay = [delay](double, int) { return delay; };
    }
    auto processor = std::make_unique<BRMAudioProcessor>(description, PRT::patcher_presets, PRT::BinaryDataImpl(),
                                                         OV::GASettings{}, factory, std::move(services), patcher,
                                                         build.options);
    if (!build.live) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(build.inputLayout.size() > 0 ? build.inputLayout
                                                           : juce::AudioChannelSet::discreteChannels(build.inputs));
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        // ADD_FAILURE marks the test as failed but does not stop it; the processor is still
        // returned.
        if (!processor->setBusesLayout(layout))
            ADD_FAILURE() << "bus layout with " << build.inputs << " inputs refused";
    }
    return processor;
}

juce::AudioBuffer<float> hostBuffer(int channels, int frames, float (*fill)(int, int))
{
    juce::AudioBuffer<float> buffer(channels, frames);
    // A new AudioBuffer has undefined contents, so without this a buffer with no fill function
    // would not be silent.
    buffer.clear();
    if (fill != nullptr)
        for (int ch = 0; ch < channels; ++ch)
            for (int t = 0; t < frames; ++t)
                buffer.setSample(ch, t, fill(ch, t));
    return buffer;
}

void run(BRMAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

juce::var state(const char* json)
{
    // The product's parser (the page's and the saved state's): text that is not JSON gives void.
    return OV::parseJson(json, 64).value_or(juce::var());
}
juce::RangedAudioParameter& hostParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    // The first match wins, and names are compared as cut to at most 100 characters.
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return *dynamic_cast<juce::RangedAudioParameter*>(parameter);
    throw std::runtime_error("no host parameter " + name.toStdString());
}

std::string identityState(int n)
{
    // For n = 2 the lists are routing 0,1, states 1,1, gains 1,1, high-cut -1,-1 and coordinates
    // 0,0,0,0, two per channel. The separator precedes every entry but the first, so n = 0 gives
    // valid empty arrays.
    std::string routing, ones, minus;
    for (int i = 0; i < n; ++i) {
        const char* sep = i ? "," : "";
        routing += sep + std::to_string(i);
        ones += std::string(sep) + "1";
        minus += std::string(sep) + "-1";
    }
    std::string coords;
    for (int i = 0; i < 2 * n; ++i)
        coords += std::string(i ? "," : "") + "0";
    return R"({"routing":[)" + routing + R"(],"states":[)" + ones + R"(],"gains":[)" + ones +
           R"(],"highCutFrequency":[)" + minus + R"(],"coordinates":[)" + coords + "]}";
}

} // namespace brmtest
