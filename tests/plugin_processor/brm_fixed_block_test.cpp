// The fixed-block wrapper: whatever block lengths the host sends, the patch runs in blocks of
// one power-of-two length and the output is the patch's output delayed by one constant number of
// samples, with every output sample written and none dropped.
#include "brm_support.h"

#include "OV_PRTWrapper.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace brmtest
{
namespace
{
// A core running the probe patch (outputs 0 and 1 are inputs 0 and 1, output 2 is input 2).
struct Fixture
{
    explicit Fixture(int hostBlock, double rate = 48000)
    {
        core.getEngine().setPatcher(PRT::UniquePtr<PRT::PatcherInterface>(new ProbePatcher(0, record)));
        wrapper.setCore(&core);
        wrapper.prepare(rate, hostBlock, 32, 3);
        core.prepareToProcess(rate, static_cast<PRT::Index>(wrapper.getFixedBlockSize()), false);
    }

    // Feeds the ramp 1, 2, 3 ... on input 0 in blocks of the given lengths and returns output 0
    // (NaN marks a sample the wrapper left untouched).
    std::vector<float> run(const std::vector<int>& lengths)
    {
        std::vector<float> out;
        for (int n : lengths) {
            std::vector<std::vector<float>> in(32, std::vector<float>(static_cast<size_t>(std::max(n, 1)), 0.0f));
            std::vector<std::vector<float>> o(3, std::vector<float>(static_cast<size_t>(std::max(n, 1)),
                                                                    std::numeric_limits<float>::quiet_NaN()));
            for (int t = 0; t < n; ++t)
                in[0][static_cast<size_t>(t)] = static_cast<float>(++fed);
            std::vector<const float*> ip;
            std::vector<float*> op;
            for (auto& c : in)
                ip.push_back(c.data());
            for (auto& c : o)
                op.push_back(c.data());
            wrapper.process(ip.data(), 32, op.data(), 3, n);
            out.insert(out.end(), o[0].begin(), o[0].begin() + std::max(n, 0));
        }
        return out;
    }

    std::shared_ptr<ProbeRecord> record = std::make_shared<ProbeRecord>();
    PRT::CoreObject core;
    OV::JucePRTWrapper<float> wrapper;
    long fed = 0;
};

// out[t] must be the input of sample t - delay (1-based ramp), 0 before the first.
void expectDelayedRamp(const std::vector<float>& out, int delay, std::size_t from = 0, long rampStart = 1)
{
    for (std::size_t t = from; t < out.size(); ++t) {
        const long source = static_cast<long>(t) - delay;
        const float want = source < static_cast<long>(from) ? 0.0f : static_cast<float>(rampStart + source);
        ASSERT_EQ(out[t], want) << "sample " << t << (std::isnan(out[t]) ? " was left untouched" : "");
    }
}

struct BlockCase
{
    const char* name;
    int preparedBlock;
    int fixedBlock;
    int delay;
    std::vector<int> lengths;
};

void PrintTo(const BlockCase& c, std::ostream* os)
{
    *os << c.name;
}

class FixedBlocks : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(FixedBlocks, OutputIsTheInputDelayedByOneConstantAmount)
{
    const auto& c = GetParam();
    Fixture f(c.preparedBlock);
    ASSERT_EQ(f.wrapper.getFixedBlockSize(), c.fixedBlock);
    EXPECT_EQ(f.wrapper.getDelaySamples(), c.delay);
    std::vector<int> lengths;
    for (int repeat = 0; repeat < 6; ++repeat)
        lengths.insert(lengths.end(), c.lengths.begin(), c.lengths.end());
    const auto out = f.run(lengths);
    expectDelayedRamp(out, c.delay);
    EXPECT_EQ(f.wrapper.getDelaySamples(), c.delay);
    EXPECT_EQ(f.record->wrongLengthBlocks.load(), 0) << "the patch only ever runs full fixed blocks";
    EXPECT_EQ(f.record->inputChannels.load(), 32);
}

INSTANTIATE_TEST_SUITE_P(
    HostBlocks, FixedBlocks,
    ::testing::Values(
        // The patch block 8 with host blocks of 5: seven samples of delay, no gap.
        BlockCase{"Patch8Host5", 5, 8, 7, {5, 5, 5, 5}},
        BlockCase{"Host512Direct", 512, 512, 0, {512}},
        // Not a power of two: the buffered path, its patch block at most a quarter of the cap.
        BlockCase{"Host480", 480, 256, 255, {480}},
        BlockCase{"Host64Direct", 64, 64, 0, {64}},
        // A single sample cannot be a patch block: buffered into blocks of 32 at 48 kHz.
        BlockCase{"Host1", 1, 32, 31, std::vector<int>(40, 1)},
        // Blocks of any length, also empty ones and longer than the fixed block.
        BlockCase{"Host300Varying", 300, 256, 255, {300, 17, 1, 0, 299, 1024, 64, 513}},
        // Announced far above what is sent: the buffered path with a small patch block.
        BlockCase{"Host8192Announced", 8192, 256, 255, {1024, 8192, 1000, 17, 4097, 0, 1}},
        BlockCase{"Host2048Announced", 2048, 256, 255, {2048, 512, 333}},
        BlockCase{"Host5Varying", 5, 8, 7, {5, 3, 0, 8, 1, 16, 2}}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

// A host prepared with a power of two that then splits a block keeps the direct path: the
// delay stays 0, the patch still runs only full blocks (the split one padded with silence).
TEST(FixedBlockWrapper, AShortBlockOnTheDirectPathNeverChangesTheDelay)
{
    Fixture f(64);
    ASSERT_EQ(f.wrapper.getDelaySamples(), 0);
    const auto out = f.run({64, 64, 20, 44, 64, 3, 64, 1, 128, 64});
    EXPECT_EQ(f.wrapper.getDelaySamples(), 0);
    expectDelayedRamp(out, 0);
    EXPECT_EQ(f.record->wrongLengthBlocks.load(), 0);
    EXPECT_EQ(f.wrapper.getPaddedBlocks(), 4) << "the blocks of 20, 44, 3 and 1 samples";
}

// The patch block never exceeds the cap of its rate, and the delay the wrapper adds on the
// buffered path plus the patch's half block stays below the cap's half block.
TEST(FixedBlockWrapper, PlanKeepsThePatchBlockWithinTheCapOfItsRate)
{
    struct Case
    {
        double rate;
        int announced;
        int patchBlock;
        bool direct;
    };
    const Case cases[] = {{44100, 512, 512, true},   {48000, 1024, 1024, true}, {48000, 2048, 256, false},
                          {48000, 8192, 256, false}, {48000, 480, 256, false},  {48000, 100, 128, false},
                          {96000, 2048, 2048, true}, {96000, 8192, 512, false}, {88200, 4096, 512, false},
                          {192000, 4096, 4096, true}, {176400, 8192, 1024, false}, {22050, 1024, 128, false},
                          {48000, 1, 32, false},      {44100, 0, 32, false},     {96000, 1, 64, false},
                          {192000, 1, 128, false},    {22050, 1, 16, false},     {48000, 2, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " / " + std::to_string(c.announced));
        const auto plan = OV::PRTWrapper<float>::planFor(c.rate, c.announced);
        EXPECT_EQ(plan.patchBlock, c.patchBlock);
        EXPECT_EQ(plan.direct, c.direct);
        EXPECT_EQ(plan.delay, c.direct ? 0 : c.patchBlock - 1);
        const int cap = OV::PRTWrapper<float>::patchBlockCap(c.rate);
        EXPECT_LE(plan.delay + plan.patchBlock / 2, cap / 2);
        EXPECT_LE(cap / c.rate, 0.0233);
    }
}

TEST(FixedBlockWrapper, EmptyHostBlocksAndAMissingCoreTouchNothing)
{
    Fixture f(5);
    float sample = 42.0f;
    float* outputs[3] = {&sample, &sample, &sample};
    const float input = 1.0f;
    const float* inputs[1] = {&input};
    f.wrapper.process(inputs, 1, outputs, 3, 0);
    f.wrapper.process(inputs, 1, outputs, 3, -3);
    EXPECT_EQ(sample, 42.0f);
    EXPECT_EQ(f.record->blocks.load(), 0);

    OV::JucePRTWrapper<float> alone;
    alone.prepare(48000, 5, 32, 3);
    alone.process(inputs, 1, outputs, 3, 1);
    EXPECT_EQ(sample, 42.0f);
}

TEST(FixedBlockWrapper, ResetStartsOverWithTheFullDelay)
{
    Fixture f(5);
    f.run({5, 5, 5});
    f.wrapper.reset();
    f.fed = 0;
    expectDelayedRamp(f.run({5, 5, 5, 5}), 7);
}

TEST(FixedBlockWrapper, NextPowerOfTwo)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {300, 512}, {480, 512}, {512, 512},
                                         {513, 1024}, {1024, 1024}, {4097, 8192}};
    for (const auto& [n, want] : cases)
        EXPECT_EQ(OV::PRTWrapper<float>::nextPowerOfTwo(n), want) << n;
}
} // namespace
} // namespace brmtest
