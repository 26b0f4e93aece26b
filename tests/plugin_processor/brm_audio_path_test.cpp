// The audio path: host channel orders, routing with on/off and gain, meters, the limiter
// indicator and the high-cut filters.
#include "brm_support.h"

#include "OV_JuceCompat.h"
#include "PRT_PatchSupport.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <thread>

namespace brmtest
{
namespace
{
// Every table a rule makes is a permutation: no channel summed, none lost.
TEST(BrmHostOrder, EveryTableIsAPermutation)
{
    using R = BRM::HostOrderRule;
    for (R rule : {R::proTools704, R::proTools706, R::proTools904, R::proTools906, R::logic12, R::reaper})
        for (int n = 1; n <= BRM::kMaxOrderChannels; ++n) {
            std::vector<std::int32_t> order(static_cast<size_t>(n), -7);
            if (!BRM::makeHostOrder(rule, n, order.data()))
                continue;
            std::vector<std::int32_t> sorted = order;
            std::sort(sorted.begin(), sorted.end());
            std::vector<std::int32_t> expected(static_cast<size_t>(n));
            std::iota(expected.begin(), expected.end(), 0);
            EXPECT_EQ(sorted, expected) << "rule " << static_cast<int>(rule) << ", " << n << " channels";
        }
    std::int32_t order[12];
    EXPECT_FALSE(BRM::makeHostOrder(R::logic12, 11, order));
    EXPECT_FALSE(BRM::makeHostOrder(R::reaper, 20, order));
    EXPECT_FALSE(BRM::makeHostOrder(R::none, 12, order));
}

struct OrderCase
{
    const char* name;
    OV::HostKind host;
    juce::AudioChannelSet layout;
    std::vector<std::int32_t> order; // host channel i lands on position order[i]
};

// Each host channel carries its own number; the patch must find it at its position.
TEST(BrmHostOrder, HostChannelsReachThePatchInputsOfTheirPositions)
{
    auto ramp = [](int n) {
        std::vector<std::int32_t> v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), 0);
        return v;
    };
    std::vector<std::int32_t> reaper32 = ramp(19);
    for (int v : {26, 27, 20, 21, 22, 23, 24, 25, 28, 29, 30, 31, 19})
        reaper32.push_back(v);
    std::vector<std::int32_t> reaper27 = ramp(19);
    for (int v : {25, 26, 20, 21, 22, 23, 24, 19})
        reaper27.push_back(v);
    const OrderCase cases[] = {
        {"ProTools714", OV::HostKind::avidProTools, juce::AudioChannelSet::create7point1point4(),
         {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 6, 7}},
        {"ProTools704", OV::HostKind::avidProTools, juce::AudioChannelSet::create7point0point4(),
         {0, 1, 2, 3, 4, 7, 8, 9, 10, 5, 6}},
        {"ProTools906", OV::HostKind::avidProTools, OV::JuceCompat::create9point0point6(),
         {0, 1, 2, 3, 4, 9, 10, 13, 14, 5, 6, 7, 8, 11, 12}},
        {"ProTools914", OV::HostKind::avidProTools, OV::JuceCompat::create9point1point4(),
         {0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 6, 7, 8, 9}},
        {"ProToolsOther12", OV::HostKind::avidProTools, juce::AudioChannelSet::discreteChannels(12), ramp(12)},
        {"Logic12", OV::HostKind::appleLogicPro, juce::AudioChannelSet::discreteChannels(12),
         {0, 1, 2, 3, 6, 7, 4, 5, 8, 9, 10, 11}},
        {"Logic10", OV::HostKind::appleLogicPro, juce::AudioChannelSet::discreteChannels(10), ramp(10)},
        {"Reaper24", OV::HostKind::reaper, juce::AudioChannelSet::discreteChannels(24),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 23, 19}},
        {"Reaper27", OV::HostKind::reaper, juce::AudioChannelSet::discreteChannels(27), reaper27},
        {"Reaper32", OV::HostKind::reaper, juce::AudioChannelSet::discreteChannels(32), reaper32},
        {"Reaper20", OV::HostKind::reaper, juce::AudioChannelSet::discreteChannels(20), ramp(20)},
        {"Unknown12", OV::HostKind::unknown, juce::AudioChannelSet::create7point1point4(), ramp(12)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const OV::ScopedHostOverride host(OV::HostInfo{c.host, c.name});
        Build b;
        b.probe = std::make_shared<ProbeRecord>();
        b.inputLayout = c.layout;
        auto p = make(b);
        const int n = c.layout.size();
        ASSERT_EQ(static_cast<size_t>(n), c.order.size());
        ASSERT_TRUE(p->applyLayoutState(state(identityState(n).c_str())).wasOk());
        p->prepareToPlay(48000, 512);
        auto buffer = hostBuffer(n, 512, [](int ch, int) { return float(ch + 1); });
        run(*p, buffer);
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(b.probe->lastInputs[static_cast<size_t>(c.order[static_cast<size_t>(i)])], i + 1.0)
                << "host channel " << i;
    }
}

