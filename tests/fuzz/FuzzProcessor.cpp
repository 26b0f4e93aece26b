/*
 * Builds one processor on first use and hands the same instance to every caller. A caller feeds it
 * input, compares its state through savedState and plays it with runBlock; a check that does not
 * hold ends in fail, which aborts the process.
 */
#include "FuzzProcessor.h"
#include "TestTempFolder.h"

#include "OV_Log.h"
#include "OV_PluginFactory.h"
#include "PRT_PatchDescription.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <iostream>

namespace prt_fuzz
{
namespace
{
class NoHttp : public OV::HttpClient
{
public:
    OV::HttpResponse send(const OV::HttpRequest&, OV::HttpCancellation&) override { return {}; }
};

struct Instance
{
    Instance()
    {
        // Runs after the factory has been constructed from the description and before the
        // processor is.
        OV::adjustDescription(description, OV::HostKind::unknown);
        OV::Backend::Services services;
        services.log = &log;
        services.http = std::make_shared<NoHttp>();
        services.platform = {"Linux", "x64"};
        services.deviceId = [] { return std::string("device-fuzz"); };
        BRM::ProcessorOptions options;
        options.connectHeadTracker = false;
        processor = std::make_unique<BRMAudioProcessor>(description, PRT::patcher_presets, PRT::BinaryDataImpl(),
                                                        OV::GASettings{}, factory, std::move(services),
                                                        BRMAudioProcessor::PatcherFactory{}, options);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::stereo());
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        if (!processor->setBusesLayout(layout))
            fail("the stereo bus layout is refused");
        processor->prepareToPlay(48000, 512);
    }
    ~Instance()
    {
        // Members are destroyed only after this body ends, so without the reset the folder would
        // be deleted while the processor still exists.
        processor.reset();
        folder.deleteRecursively();
    }

    // Member order matters: JUCE starts first and stops last, the folder precedes the log, and the
    // description precedes the factory.
    juce::ScopedJuceInitialiser_GUI juce;
    // A folder without "log.html": the log is off.
    juce::File folder = prt_test::makeUniqueTempFolder("brm-fuzz-without-log");
    OV::DiagnosticLog log{folder};
    nlohmann::json description = PRT::patcher_description;
    OV::PRTParameterFactory factory{description};
    std::unique_ptr<BRMAudioProcessor> processor;
};
} // namespace

BRMAudioProcessor& processor()
{
    static Instance instance;
    return *instance.processor;
}

std::string savedState(BRMAudioProcessor& p)
{
    // The explicit size keeps zero bytes, including a closing one, so comparisons cover the whole
    // block.
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return std::string(static_cast<const char*>(block.getData()), block.getSize());
}

void runBlock(BRMAudioProcessor& p)
{
    // Processed in place: with stereo in and out, the input channels also hold the output. The
    // length must not exceed the 512 samples given to prepareToPlay.
    juce::AudioBuffer<float> buffer(p.getTotalNumInputChannels(), 512);
    // Channel 1 runs 7 samples ahead, so the sides differ: at t = 0, channel 0 is 0 and channel 1
    // is 0.1 * sin(0.35), about 0.034.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int t = 0; t < buffer.getNumSamples(); ++t)
            buffer.setSample(ch, t, 0.1f * std::sin(0.05f * static_cast<float>(t + 7 * ch)));
    juce::MidiBuffer midi;
    p.processBlock(buffer, midi);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int t = 0; t < buffer.getNumSamples(); ++t)
            if (!std::isfinite(buffer.getSample(ch, t)))
                fail("output " + std::to_string(ch) + " is not finite at sample " + std::to_string(t));
    p.collectRetiredLayouts();
}

void fail(const std::string& what)
{
    // Abort runs no destructors, so the temporary folder stays on disk after a failed check.
    std::cerr << "fuzz check failed: " << what << std::endl;
    std::abort();
}
} // namespace prt_fuzz
