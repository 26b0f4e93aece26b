/*
 * Builds test processors, drives them and reads their state back, and supplies the HTTP client
 * that stands in for the network. testServices bundles the log and client, makeProcessor moves
 * that bundle into a new processor, and the client then records what the processor sends. The
 * client's request list and cancel flag are shared between threads: one mutex guards both, and one
 * condition variable announces changes to either.
 */
#include "base_support.h"
#include "JuceTestEnvironment.h"
#include "TestTempFolder.h"

namespace basetest
{
TempFolder::TempFolder()
    : folder(prt_test::makeUniqueTempFolder("base_processor_test"))
{
}

TempFolder::~TempFolder()
{
    folder.deleteRecursively();
}

// Blank lines are dropped too, so "a", an empty line and "b" give two entries.
std::vector<std::string> readLines(const juce::File& file)
{
    juce::StringArray lines;
    lines.addLines(file.loadFileAsString());
    std::vector<std::string> result;
    for (const auto& line : lines)
        if (line.isNotEmpty())
            result.push_back(line.toStdString());
    return result;
}

OV::HttpResponse RecordingHttpClient::send(const OV::HttpRequest& request, OV::HttpCancellation& cancellation)
{
    std::unique_lock<std::mutex> lock(mutex);
    requests.push_back(request);
    changed.notify_all();
    if (!hold)
        return {true, 204, {}, {}};
    // The cancel callback takes this same mutex, so it must be free before the callback is
    // registered and can run.
    lock.unlock();
    OV::HttpCancellation::Scope scope(cancellation, [this] {
        std::lock_guard<std::mutex> l(mutex);
        cancelled = true;
        changed.notify_all();
    });
    // Declared after scope and so released before it: the mutex is free again when the
    // registration ends.
    std::unique_lock<std::mutex> relock(mutex);
    // The flag is never lowered, so after one cancellation later held requests return at once.
    changed.wait(relock, [this] { return cancelled; });
    return {false, 0, {}, "cancelled"};
}

// True as soon as at least n requests are recorded, even if that was before the call; false once
// the time is up.
bool RecordingHttpClient::waitForRequests(std::size_t n, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests.size() >= n; });
}

// Returns a copy, so the caller can read it while further requests arrive.
std::vector<OV::HttpRequest> RecordingHttpClient::getRequests()
{
    std::lock_guard<std::mutex> lock(mutex);
    return requests;
}

bool RecordingHttpClient::wasCancelled()
{
    std::lock_guard<std::mutex> lock(mutex);
    return cancelled;
}

PlaceholderEditor::PlaceholderEditor(OV::PRTAudioProcessor& p) : juce::AudioProcessorEditor(p), owner(p)
{
    setSize(100, 62);
}

PlaceholderEditor::~PlaceholderEditor()
{
    owner.editorClosed();
}

juce::AudioProcessorEditor* TestProcessor::createNewEditor()
{
    return makeEditors ? new PlaceholderEditor(*this) : nullptr;
}

OV::Backend::Services testServices(OV::DiagnosticLog& log, std::shared_ptr<OV::HttpClient> http)
{
    OV::Backend::Services s;
    // Kept by address: the log must outlive the processor.
    s.log = &log;
    s.http = std::move(http);
    s.host = OV::HostInfo{};
    s.platform = {"Linux", "x64"};
    s.usageEndpoint = "https://collect.example.com";
    s.deviceId = [] { return std::string("device-1234"); };
    return s;
}

std::unique_ptr<TestProcessor> makeProcessor(InstanceSetup setup)
{
    OV::PRTParameterFactory factory(setup.description);
    return std::make_unique<TestProcessor>(setup.description, setup.presets, PRT::BinaryDataImpl(), setup.settings,
                                           factory, std::move(setup.services));
}

// Throws when no name matches, so a misspelt name fails the test with that name in the message.
juce::RangedAudioParameter& hostParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName(100) == name)
            return *dynamic_cast<juce::RangedAudioParameter*>(parameter);
    throw std::runtime_error("no host parameter " + name.toStdString());
}

// The processor must be a TestProcessor, as the cast is unchecked.
void processBlock(juce::AudioProcessor& processor, int frames)
{
    auto& p = static_cast<TestProcessor&>(processor);
    auto& core = p.getCoreObject();
    // Prepares on first use only; later calls keep that setup.
    if (core.getEngine().getPatcher()->getSampleRate() <= 0)
        core.prepareToProcess(48000, static_cast<PRT::Index>(frames), false);
    // Input and output share one buffer, so it needs the larger channel count: 2 in and 6 out take
    // 6.
    const int channels = std::max<int>(static_cast<int>(core.getNumInputChannels()),
                                       static_cast<int>(core.getNumOutputChannels()));
    juce::AudioBuffer<float> buffer(channels, frames);
    buffer.clear();
    juce::MidiBuffer midi;
    // The qualified name bypasses overrides in derived classes.
    p.PRT::JuceAudioProcessor::processBlock(buffer, midi);
}

std::vector<char> stateBytes(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto* data = static_cast<const char*>(block.getData());
    return std::vector<char>(data, data + block.getSize());
}

std::string stateText(juce::AudioProcessor& processor)
{
    auto bytes = stateBytes(processor);
    if (!bytes.empty() && bytes.back() == 0)
        bytes.pop_back();
    return std::string(bytes.begin(), bytes.end());
}
} // namespace basetest