// Routing, on/off and gain combine; the meter shows the routed input before on/off and gain.
TEST(BrmAudioPath, RoutingStatesAndGainsFeedThePatchAndMetersReadBeforeThem)
{
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    b.inputs = 6;
    auto p = make(b);
    p->prepareToPlay(48000, 512);
    // Input 3 points past the six host channels, input 4 nowhere; input 1 is off, input 5 at gain 0.
    ASSERT_TRUE(p->applyLayoutState(state(R"({"routing":[1,0,2,6,-1,0],"states":[1,0,1,1,1,1],
        "gains":[0.5,2,-1,1,1,0],"highCutFrequency":[-1,-1,-1,-1,-1,-1],"coordinates":[]})")).wasOk());
    const std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
    auto buffer = hostBuffer(6, 512, [](int ch, int) { return ch == 0 ? 0.25f : ch == 1 ? -0.75f : ch == 2 ? 0.125f : 0.0f; });
    run(*p, buffer);
    struct Expect
    {
        double input;
        float meter;
    };
    const Expect expected[] = {{-0.375, 0.75f}, {0.0, 0.25f}, {-0.125, 0.125f}, {0, 0}, {0, 0}, {0, 0.25f}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(b.probe->lastInputs[static_cast<size_t>(i)], expected[i].input) << "patch input " << i;
        EXPECT_EQ(p->inputPeaks[i].load(), expected[i].meter) << "meter " << i;
    }
    // Only as many patch inputs as the block has channels are fed.
    ASSERT_TRUE(p->applyLayoutState(state(R"({"routing":[0,0,0,0,0,0,0],"states":[1,1,1,1,1,1,1],
        "gains":[1,1,1,1,1,1,1],"highCutFrequency":[],"coordinates":[]})")).wasOk());
    run(*p, buffer = hostBuffer(6, 512, [](int, int) { return 0.5f; }));
    EXPECT_EQ(b.probe->lastInputs[5], 0.5);
    EXPECT_EQ(b.probe->lastInputs[6], 0.0);
    run(*p, buffer = hostBuffer(6, 512, [](int ch, int) { return ch == 0 ? 0.25f : ch == 1 ? -0.75f : 0.0f; }));
    EXPECT_EQ(buffer.getSample(2, 100), 0.0f) << "host channels past the stereo output are silent";
    EXPECT_EQ(buffer.getSample(0, 100), 0.25f);
    EXPECT_EQ(buffer.getSample(1, 100), 0.25f);
}

TEST(BrmAudioPath, TheHostGetsThePatchsLeftAndRight)
{
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    b.inputs = 3;
    auto p = make(b);
    p->prepareToPlay(48000, 512);
    ASSERT_TRUE(p->applyLayoutState(state(R"({"routing":[1,0],"states":[1,1],"gains":[0.5,1],
        "highCutFrequency":[-1,-1],"coordinates":[]})")).wasOk());
    const std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
    auto buffer = hostBuffer(3, 512, [](int ch, int) { return ch == 0 ? 0.25f : ch == 1 ? -0.75f : 0.125f; });
    run(*p, buffer);
    // The patch's left and right come back on host channels 0 and 1; the rest is silent.
    EXPECT_EQ(buffer.getSample(0, 100), -0.375f);
    EXPECT_EQ(buffer.getSample(1, 100), 0.25f);
    EXPECT_EQ(buffer.getSample(2, 100), 0.0f);
    EXPECT_EQ(p->outputPeaks[0].load(), 0.375f);
    EXPECT_EQ(p->outputPeaks[1].load(), 0.25f);
}

TEST(BrmAudioPath, MetersAndLimiterFlagOnlyMoveWhileAnEditorIsOpen)
{
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    b.inputs = 3;
    auto p = make(b);
    p->prepareToPlay(48000, 512);
    ASSERT_TRUE(p->applyLayoutState(state(identityState(3).c_str())).wasOk());
    auto thirdOutput = [&](float value) {
        auto buffer = hostBuffer(3, 512);
        for (int t = 0; t < 512; ++t)
            buffer.setSample(2, t, t == 300 ? value : 0.1f);
        run(*p, buffer);
    };
    thirdOutput(0.9f);
    EXPECT_FALSE(p->limiterActive.load()) << "no editor";
    EXPECT_EQ(p->inputPeaks[2].load(), 0.0f);

    const std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());
    thirdOutput(0.5f);
    EXPECT_FALSE(p->limiterActive.load()) << "exactly 0.5 is not above 0.5";
    EXPECT_EQ(p->inputPeaks[2].load(), 0.5f);
    EXPECT_FALSE(p->limiterLitLastBlock.load());
    thirdOutput(0.50001f);
    EXPECT_TRUE(p->limiterActive.load());
    EXPECT_TRUE(p->limiterLitLastBlock.load()) << "the block's own state";
    thirdOutput(0.0f);
    EXPECT_TRUE(p->limiterActive.load()) << "stays set until the editor reads it";
    EXPECT_FALSE(p->limiterLitLastBlock.load()) << "the latest block did not light it";
    for (int i = 3; i < 32; ++i)
        EXPECT_EQ(p->inputPeaks[i].load(), 0.0f);
}

// "Limiter" switched off and on again within its 30 ms crossfade, through the whole processor with
// a tone far above the ceiling at the output ("Volume" +18 dB): the crossfade turns back from
// where it stands, so the output moves no faster than the limited and the unlimited signals
// themselves do, and once it is back at the limited side no sample exceeds the ceiling (the
// limiter's output gain of -0.1 dB times its 0 dB threshold).
TEST(BrmAudioPath, TheLimiterSwitchedBackWithinItsCrossfadeTurnsWithoutAJumpAndHoldsTheCeiling)
{
    constexpr double kRate = 48000;
    constexpr int kBlock = 512;
    Build b;
    b.inputs = 2;
    auto p = make(b);
    p->prepareToPlay(kRate, kBlock);
    hostParameter(*p, "Volume").setValueNotifyingHost(1.0f);
    auto& limiter = hostParameter(*p, "Limiter");
    limiter.setValueNotifyingHost(1.0f);

    long t = 0;
    // Runs `seconds` of a 200 Hz tone at 0.5 on both inputs; appends both outputs.
    auto play = [&](double seconds, std::vector<float>& left, std::vector<float>& right) {
        for (long end = t + long(seconds * kRate); t < end; t += kBlock) {
            auto buffer = hostBuffer(2, kBlock);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    buffer.setSample(ch, i, float(0.5 * std::sin(2 * M_PI * 200 * double(t + i) / kRate)));
            run(*p, buffer);
            for (int i = 0; i < kBlock; ++i) {
                left.push_back(buffer.getSample(0, i));
                right.push_back(buffer.getSample(1, i));
            }
        }
    };
    auto largestStep = [](const std::vector<float>& v, std::size_t from) {
        float step = 0;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < v.size(); ++i)
            step = std::max(step, std::abs(v[i] - v[i - 1]));
        return step;
    };
    auto peak = [](const std::vector<float>& v, std::size_t from) {
        float m = 0;
        for (std::size_t i = from; i < v.size(); ++i)
            m = std::max(m, std::abs(v[i]));
        return m;
    };
    const float ceiling = static_cast<float>(std::pow(10.0, 0.05 * -0.1)) * (1 + 1e-6f);

    // Limited and settled (past the start-up silence and fade-in).
    std::vector<float> limited[2];
    play(0.6, limited[0], limited[1]);
    const std::size_t settled = limited[0].size() - std::size_t(0.1 * kRate);

    // Off, and on again one block (10.7 ms) later; then 300 ms.
    std::vector<float> turned[2];
    limiter.setValueNotifyingHost(0.0f);
    play(double(kBlock) / kRate, turned[0], turned[1]);
    limiter.setValueNotifyingHost(1.0f);
    play(0.3, turned[0], turned[1]);

    // Off for good: the unlimited signal's own movement.
    std::vector<float> unlimited[2];
    limiter.setValueNotifyingHost(0.0f);
    play(0.3, unlimited[0], unlimited[1]);
    const std::size_t dry = unlimited[0].size() - std::size_t(0.1 * kRate);

    // The ramp back up takes 30 ms from the second switch; the plug-in's delay and a block on top.
    const std::size_t back = std::size_t(kBlock) + std::size_t(0.03 * kRate) + std::size_t(p->getLatencySamples()) +
                             std::size_t(kBlock);
    ASSERT_LT(back, turned[0].size());
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch == 0 ? "left" : "right");
        ASSERT_GT(peak(limited[ch], settled), 0.5f * ceiling) << "the tone reaches the limiter";
        EXPECT_LE(peak(limited[ch], settled), ceiling);
        ASSERT_GT(peak(unlimited[ch], dry), 2.0f * ceiling) << "unlimited, the tone is far above the ceiling";
        EXPECT_GT(peak(turned[ch], 0), ceiling) << "the switch went part of the way off";
        EXPECT_LE(peak(turned[ch], back), ceiling) << "back on, the ceiling holds";
        // A crossfade moves at most as fast as the faster of its two signals, plus the change of
        // its weight (1/1440 per sample) times their difference.
        const float bound = std::max(largestStep(limited[ch], settled), largestStep(unlimited[ch], dry)) + 0.01f;
        EXPECT_LE(largestStep(turned[ch], 0), bound) << "no jump where the switch turns";
    }
}

