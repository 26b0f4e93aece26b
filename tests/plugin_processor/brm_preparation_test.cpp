// Preparation: the latency reported is the delay an impulse really takes through the processor,
// the warm-up, the default layouts and when they apply, and the bus layouts offered.
#include "brm_support.h"

#include "BRM_DefaultLayouts.h"
#include "OV_PluginFactory.h"

#include <zef/processor.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace brmtest
{
namespace
{
constexpr double kRates[] = {44100, 48000, 96000};
constexpr int kHostBlocks[] = {1, 64, 300, 480, 512, 1024, 8192};

// Sends a unit impulse into host channel `channel` at host sample `at` and returns `length`
// samples of output channel `out`. The host's blocks take the lengths of `blocks` in turn.
std::vector<float> impulseResponse(BRMAudioProcessor& p, int channels, const std::vector<int>& blocks, int channel,
                                   long at, long length, int out = 0)
{
    std::vector<float> result;
    std::size_t next = 0;
    for (long start = 0; start < length;) {
        const int n = blocks[next++ % blocks.size()];
        auto buffer = hostBuffer(channels, n);
        if (at >= start && at < start + n)
            buffer.setSample(channel, static_cast<int>(at - start), 1.0f);
        run(p, buffer);
        for (int t = 0; t < n; ++t)
            result.push_back(buffer.getSample(out, t));
        start += n;
    }
    result.resize(static_cast<size_t>(length));
    return result;
}

std::vector<float> impulseResponse(BRMAudioProcessor& p, int channels, int hostBlock, int channel, long at,
                                   long length, int out = 0)
{
    return impulseResponse(p, channels, std::vector<int>{hostBlock}, channel, at, length, out);
}

// The wrapper's delay and patch block for a host announcing `hostBlock` samples at `rate`.
OV::PRTWrapper<float>::Plan plan(double rate, int hostBlock)
{
    return OV::PRTWrapper<float>::planFor(rate, hostBlock);
}

// Through a probe patch of known delay the impulse comes out exactly `latency` samples late, at
// full size, with silence everywhere else.
TEST(BrmLatency, AnImpulseThroughTheProcessorArrivesExactlyAsLateAsReported)
{
    for (double rate : kRates)
        for (int hostBlock : kHostBlocks) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(hostBlock));
            Build b;
            b.probe = std::make_shared<ProbeRecord>();
            b.probeDelay = 37;
            auto p = make(b);
            p->prepareToPlay(rate, hostBlock);
            ASSERT_EQ(p->getReportedLatency(), plan(rate, hostBlock).delay + 37);
            EXPECT_EQ(p->getLatencySamples(), p->getReportedLatency());

            const long at = 3 * hostBlock + 17;
            const auto out = impulseResponse(*p, 2, hostBlock, 0, at, at + p->getReportedLatency() + 3000);
            for (long t = 0; t < static_cast<long>(out.size()); ++t)
                ASSERT_EQ(out[static_cast<size_t>(t)], t == at + p->getReportedLatency() ? 1.0f : 0.0f) << "sample " << t;
        }
}

// Relative misfit of `out` against `scale` × `row` starting at `lag`, with the best scale. A
// fraction f delays the row by f of a sample more (linear interpolation, as the limiter's
// lookahead reads).
double misfit(const std::vector<float>& out, const castor::matrix<float>& ear, std::size_t row, long lag,
              double f = 0)
{
    const std::size_t taps = ear.cols();
    double cross = 0, self = 0, energy = 0;
    for (std::size_t k = 0; k < taps + 1; ++k) {
        const double now = k < taps ? ear(row, k) : 0.0;
        const double before = k > 0 ? ear(row, k - 1) : 0.0;
        const double h = (1 - f) * now + f * before;
        cross += double(out[static_cast<size_t>(lag) + k]) * h;
        self += h * h;
    }
    for (float v : out)
        energy += double(v) * v;
    if (self <= 0 || energy <= 0)
        return 1.0;
    return 1.0 - cross * cross / (self * energy); // 0: out is exactly a scaled copy of the row
}

