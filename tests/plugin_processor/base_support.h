#pragma once

// Shared pieces of the base processor tests: a concrete processor over the real patch with
// injected services, a placeholder editor, a recording HTTP client and a temporary data folder.

#include "OV_Backend.h"
#include "OV_PRTAudioProcessor.h"
#include "PRT_PatchDescription.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace basetest
{
// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// The lines of a text file, without their line ends.
std::vector<std::string> readLines(const juce::File& file);

// Records every request; optionally holds each one until it is cancelled.
class RecordingHttpClient : public OV::HttpClient
{
public:
    explicit RecordingHttpClient(bool hold = false) : hold(hold) {}
    OV::HttpResponse send(const OV::HttpRequest& request, OV::HttpCancellation& cancellation) override;
    bool waitForRequests(std::size_t n, int timeoutMs = 5000);
    std::vector<OV::HttpRequest> getRequests();
    bool wasCancelled();

private:
    const bool hold;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<OV::HttpRequest> requests;
    bool cancelled = false;
};

class TestProcessor;

// Stands in for the product's web editor: lowers the processor's editor count when it goes.
class PlaceholderEditor : public juce::AudioProcessorEditor
{
public:
    explicit PlaceholderEditor(OV::PRTAudioProcessor& p);
    ~PlaceholderEditor() override;

private:
    OV::PRTAudioProcessor& owner;
};

class TestProcessor : public OV::PRTAudioProcessor
{
public:
    using OV::PRTAudioProcessor::PRTAudioProcessor;

    juce::AudioProcessorEditor* createNewEditor() override;
    void onStateChange(const juce::var& state) override { stateChanges.push_back(state); }

    bool makeEditors = true;
    std::vector<juce::var> stateChanges;
};

// Everything a test instance is built from.
struct InstanceSetup
{
    nlohmann::json description = PRT::patcher_description;
    nlohmann::json presets = PRT::patcher_presets;
    OV::GASettings settings;
    OV::Backend::Services services;
};

// Services that touch nothing outside the test: the given log and HTTP client, a fixed device id,
// an unknown host on Linux and a test endpoint.
OV::Backend::Services testServices(OV::DiagnosticLog& log, std::shared_ptr<OV::HttpClient> http);

std::unique_ptr<TestProcessor> makeProcessor(InstanceSetup setup);

// The host parameter of a patch parameter, by its name.
juce::RangedAudioParameter& hostParameter(juce::AudioProcessor& processor, const juce::String& name);

// Runs one silent block through the patch so queued changes reach it.
void processBlock(juce::AudioProcessor& processor, int frames = 512);

std::vector<char> stateBytes(juce::AudioProcessor& processor);
std::string stateText(juce::AudioProcessor& processor); // without the terminating zero

inline std::string json(const juce::var& value)
{
    return juce::JSON::toString(value, true).toStdString();
}

inline long long msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}
} // namespace basetest
