#pragma once

// The maker's processor layer between the framework adapter and the product processor: editor
// bookkeeping, the records the editor sends to the page (track and plug-in data), a program
// scheme with one "Default" program, the saved state, the usage report sent at construction, the
// services object and the preparation log line. The product supplies the editor.

#include "OV_Backend.h"
#include "OV_Log.h"
#include "OV_PRTParameterFactory.h"
#include "OV_SavedState.h"
#include "OV_UsageReport.h"
#include "PRT_JuceAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace OV
{
// Sizing of the product's editor.
struct UIDimensions
{
    float ratio = 1.618034f;
    std::int32_t minWidth = 452;
    std::int32_t defaultWidth = 1100;
    std::int32_t maxWidth = 1920;
    std::int32_t extraHeight = 0;
};

class PRTAudioProcessor : public PRT::JuceAudioProcessor, public Frontend
{
public:
    // A record the editor's timer sends to the page when `changed` is set, then clears.
    struct Data
    {
        virtual ~Data() = default;
        virtual juce::var toJSON() const = 0;
        // Set on the message thread and by preparation, cleared by the editor's timer.
        std::atomic<bool> changed{false};
    };

    struct TrackData : Data
    {
        // {"name", "numOutputChannels", "numInputChannels"}; the layout vectors are not sent.
        juce::var toJSON() const override;

        juce::String name;
        // Totals at the last preparation; read by the editor on the message thread.
        std::atomic<std::int32_t> numInputChannels{0};
        std::atomic<std::int32_t> numOutputChannels{0};
        // The page's layout as last applied on the message side (the audio path gets its own
        // published copy).
        std::vector<std::int32_t> routing;
        std::vector<std::int32_t> states;
        std::vector<float> gains;
        std::vector<float> highCutFrequency;
    };

    struct PluginData : Data
    {
        // {"state", "uiState"}.
        juce::var toJSON() const override;

        juce::String updateCheckReply; // not yet passed to the page
        juce::var uiState;
        juce::var state;               // the LayoutData
        ProgramRecord program;
    };

    using PatcherFactory = PRT::JuceAudioProcessor::PatcherFactory;

    // `factory` makes the host parameters (filling its tables) and is then copied. `services`
    // carries the log, the HTTP client and the host and platform facts (injectable for tests);
    // `makePatcher` replaces the generated patch (tests).
    PRTAudioProcessor(const json& description, const json& presets, const PRT::BinaryData& data,
                      const GASettings& settings, PRTParameterFactory& factory,
                      Backend::Services services = Backend::Services::forPlugin(),
                      const PatcherFactory& makePatcher = {});
    ~PRTAudioProcessor() override;

    // --- runtime events ---
    void handlePresetEvent(const PRT::PresetEvent& event) override;

    // --- framework processor ---
    // The product's preparation runs this as its last step: the log line and the statistics.
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // --- added operations ---
    // A new editor of the product.
    virtual juce::AudioProcessorEditor* createNewEditor() = 0;
    void updateTrackProperties(const juce::AudioProcessor::TrackProperties& properties) override;
    // The page's or the saved layout state; nothing here, the product applies it.
    virtual void onStateChange(const juce::var& state);
    // Whether onStateChange would accept `state`, without changing anything; a restore checks
    // this before it applies any part of a saved state. Everything passes here.
    virtual juce::Result checkStateChange(const juce::var& state) const;
    void onUpdateCheck(const juce::String& reply) override;

    // The parameter values of a state by display name: every sub-state holding "value" whose
    // name is a host-compatible parameter; preserved parameters only when asked for.
    juce::var toJSON(const PRT::PatcherState& state, bool includePreserved) const;

    // Called by the editor's destructor: lowers the count, never below 0.
    void editorClosed();

    DiagnosticLog& getLog() noexcept { return log; }
    Backend& getBackend() noexcept { return backend; }
    const PRTParameterFactory& getParameterFactory() const noexcept { return parameterFactory; }
    PRT::PresetPtr getDefaultPreset() const { return defaultPreset; }
    // The reason the last restore was refused; empty after a restore that succeeded.
    const juce::String& getLastRestoreError() const noexcept { return lastRestoreError; }

    // --- processing statistics (written by the audio path while the log is on) ---
    static constexpr std::int32_t kStatisticsMinReset = std::numeric_limits<std::int32_t>::max();
    static constexpr float kStatisticsPeakReset = -100.0f;
    void resetStatistics() noexcept;

    std::atomic<std::int32_t> minBlockSamples{kStatisticsMinReset};
    std::atomic<std::int32_t> maxBlockSamples{0};
    std::atomic<std::int32_t> minBlockChannels{kStatisticsMinReset};
    std::atomic<std::int32_t> maxBlockChannels{0};
    std::atomic<float> statisticsPeaks[2]{{kStatisticsPeakReset}, {kStatisticsPeakReset}};

    TrackData trackData;
    PluginData pluginData;
    std::int32_t uiSkin = 0;
    std::int32_t uiWidth = 0; // 0 or less: the editor's default width

protected:
    PRTParameterFactory parameterFactory;

public:
    std::atomic<std::int32_t> editorCount{0};

    // Audio-path figures the editor reads (bypass detection, statistics line).
    std::atomic<std::int64_t> lastBlockTimeMs{0};
    std::atomic<std::int32_t> processedBlocks{0};
    std::atomic<float> averagePlaybackSpeed{0.0f};

protected:
    PRT::PresetPtr defaultPreset;

private:
    void applyDefaultProgram(const json& presets);
    void sendUsageReport(const GASettings& settings);
    // Applies a state that passed validation; the patch preset last.
    void applySavedState(SavedState& state);

    DiagnosticLog& log;
    juce::String lastRestoreError;
    // Last member, so destroyed first: it cancels and joins its workers.
    Backend backend;
};
} // namespace OV