// Leaves the output stage nothing but its delay and gain: every band of "MUSIC" passes its input
// (output mode 1, set through the store's boxes and sent by applying "Mode" 0 again at once;
// "Mode" 1 would also change the renderer's set), the room is off ("Contour" 0) and "Limiter" is
// off, whose unlimited path has the same lookahead delay.
void makeOutputStageTransparent(BRMAudioProcessor& p, int hostBlock, double rate)
{
    const auto listin = PRT::StringHasher::hash32("listin");
    for (const char* slot : {"g[6]", "g[7]", "g[8]", "g[9]", "g[10]", "g[11]"}) {
        const std::string path = std::string("STORE/") + slot + "/message_obj-38";
        p.getCoreObject().sendMessage(listin, std::make_unique<PRT::list>(PRT::list{1}),
                                      PRT::StringHasher::hash32(path.c_str()));
    }
    p.getCoreObject().scheduleEvent(PRT::MessageEvent{PRT::StringHasher::hash32("valin"),
                                                      PRT::StringHasher::hash32("number_obj-64"), 0,
                                                      PRT::MessageEvent::Number, 0.0, nullptr, nullptr});
    hostParameter(p, "Contour").setValueNotifyingHost(0.0f);
    hostParameter(p, "Limiter").setValueNotifyingHost(0.0f);
    for (long t = 0; t < static_cast<long>(0.3 * rate); t += hostBlock) {
        auto buffer = hostBuffer(2, hostBlock);
        run(p, buffer);
    }
}

// Through the shipped patch, its output stage reduced to its delay and gain, the impulse comes
// out as a measured head-related response whose tap 0 sits exactly at the reported latency. The
// response's own leading silence (the sound travelling to the ears, at least 0.2 ms in these
// sets) belongs to the filter, not to the latency: the plug-in's delay is the renderer's, the
// wrapper's and the output limiter's lookahead (1 ms, split over two samples where it is not a
// whole number of them), nothing else.
TEST(BrmLatency, TheShippedPatchRendersAMeasuredResponseFromTheReportedLatencyOn)
{
    for (double rate : kRates) {
        for (int hostBlock : kHostBlocks) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, block " + std::to_string(hostBlock));
            auto p = make(Build{});
            p->prepareToPlay(rate, hostBlock);
            makeOutputStageTransparent(*p, hostBlock, rate);
            const int fixed = plan(rate, hostBlock).patchBlock;
            const long latency = p->getReportedLatency();
            const double lookahead = rate * 0.001;
            ASSERT_EQ(latency, plan(rate, hostBlock).delay + fixed / 2 + std::lround(lookahead));
            const double f = lookahead - std::round(lookahead); // the share landing one sample later
            EXPECT_LE(latency, 0.0127 * rate) << "within about 12 ms, whatever the host announces";

            ZEF::Processor reference;
            reference.prepare(rate, static_cast<std::uint64_t>(fixed));
            const castor::hrirtools* set = reference.getActiveSet();
            ASSERT_NE(set, nullptr);
            const std::size_t taps = set->left.cols();

            const long at = 2 * fixed + 5;
            const auto out = impulseResponse(*p, 2, hostBlock, 0, at, at + latency + static_cast<long>(taps) + 8);
            for (long t = 0; t < at + latency; ++t)
                ASSERT_LT(std::abs(out[static_cast<size_t>(t)]), 1e-6f) << "nothing before tap 0, sample " << t;
            ASSERT_GE(f, 0.0);
            const std::vector<float> tail(out.begin() + at + latency - 3, out.end());

            // The measured response (either ear, any direction) the output is a copy of.
            const castor::matrix<float>* bestEar = nullptr;
            std::size_t bestRow = 0;
            double best = 2.0;
            for (const auto* ear : {&set->left, &set->right})
                for (std::size_t row = 0; row < ear->rows(); ++row) {
                    const double m = misfit(tail, *ear, row, 3, f);
                    if (m < best)
                        best = m, bestEar = ear, bestRow = row;
                }
            ASSERT_NE(bestEar, nullptr);
            EXPECT_LT(best, 1e-3) << "the output is a measured response";
            for (long shift : {-3, -2, -1, 1, 2, 3})
                EXPECT_GT(misfit(tail, *bestEar, bestRow, 3 + shift, f), best + 1e-3)
                    << "the response starts " << shift << " samples off the reported latency";
        }
    }
}