// A chunk of one whole patch block skips the wrapper: its inputs are scaled and converted in one
// pass, the core writes the host's channels. Everything the patch and the host see must be what
// the wrapper's path gives, bit for bit: every input sample, the outputs, meters and flag, over
// whole, partial and multiple blocks, high-cuts, switched-off, unrouted and shared inputs,
// silent blocks, non-finite samples and a layout change.
TEST(BrmAudioPath, DirectChunksMatchTheWrappersPathBitForBit)
{
    struct Side
    {
        Build build;
        std::unique_ptr<BRMAudioProcessor> processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };
    Side sides[2];
    for (int k = 0; k < 2; ++k) {
        sides[k].build.probe = std::make_shared<ProbeRecord>();
        sides[k].build.probeDelay = 5;
        sides[k].build.inputs = 12;
        sides[k].processor = make(sides[k].build);
        sides[k].processor->directChunkPath = k == 0;
        sides[k].processor->prepareToPlay(48000, 256);
        sides[k].editor.reset(sides[k].processor->createEditor());
    }
    const char* layouts[] = {
        R"({"routing":[0,1,2,3,4,5,-1,7,8,2,10,11],"states":[1,1,1,1,0,1,1,1,1,1,1,1],
            "gains":[0.7,1,1.3,3.16,1,0.5,1,-2,1,0.25,1e-3,1],
            "highCutFrequency":[-1,-1,-1,120,-1,-1,-1,2000,-1,-1,-1,300],"coordinates":[]})",
        R"({"routing":[11,0,1,2,3,4,5,6,7,8,9,10],"states":[1,1,0,1,1,1,1,1,1,1,1,1],
            "gains":[1,1,1,1,1.5,1,1,1,1,1,1,1],
            "highCutFrequency":[80,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1],"coordinates":[]})"};
    const int lengths[] = {256, 256, 100, 512, 256, 1, 700, 256, 255, 256};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.5f, 1.5f);
    for (int block = 0; block < 120; ++block) {
        if (block % 60 == 0)
            for (auto& side : sides)
                ASSERT_TRUE(side.processor->applyLayoutState(state(layouts[block / 60])).wasOk());
        const int n = lengths[block % 10];
        auto input = hostBuffer(12, n);
        for (int ch = 0; ch < 12; ++ch)
            for (int t = 0; t < n; ++t)
                input.setSample(ch, t, noise(random));
        if (block == 33)
            input.setSample(3, n / 2, std::numeric_limits<float>::quiet_NaN());
        if (block == 47)
            input.setSample(1, 0, std::numeric_limits<float>::infinity());
        if (block % 13 == 6)
            input.clear();
        juce::AudioBuffer<float> outputs[2];
        for (int k = 0; k < 2; ++k) {
            outputs[k].makeCopyOf(input);
            run(*sides[k].processor, outputs[k]);
        }
        ASSERT_EQ(sides[0].build.probe->inputHash.load(), sides[1].build.probe->inputHash.load())
            << "patch inputs of block " << block;
        for (int ch = 0; ch < 12; ++ch)
            ASSERT_EQ(std::memcmp(outputs[0].getReadPointer(ch), outputs[1].getReadPointer(ch),
                                  sizeof(float) * static_cast<size_t>(n)),
                      0)
                << "host channel " << ch << " of block " << block;
        for (int i = 0; i < BRMAudioProcessor::kPatchInputs; ++i)
            ASSERT_EQ(sides[0].processor->inputPeaks[i].load(), sides[1].processor->inputPeaks[i].load()) << i;
        for (int k = 0; k < 2; ++k)
            ASSERT_EQ(sides[0].processor->outputPeaks[k].load(), sides[1].processor->outputPeaks[k].load()) << k;
        ASSERT_EQ(sides[0].processor->limiterActive.load(), sides[1].processor->limiterActive.load());
    }
    EXPECT_TRUE(sides[0].processor->limiterActive.load()) << "the flag was compared while it moved";
    EXPECT_GT(sides[0].processor->getDirectChunks(), 60u);
    EXPECT_EQ(sides[1].processor->getDirectChunks(), 0u);
}

