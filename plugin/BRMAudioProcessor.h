#pragma once

// The product processor: a multichannel loudspeaker mix (2 to 32 inputs) in, binaural stereo out.
// Per block it hands the head orientation to the patch, puts the host's channels into the
// layouts' order, routes, switches, scales, meters and low-passes them into the 32 patch inputs,
// runs the patch in fixed power-of-two blocks and returns the binaural pair.

#include "BRM_HostOrder.h"
#include "OV_HeadTracker.h"
#include "OV_LayoutExchange.h"
#include "OV_PRTAudioProcessor.h"
#include "OV_PRTWrapper.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace BRM
{
// The delay in samples the patch adds at a sample rate and patch block length.
using PatchDelay = std::function<int(double sampleRate, int patchBlockSize)>;

struct ProcessorOptions
{
    int headTrackerPort = OV::HeadTracker::defaultPort;
    // Empty: the shipped patch's delay, BRMAudioProcessor::patchDelaySamples().
    PatchDelay patchDelay;
    // Connect the head tracker at construction (tests that need no socket turn it off).
    bool connectHeadTracker = true;
};
} // namespace BRM

class BRMAudioProcessor : public OV::PRTAudioProcessor
{
public:
    static constexpr int kPatchInputs = 32;
    static constexpr int kPatchOutputs = 3;
    // Inport tags of the patch: "HT-to-PRT" and "positions-to-PRT".
    static constexpr PRT::MessageTag kHeadOrientationTag = 1536856065u;
    static constexpr PRT::MessageTag kPositionsTag = 2890167875u;
    // Longest arrays a layout state may carry: one entry per patch input, two coordinates each.
    static constexpr int kMaxLayoutInputs = kPatchInputs;
    static constexpr int kMaxCoordinates = 2 * kPatchInputs;

    using PatchDelay = BRM::PatchDelay;
    using Options = BRM::ProcessorOptions;

    BRMAudioProcessor(const json& description, const json& presets, const PRT::BinaryData& data,
                      const OV::GASettings& settings, OV::PRTParameterFactory& factory,
                      OV::Backend::Services services = OV::Backend::Services::forPlugin(),
                      const PatcherFactory& makePatcher = {}, Options options = {});
    ~BRMAudioProcessor() override;

    // --- runtime events ---
    // Messages from the patch are ignored: nothing the patch says changes the reported latency.
    void handleMessageEvent(const PRT::MessageEvent&) override {}

    // --- framework processor ---
    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PRT::JuceAudioProcessor::processBlock;
    juce::AudioProcessorEditor* createNewEditor() override;
    void onStateChange(const juce::var& state) override;
    juce::Result checkStateChange(const juce::var& state) const override;

    // --- layout state ---
    // Applies a layout state from the page or a restore; on success it counts as set, so later
    // preparations keep it instead of applying a default layout. A state that fails validation
    // changes nothing and sends nothing; the result says why.
    juce::Result applyLayoutState(const juce::var& state);
    // Validates a layout state and builds the set and the speaker position list from it.
    static juce::Result parseLayoutState(const juce::var& state, OV::LayoutSet& set, std::vector<double>& positions);
    bool hasLayoutState() const noexcept { return layoutStateSet.load(); }
    juce::String getLastLayoutError() const
    {
        const std::lock_guard<std::mutex> lock(layoutWriter);
        return lastLayoutError;
    }
    // A copy of the set the audio path uses.
    OV::LayoutSet getCurrentLayout() const { return layouts.copyCurrent(); }
    // Frees replaced layout sets the audio thread no longer uses (message thread).
    void collectRetiredLayouts() { layouts.collectRetired(); }

    // --- audio path helpers ---
    // The second-order Butterworth low-pass of the high-cut filters, in single precision, as
    // b0, b1, b2, a1, a2 (a0 = 1). False for a cutoff that is not finite, 0 or less, or at or
    // above half the sample rate: such a channel is not filtered. Cutoffs below 1 Hz use 1 Hz.
    static bool highCutCoefficients(float frequency, double sampleRate, float (&coefficients)[5]) noexcept;
    // The rule for the host's channel order: the host, and for Pro Tools the main input layout.
    static BRM::HostOrderRule chooseHostOrder(OV::HostKind host, const juce::AudioChannelSet& mainInput) noexcept;
    // What the shipped patch delays its input by: the binaural renderer's half block.
    static int patchDelaySamples(double sampleRate, int patchBlockSize) noexcept;

    // The latency reported at the last preparation, and how many warm-up blocks it ran.
    int getReportedLatency() const noexcept { return reportedLatency.load(); }
    int getLastWarmUpBlocks() const noexcept { return lastWarmUpBlocks; }
    const OV::JucePRTWrapper<float>& getWrapper() const noexcept { return wrapper; }
    OV::HeadTracker& getHeadTracker() noexcept { return headTracker; }