// Hosts split blocks at loop points and for automation, and announce far longer blocks than they
// send: whatever arrives, the delay stays the one reported at preparation and never changes while
// playing (no latency change is ever posted), and it stays within about 11 ms.
TEST(BrmLatency, TheDelayStaysAsReportedWhateverBlockLengthsTheHostSends)
{
    struct Case
    {
        const char* name;
        double rate;
        int announced;
        std::vector<int> sent;
        int latency; // through a patch of 37 samples' delay
    };
    const Case cases[] = {
        {"PowerOfTwoThenOneShortBlock", 48000, 512, {512, 512, 512, 200, 312, 512, 512, 512, 512, 512}, 37},
        {"Announces8192Sends1024", 48000, 8192, {1024}, 255 + 37},
        {"Announces8192Sends8192", 48000, 8192, {8192}, 255 + 37},
        {"Announces8192SendsOddSizes", 48000, 8192, {1000, 17, 3001, 1, 4096, 777}, 255 + 37},
        {"Announces8192At96k", 96000, 8192, {1024, 333, 8192}, 511 + 37},
        {"Announces8192At44k", 44100, 8192, {1024, 8192, 999}, 255 + 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build b;
        b.probe = std::make_shared<ProbeRecord>();
        b.probeDelay = 37;
        auto p = make(b);
        p->prepareToPlay(c.rate, c.announced);
        ASSERT_EQ(p->getLatencySamples(), c.latency);
        EXPECT_LE(p->getLatencySamples(), 0.0117 * c.rate);

        // An impulse well after the host's last split block arrives exactly as late as reported.
        long total = 0;
        for (int n : c.sent)
            total += n;
        const long at = total + 5 * 1024 + 11;
        const auto out = impulseResponse(*p, 2, c.sent, 0, at, at + c.latency + 2000);
        for (long t = 0; t < static_cast<long>(out.size()); ++t)
            ASSERT_EQ(out[static_cast<size_t>(t)], t == at + c.latency ? 1.0f : 0.0f) << "sample " << t;
        p->deliverPendingEvents(); // what the message thread would do meanwhile
        EXPECT_EQ(p->getLatencySamples(), c.latency);
        EXPECT_EQ(b.probe->wrongLengthBlocks.load(), 0) << "the patch only runs whole blocks";
    }

    // The shipped patch: a host that announces 512 samples at 48 kHz and splits one block keeps
    // its 256 samples and the limiter's 48.
    auto p = make(Build{});
    p->prepareToPlay(48000, 512);
    for (int n : {512, 300, 212, 512}) {
        auto buffer = hostBuffer(2, n);
        run(*p, buffer);
    }
    p->deliverPendingEvents();
    EXPECT_EQ(p->getLatencySamples(), 256 + 48);
}

TEST(BrmPreparation, WarmUpRunsAboutOneSecondOnlyWhenSomethingChanged)
{
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    auto p = make(b);
    p->prepareToPlay(48000, 512);
    EXPECT_EQ(p->getLastWarmUpBlocks(), 94);
    EXPECT_EQ(b.probe->blocks.load(), 94);
    EXPECT_NEAR(p->getCoreObject().getCurrentTime(), 94 * 512 * 1000.0 / 48000, 1e-6);
    EXPECT_EQ(b.probe->preparedBlock.load(), 512);

    p->prepareToPlay(48000, 512);
    EXPECT_EQ(p->getLastWarmUpBlocks(), 0) << "nothing changed";
    EXPECT_EQ(b.probe->blocks.load(), 94);

    p->prepareToPlay(96000, 512);
    EXPECT_EQ(p->getLastWarmUpBlocks(), 188);
    EXPECT_EQ(b.probe->preparedRate.load(), 96000);

    p->prepareToPlay(96000, 300);
    EXPECT_EQ(p->getLastWarmUpBlocks(), 320);
    EXPECT_EQ(b.probe->preparedBlock.load(), 512);

    p->prepareToPlay(48000, 8192);
    EXPECT_EQ(p->getLastWarmUpBlocks(), 6);
    EXPECT_EQ(b.probe->preparedBlock.load(), 256) << "the patch block stays small whatever the host announces";
    EXPECT_EQ(b.probe->wrongLengthBlocks.load(), 0);
}

// The figures at common settings: half the patch block, plus one block less a sample when the
// host block is not a power of two, plus the limiter's 1 ms lookahead.
TEST(BrmPreparation, LatencyAtCommonSettings)
{
    struct Case
    {
        double rate;
        int block;
        int latency;
    };
    const Case cases[] = {{48000, 512, 256 + 48},  {44100, 512, 256 + 44},  {96000, 512, 256 + 96},
                          {48000, 480, 383 + 48},  {44100, 64, 32 + 44},    {96000, 1024, 512 + 96},
                          {48000, 1024, 512 + 48}, {48000, 8192, 383 + 48}, {44100, 8192, 383 + 44},
                          {96000, 8192, 767 + 96}, {192000, 8192, 1535 + 192}, {48000, 1, 31 + 16 + 48}};
    for (const auto& c : cases) {
        auto p = make(Build{});
        p->prepareToPlay(c.rate, c.block);
        EXPECT_EQ(p->getLatencySamples(), c.latency) << c.rate << " / " << c.block;
    }
}

TEST(BrmDefaultLayouts, AllTwentyFourParseWithTheirChannelCountsLfesAndRings)
{
    for (int n = BRM::kMinDefaultLayoutChannels; n <= BRM::kMaxDefaultLayoutChannels; ++n) {
        SCOPED_TRACE(n);
        OV::LayoutSet set;
        std::vector<double> positions;
        const auto result = BRMAudioProcessor::parseLayoutState(state(BRM::defaultLayoutFor(n)), set, positions);
        ASSERT_TRUE(result.wasOk()) << result.getErrorMessage();
        ASSERT_EQ(set.routing.size(), static_cast<size_t>(n));
        ASSERT_EQ(positions.size(), static_cast<size_t>(2 * n));
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(set.routing[static_cast<size_t>(i)], i);
            EXPECT_EQ(set.states[static_cast<size_t>(i)], 1);
        }
        const bool hasLfe = n == 6 || n == 8 || n == 10 || n == 12 || n == 14 || n == 16 || n == 20 || n == 24;
        for (int i = 0; i < n; ++i) {
            const bool lfe = hasLfe && (i == 3 || (n == 24 && i == 9));
            EXPECT_EQ(set.highCutFrequency[static_cast<size_t>(i)], lfe ? 120.0f : -1.0f) << i;
            EXPECT_EQ(set.gains[static_cast<size_t>(i)], lfe ? 3.1622776601683795f : 1.0f) << i;
        }
        const bool ring = n == 4 || n == 17 || n == 18 || n == 21 || n == 22 || n == 23 || n == 25;
        if (ring) {
            for (int k = 0; k < n / 2; ++k) {
                const double a = (k + 0.5) * 360.0 / n;
                EXPECT_NEAR(-positions[static_cast<size_t>(4 * k)], a, 1e-13);
                EXPECT_NEAR(-positions[static_cast<size_t>(4 * k + 2)], -a, 1e-13);
            }
            if (n % 2 == 1) {
                EXPECT_EQ(-positions[static_cast<size_t>(2 * n - 2)], -180.0);
            }
        }
    }
    EXPECT_EQ(BRM::defaultLayoutFor(1), nullptr);
    EXPECT_EQ(BRM::defaultLayoutFor(26), nullptr);
    OV::LayoutSet set;
    std::vector<double> positions;
    ASSERT_TRUE(BRMAudioProcessor::parseLayoutState(state(BRM::defaultLayoutFor(17)), set, positions).wasOk());
    EXPECT_NEAR(-positions[0], 10.58823529411768, 1e-13);
    EXPECT_NEAR(-positions[4], 31.764705882352928, 1e-13);
    ASSERT_TRUE(BRMAudioProcessor::parseLayoutState(state(BRM::defaultLayoutFor(18)), set, positions).wasOk());
    EXPECT_EQ(-positions[0], 10.0);
    EXPECT_EQ(-positions[32], 170.0);
}