// The LFE of the 12-channel default: +10 dB and a 120 Hz Butterworth low-pass.
TEST(BrmAudioPath, LfeGainAndTheHundredTwentyHertzLowPass)
{
    float c[5];
    ASSERT_TRUE(BRMAudioProcessor::highCutCoefficients(120.0f, 48000.0, c));
    const double k = 1.0 / std::tan(M_PI * 120.0 / 48000.0);
    const double c1 = 1.0 / (1.0 + std::sqrt(2.0) * k + k * k);
    const double want[5] = {c1, 2 * c1, c1, 2 * c1 * (1 - k * k), c1 * (1 - std::sqrt(2.0) * k + k * k)};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(c[i], want[i], 2e-5 * std::max(1.0, std::abs(want[i]))) << i;

    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    b.inputs = 12;
    auto p = make(b);
    p->prepareToPlay(48000, 512);
    // DC passes with the LFE gain; the highest frequency does not pass at all.
    for (int blocks = 0; blocks < 40; ++blocks) {
        auto buffer = hostBuffer(12, 512, [](int ch, int) { return ch == 3 ? 1.0f : 0.0f; });
        run(*p, buffer);
    }
    // Single-precision coefficients put the DC gain within 0.05 % of 1.
    EXPECT_NEAR(b.probe->lastInputs[3], 3.1622776601683795, 2e-3);
    for (int blocks = 0; blocks < 40; ++blocks) {
        auto buffer = hostBuffer(12, 512, [](int ch, int t) { return ch == 3 ? (t % 2 ? 1.0f : -1.0f) : 0.0f; });
        run(*p, buffer);
    }
    EXPECT_LT(std::abs(b.probe->lastInputs[3]), 1e-3);
}