    // Shared with the editor: maxima since the editor last read them, and the limiter flag.
    std::atomic<float> inputPeaks[kPatchInputs]{};
    std::atomic<float> outputPeaks[2]{};
    std::atomic<bool> limiterActive{false};
    // Whether the limiter acted in the latest metered block, written before its count. A tick can
    // take a block's flag while the block still runs (before its count), and the next tick then
    // sees that block counted with nothing left to take: the light reads this too, so that it does
    // not go dark for one frame between two blocks that both lit it.
    std::atomic<bool> limiterLitLastBlock{false};
    // Host blocks measured into them (counted while an editor is open), so the editor knows
    // whether a timer tick saw any new block.
    std::atomic<std::uint32_t> meteredBlocks{0};

    // Off: every chunk goes through the wrapper's float path (a test compares the two). On, a
    // chunk of exactly one patch block on the direct path is scaled and converted straight into
    // the core's double inputs, and the core writes the host's left and right itself.
    bool directChunkPath = true;
    // Chunks that took that path since construction (audio thread).
    std::uint64_t getDirectChunks() const noexcept { return directChunks; }
    // Host blocks in which a NaN or an infinity was replaced by silence (any thread).
    std::uint64_t getNonFiniteInputBlocks() const noexcept { return nonFiniteInputBlocks.load(std::memory_order_relaxed); }

    // The editor's page-update state: what it last showed.
    struct HeadDisplay
    {
        float angles[3] = {0.0f, 0.0f, 0.0f};
        bool headTracking = false;
    };
    HeadDisplay shownHead;
    struct PageSnapshot
    {
        float inputPeaks[kPatchInputs] = {};
        float outputPeaks[2] = {};
        bool limiterActive = false;
        HeadDisplay head;
        std::uint32_t meteredBlocks = 0;
    };
    PageSnapshot lastSent;

protected:
    void handlePendingEvents() override;

private:
    void applyDefaultLayout(int numInputs);
    // Publishes a layout state; a default (isDefault) only while no layout has been set.
    juce::Result publishLayout(const juce::var& state, bool isDefault);
    void sendHeadOrientation() noexcept;
    void processChunk(juce::AudioBuffer<float>& buffer, int start, int length, const OV::LayoutSet& layout,
                      bool editorOpen, bool silent, int c, const std::int32_t* order);
    // The rest of a chunk on the direct path (see directChunkPath), once the host's channels are
    // in `ordered`; `m` inputs carry routing, `filtered` may have a high-cut.
    void processDirectChunk(juce::AudioBuffer<float>& buffer, int start, int length, const OV::LayoutSet& layout,
                            bool editorOpen, bool silent, int m, int filtered);
    void warmUp();
    void updateHighCuts(const OV::LayoutSet& layout) noexcept;
    void reportLatency();

    OV::HeadTracker headTracker;
    juce::dsp::IIR::Filter<float> highCutFilters[kPatchInputs];
    // The filters' coefficients follow the layout's cutoffs and the rate; they are worked out
    // when either changes, not in every block. Audio thread only (prepareToPlay invalidates).
    std::array<bool, kPatchInputs> highCutActive{};
    std::uint64_t highCutGeneration = 0;
    double highCutRate = 0.0;
    bool highCutValid = false;
    mutable std::mutex layoutWriter;           // one layout writer at a time (never the audio thread)
    std::uint64_t layoutGeneration = 0; // guarded by layoutWriter

    OV::JucePRTWrapper<float> wrapper;
    OV::LayoutExchange<OV::LayoutSet> layouts;
    std::atomic<bool> layoutStateSet{false};
    juce::String lastLayoutError;
    PatchDelay patchDelay;
    std::atomic<int> reportedLatency{0};
    int lastWarmUpBlocks = 0;

    // Sized by prepareToPlay; the audio path works on them in pieces of at most preparedBlock.
    int preparedBlock = 0;
    BRM::HostOrderRule orderRule = BRM::HostOrderRule::none;
    std::array<std::int32_t, BRM::kMaxOrderChannels> hostOrder{}; // for hostOrderChannels channels
    int hostOrderChannels = -1;
    bool hostReorder = false;
    juce::AudioBuffer<float> mix;       // the 32 patch inputs
    juce::AudioBuffer<float> patchOut;  // the 3 patch outputs
    std::array<const float*, BRM::kMaxOrderChannels> ordered{};
    std::array<float*, kPatchInputs> mixPointers{};
    std::array<float*, kPatchOutputs> outPointers{};
    std::array<float, kPatchInputs> chunkPeaks{};
    std::uint64_t directChunks = 0;
    std::atomic<std::uint64_t> nonFiniteInputBlocks{0};
    bool blockLimited = false; // a chunk of the current host block lit the limiter light

    // The head orientation goes to the patch through a client of its own, fed only by the audio
    // thread (a single-producer queue that does not allocate), with lists from a pool: a list
    // is reused once the engine has let go of it.
    PRT::ParameterEventInterfaceUniquePtr headClient;
    static constexpr int kHeadListPool = 8;
    std::array<std::shared_ptr<PRT::list>, kHeadListPool> headLists;
    int nextHeadList = 0;
    int preparedInputs = -1;
};