// Every input of the default buses is heard: each count from 2 to 32 (the LV2 build always has
// 32) gets a layout that routes every input, on, at unit gain or the LFE's, to a position.
TEST(BrmDefaultLayouts, PreparationAppliesTheDefaultForTheInputCountAndSendsItsPositions)
{
    for (int n = 2; n <= 32; ++n) {
        SCOPED_TRACE(n);
        Build b;
        b.probe = std::make_shared<ProbeRecord>();
        b.inputs = n;
        auto p = make(b);
        p->prepareToPlay(48000, 512);
        const auto layout = p->getCurrentLayout();
        ASSERT_EQ(layout.routing.size(), static_cast<size_t>(n)) << p->getLastLayoutError();
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(layout.routing[static_cast<size_t>(i)], i);
            EXPECT_EQ(layout.states[static_cast<size_t>(i)], 1);
            EXPECT_GE(layout.gains[static_cast<size_t>(i)], 1.0f);
        }
        EXPECT_FALSE(p->hasLayoutState()) << "a default is no layout state of its own";
        auto buffer = hostBuffer(n, 512);
        run(*p, buffer);
        const std::lock_guard<std::mutex> lock(b.probe->mutex);
        ASSERT_EQ(b.probe->positions.size(), 1u);
        ASSERT_EQ(b.probe->positions[0].size(), static_cast<size_t>(2 * n));
        if (n == 12) {
            const std::vector<double> want = {-30, 0, 30, 0, -0.0, 0, -0.0, -15, -90, 0, 90, 0,
                                              -135, 0, 135, 0, -45, 45, 45, 45, -135, 45, 135, 45};
            EXPECT_EQ(b.probe->positions[0], want);
            EXPECT_EQ(layout.gains[3], 3.1622776601683795f);
            EXPECT_EQ(layout.highCutFrequency[3], 120.0f);
        }
        if (n > BRM::kMaxDefaultLayoutChannels) {
            // No standard layout: the ring rule, every speaker in its own direction.
            const auto& positions = b.probe->positions[0];
            for (int k = 0; k < n / 2; ++k) {
                const double a = (k + 0.5) * 360.0 / n;
                EXPECT_NEAR(-positions[static_cast<size_t>(4 * k)], a, 1e-13);
                EXPECT_NEAR(-positions[static_cast<size_t>(4 * k + 2)], -a, 1e-13);
            }
            if (n % 2 == 1) {
                EXPECT_EQ(-positions[static_cast<size_t>(2 * n - 2)], -180.0);
            }
        }
    }
    EXPECT_TRUE(BRM::defaultLayoutText(1).empty());
    EXPECT_TRUE(BRM::defaultLayoutText(33).empty());
    EXPECT_EQ(BRM::defaultLayoutText(25), BRM::defaultLayoutFor(25));
}