// Cutoffs at or above half the sample rate, not finite, or tiny never make a filter unstable or
// leave NaN in it: they are ignored or clamped.
TEST(BrmAudioPath, HighCutNeverTurnsUnstable)
{
    const double rate = 48000;
    const float cutoffs[] = {24000.0f, 24000.5f, 23999.0f, 48000.0f, 1e30f, std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                             1e-30f, 0.5f, 1.0f, 20.0f, 0.0f, -1.0f};
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (float f : cutoffs) {
        float c[5];
        const bool used = BRMAudioProcessor::highCutCoefficients(f, rate, c);
        EXPECT_EQ(used, std::isfinite(f) && f > 0 && f < 24000.0f) << f;
        if (!used)
            continue;
        juce::dsp::IIR::Filter<float> filter(new juce::dsp::IIR::Coefficients<float>(c[0], c[1], c[2], 1.0f, c[3], c[4]));
        filter.reset();
        float peak = 0;
        for (int t = 0; t < 10 * 48000; ++t)
            peak = std::max(peak, std::abs(filter.processSample(noise(random))));
        EXPECT_TRUE(std::isfinite(peak)) << f;
        EXPECT_LT(peak, 4.0f) << f;
    }

    // Through the processor: a cutoff at the sample rate leaves the channel as it is.
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    auto p = make(b);
    p->prepareToPlay(rate, 512);
    ASSERT_TRUE(p->applyLayoutState(state(R"({"routing":[0,1],"states":[1,1],"gains":[1,1],
        "highCutFrequency":[48000,1e30],"coordinates":[]})")).wasOk());
    auto buffer = hostBuffer(2, 512, [](int, int t) { return t % 2 ? 0.5f : -0.5f; });
    run(*p, buffer);
    EXPECT_EQ(b.probe->lastInputs[0], -0.5);
    EXPECT_EQ(b.probe->lastInputs[1], -0.5);
}

// A NaN or an infinity from the host (a broken plug-in before this one, say) would stay in the
// patch's filters: the shipped patch then put out NaN until the next preparation. Each becomes
// silence on the way in, so the output is the one of the same input with zeros there, bit for
// bit, on the direct path and the wrapper's, and the meters stay numbers.
std::uint64_t fixedProcessorClock() { return 4711; }

TEST(BrmAudioPath, NaNAndInfiniteInputSamplesBecomeSilence)
{
    // Both sides' random generators (the "EXT" chain's modulators) start from the same seeds.
    const auto previousClock = PRT::patch::setProcessorClockSource(&fixedProcessorClock);
    for (int hostBlock : {512, 300}) {
        SCOPED_TRACE("host block " + std::to_string(hostBlock));
        std::unique_ptr<BRMAudioProcessor> sides[2];
        std::unique_ptr<juce::AudioProcessorEditor> editors[2];
        for (int k = 0; k < 2; ++k) {
            Build b;
            b.inputs = 6;
            PRT::patch::seedGlobalRandom(1);
            sides[k] = make(b);
            sides[k]->prepareToPlay(48000, hostBlock);
            editors[k].reset(sides[k]->createEditor());
        }
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity()};
        double lastEnergy = 0;
        for (int block = 0; block < 60; ++block) {
            auto input = hostBuffer(6, hostBlock);
            for (int ch = 0; ch < 6; ++ch)
                for (int t = 0; t < hostBlock; ++t)
                    input.setSample(ch, t, noise(random));
            juce::AudioBuffer<float> outputs[2];
            outputs[0].makeCopyOf(input);
            outputs[1].makeCopyOf(input);
            if (block == 20 || block == 21)
                for (int j = 0; j < 3; ++j) {
                    // The last one in the block's final samples, which the check reads one by one
                    // where the block is not a multiple of eight.
                    const int ch = (block + 2 * j) % 6;
                    const int t = j == 2 ? hostBlock - 1 - (block - 20) : (37 * (j + 1) + block) % hostBlock;
                    outputs[0].setSample(ch, t, bad[j]);
                    outputs[1].setSample(ch, t, 0.0f);
                }
            for (int k = 0; k < 2; ++k)
                run(*sides[k], outputs[k]);
            lastEnergy = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int t = 0; t < hostBlock; ++t) {
                    const float y = outputs[0].getSample(ch, t);
                    ASSERT_TRUE(std::isfinite(y)) << "block " << block << ", channel " << ch << ", sample " << t;
                    ASSERT_EQ(std::memcmp(&y, outputs[1].getReadPointer(ch, t), sizeof y), 0)
                        << "block " << block << ", channel " << ch << ", sample " << t;
                    lastEnergy += double(y) * y;
                }
            for (int i = 0; i < 6; ++i)
                ASSERT_TRUE(std::isfinite(sides[0]->inputPeaks[i].load())) << "meter " << i << ", block " << block;
        }
        EXPECT_GT(lastEnergy / hostBlock, 1e-4) << "the output still sounds after the invalid samples";
        EXPECT_EQ(sides[0]->getNonFiniteInputBlocks(), 2u);
        EXPECT_EQ(sides[1]->getNonFiniteInputBlocks(), 0u);
    }
    PRT::patch::setProcessorClockSource(previousClock);
}

TEST(BrmAudioPath, EmptyAndOversizedHostBlocks)
{
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    auto p = make(b);
    p->prepareToPlay(48000, 256);
    ASSERT_TRUE(p->applyLayoutState(state(identityState(2).c_str())).wasOk());
    auto empty = hostBuffer(2, 0);
    const int lists = b.probe->headLists.load();
    run(*p, empty);
    run(*p, empty);
    EXPECT_EQ(p->processedBlocks.load(), 2);
    auto buffer = hostBuffer(2, 512, [](int ch, int) { return ch ? 0.0f : 0.25f; });
    run(*p, buffer); // twice the prepared length: two patch blocks
    EXPECT_EQ(b.probe->blocks.load() - 94 * 2, 2) << "warm-up of 188 blocks, then two";
    EXPECT_EQ(buffer.getSample(0, 511), 0.25f);
    EXPECT_EQ(b.probe->wrongLengthBlocks.load(), 0);
    EXPECT_EQ(b.probe->headLists.load(), lists + 3) << "empty blocks send the orientation too; it arrives with the next";
}

} // namespace
} // namespace brmtest