// A layout the page set or a restore brought back is never replaced by the default.
TEST(BrmDefaultLayouts, PreparationKeepsALayoutThatWasSetOrRestored)
{
    const char* custom =
        R"({"routing":[1,0],"states":[1,0],"gains":[0.5,1],"highCutFrequency":[-1,-1],"coordinates":[10,0,-10,0]})";
    struct Case
    {
        const char* name;
        int how; // 0 page, 1 restore, 2 refused page state, 3 editor open without any state
        std::vector<std::int32_t> routing;
    };
    const Case cases[] = {{"page", 0, {1, 0}}, {"restore", 1, {1, 0}}, {"refused", 2, {0, 1}}, {"editor", 3, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = make(Build{});
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        if (c.how == 0) {
            ASSERT_TRUE(p->applyLayoutState(state(custom)).wasOk());
        }
        if (c.how == 1) {
            auto source = make(Build{});
            source->pluginData.state = state(custom);
            juce::MemoryBlock saved;
            source->getStateInformation(saved);
            p->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        }
        if (c.how == 2) {
            EXPECT_TRUE(p->applyLayoutState(state(R"({"routing":[0]})")).failed());
        }
        if (c.how == 3)
            editor.reset(p->createEditor());
        p->prepareToPlay(48000, 512);
        p->prepareToPlay(44100, 256);
        EXPECT_EQ(p->getCurrentLayout().routing, c.routing);
        editor.reset();
    }
}

TEST(BrmBusLayouts, TwoToThirtyTwoInputsOrSixteenStereoBusesInLive)
{
    auto p = make(Build{});
    for (int n = 1; n <= 33; ++n) {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(juce::AudioChannelSet::discreteChannels(n));
        layout.outputBuses.add(juce::AudioChannelSet::stereo());
        EXPECT_EQ(p->isBusesLayoutSupported(layout), n >= 2 && n <= 32) << n;
        layout.outputBuses.clear(); // outputs play no part
        EXPECT_EQ(p->isBusesLayoutSupported(layout), n >= 2 && n <= 32) << n;
    }
    EXPECT_FALSE(p->isBusesLayoutSupported({}));

    const OV::ScopedHostOverride live(OV::HostInfo{OV::HostKind::abletonLive, "Ableton Live 11"});
    for (int buses : {1, 15, 16, 17}) {
        juce::AudioProcessor::BusesLayout layout;
        for (int i = 0; i < buses; ++i)
            layout.inputBuses.add(juce::AudioChannelSet::stereo());
        EXPECT_EQ(p->isBusesLayoutSupported(layout), buses == 16) << buses;
    }
    juce::AudioProcessor::BusesLayout mixed;
    for (int i = 0; i < 16; ++i)
        mixed.inputBuses.add(juce::AudioChannelSet::stereo());
    mixed.inputBuses.add(juce::AudioChannelSet::mono());
    EXPECT_TRUE(p->isBusesLayoutSupported(mixed)) << "a 17th bus that is not stereo ends the run";

    // The factory's Live instance has exactly those buses and accepts them.
    Build b;
    b.live = true;
    auto inLive = make(b);
    EXPECT_EQ(inLive->getBusCount(true), 16);
    EXPECT_TRUE(inLive->isBusesLayoutSupported(inLive->getBusesLayout()));
    EXPECT_EQ(inLive->getTotalNumInputChannels(), 32);
}

TEST(BrmBusLayouts, TheAudioUnitHolderBuildsTheProductProcessor)
{
    const auto processor = OV::instantiateAsAudioUnit();
    ASSERT_NE(processor, nullptr);
    auto* brm = dynamic_cast<BRMAudioProcessor*>(processor.get());
    ASSERT_NE(brm, nullptr);
    EXPECT_EQ(brm->getTotalNumInputChannels(), 32);
    EXPECT_EQ(brm->getTotalNumOutputChannels(), 2);
}
} // namespace
} // namespace brmtest
