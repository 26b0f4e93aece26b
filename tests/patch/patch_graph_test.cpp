// Preparation and the per-block signal graph of the top-level patcher.

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace PRT::patch::test {
namespace {

// Which source a renderer input should carry: speaker k is k, room channel d is 100 + d.
double expectedSource(Index k, int speakers, bool room)
{
    if (int(k) <= speakers)
        return double(k);
    // Room channels follow directly after the last speaker: with 4 speakers, input 5 gives d = 1
    // and expects 101, input 12 expects 108, and input 13 gives d = 9 and expects silence, written
    // as 0.
    const int d = int(k) - speakers;
    return room && d >= 1 && d <= 8 ? 100.0 + d : 0.0;
}

// Each source block is filled with a constant that names it, 1 to 32 for speakers and 101 to 108
// for room channels, so reading a selected block shows where its pointer leads. No source uses 0,
// which leaves 0 free to mean silence.
TEST(PatchGraph, RendererInputsCarrySpeakersThenRoomChannels)
{
    constexpr Index n = 4;
    std::array<std::array<double, n>, 32> speakers;
    std::array<std::array<double, n>, 8> room;
    std::array<const double*, 32> speakerPtrs;
    std::array<const double*, 8> roomPtrs;
    for (Index k = 0; k < 32; ++k) {
        speakers[k].fill(double(k + 1));
        speakerPtrs[k] = speakers[k].data();
    }
    for (Index d = 0; d < 8; ++d) {
        room[d].fill(101.0 + double(d));
        roomPtrs[d] = room[d].data();
    }

    struct Case {
        double count;
        double roomSwitch;
        int speakers;
        bool room;
    };
    // The count is rounded (2.5 gives 3 speakers, 2.4999 gives 2) and the room switch is on from
    // 0.5; NaN counts as off. With 32 speakers the eight room channels fill inputs 33 to 40 and
    // none is left silent.
    const Case cases[] = {
        {4, 1, 4, true},       {32, 1, 32, true},     {4, 0, 4, false},   {4, 0.49, 4, false},
        {4, 0.5, 4, true},     {2.5, 1, 3, true},     {2.4999, 1, 2, true}, {4, std::nan(""), 4, false},
        {1, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " switch " << c.roomSwitch);
        const std::array<double, n> silence{};
        std::array<const double*, 40> rendered;
        // Null pointers beforehand expose an entry the selection leaves unset: the call has to
        // write all 40, using the silence block where there is no source.
        rendered.fill(nullptr);
        Top::selectRendererInputs(speakerPtrs.data(), roomPtrs.data(), c.count, c.roomSwitch, silence.data(),
                                  rendered.data());
        for (Index k = 1; k <= 40; ++k) {
            ASSERT_NE(rendered[k - 1], nullptr) << "renderer input " << k;
            for (Index i = 0; i < n; ++i)
                ASSERT_EQ(rendered[k - 1][i], expectedSource(k, c.speakers, c.room)) << "renderer input " << k;
        }
    }
}

// What renderer input k read in the last block.
const double* rendererInput(Top& top, Index k) { return top.rendererInputs[k - 1]; }

// `top` is bound to the patcher inside `rig`, so `rig` must stay declared first. The block run in
// SetUp uses up the start-up events, which would otherwise overwrite a speaker count set by hand
// in a test.
class PatchBlocks : public ::testing::Test {
protected:
    PatchRig rig;
    Top& top = *rig.top;

    void SetUp() override
    {
        rig.prepare(44100, 512);
        rig.block(); // start-up
        for (Index k = 0; k < 32; ++k)
            std::fill(rig.ins[k].begin(), rig.ins[k].end(), double(k + 1));
    }
};

TEST_F(PatchBlocks, TheBlockRoutesBoundInputsAndSilencesAMutedRoomModel)
{
    EXPECT_EQ(top.speakerCount, 2); // the default layout of two speakers
    top.speakerCount = 4;
    for (Index b = 0; b < 8; ++b)
        std::fill_n(top.signals[Top::kRoomBuffer + b], rig.frames, 999.0); // stale room data must not leak through
    const auto contourBlocks = top.contour.samplesProcessed;
    rig.block();
    EXPECT_EQ(top.contour.samplesProcessed, contourBlocks); // muted: not called
    for (Index k = 1; k <= 40; ++k)
        for (Index i = 0; i < rig.frames; ++i)
            ASSERT_EQ(rendererInput(top, k)[i], k <= 4 ? double(k) : 0.0) << "renderer input " << k;
    // Before the first "Mode" apply the stage is silent and the limiter, without settings, holds
    // its gains at 0: the indicator is lit.
    for (Index c = 0; c < 2; ++c)
        for (double s : rig.outs[c])
            ASSERT_EQ(s, 0.0);
    for (double s : rig.outs[2])
        ASSERT_EQ(s, 1.0);
    // The counter advances by samples, not by calls, so one unmuted block of 512 has to raise it
    // by exactly 512.
    top.contour.muted = 0;
    rig.block();
    EXPECT_EQ(top.contour.samplesProcessed, contourBlocks + rig.frames);
    EXPECT_EQ(top.contour.blockSize, rig.frames);

    // Only three blocks of 512 samples at 44100 Hz, about 35 ms, have run so far, which is well
    // short of the 150 ms until "Mode" is first applied. The test therefore makes this call itself
    // and expects the next block to sound.
    top.send_45_input_number_set(0);
    rig.block();
    // Speakers 1 and 2 sit on the renderer's main pair and reach the output.
    double peak = 0;
    for (Index c = 0; c < 2; ++c)
        for (double s : rig.outs[c]) {
            ASSERT_TRUE(std::isfinite(s));
            peak = std::max(peak, std::fabs(s));
        }
    EXPECT_GT(peak, 0.01);
}

TEST_F(PatchBlocks, MissingChannelsReadZerosAndWriteToScratch)
{
    // With 32 speakers every host input is routed, so both kinds of missing input show up: channel
    // 2 is a null pointer and channels 4 to 32 lie beyond the count of 3.
    top.speakerCount = 32;
    const double* ins[3] = {rig.ins[0].data(), nullptr, rig.ins[2].data()};
    double* outs[2] = {rig.outs[0].data(), rig.outs[1].data()};
    top.process(ins, 3, outs, 2, rig.frames);
    for (Index k = 1; k <= 32; ++k)
        EXPECT_EQ(rendererInput(top, k)[rig.frames - 1], k == 1 || k == 3 ? double(k) : 0.0) << k;
    EXPECT_NEAR(rig.outs[0][0], 0.0, 1e-6); // written: the renderer's lag leaves only rounding noise here
    // Missing inputs read this buffer. If the absent third output were written into it, later
    // blocks would take that signal for silence.
    for (Index i = 0; i < rig.frames; ++i)
        ASSERT_EQ(top.zeroBuffer[i], 0.0);
}

TEST_F(PatchBlocks, AnEmptyBlockStillRunsTheChildrenAndTrimsTheTransportLists)
{
    // Trimming keeps the last group of each list: two numbers of the beat times, so 4 and 5
    // remain, and three of the time signatures, so 3, 4, 10 remain.
    top.beatTimeChanges = list{1, 2, 3, 4, 5};
    top.timeSignatureChanges = list{4, 4, 0, 3, 4, 10};
    const double before = top.signals[7][0];
    top.process(nullptr, 0, nullptr, 0, 0);
    EXPECT_EQ(top.blockSize, 0u);
    EXPECT_EQ(top.xfade.blockSize, 0u);
    EXPECT_EQ(top.signals[7][0], before);
    ASSERT_EQ(top.beatTimeChanges.size(), 2u);
    EXPECT_EQ(top.beatTimeChanges[0], 4);
    EXPECT_EQ(top.beatTimeChanges[1], 5);
    ASSERT_EQ(top.timeSignatureChanges.size(), 3u);
    EXPECT_EQ(top.timeSignatureChanges[0], 3);
    EXPECT_EQ(top.timeSignatureChanges[2], 10);
}

TEST_F(PatchBlocks, ABlockLongerThanPreparedIsAnsweredWithSilence)
{
    // The block is four times the prepared 512 samples. The output starts at 5.0, so a zero in
    // each of the 2048 places proves that the whole length was written.
    std::vector<double> out(2048, 5.0);
    double* outs[1] = {out.data()};
    top.process(nullptr, 0, outs, 1, out.size());
    for (double s : out)
        ASSERT_EQ(s, 0.0);
}

TEST(PatchPreparation, BuffersOnlyGrowAndOnlyTheNewTailIsCleared)
{
    RecordingEngine engine;
    auto* top = new Top();
    engine.setPatcher(UniquePtr<PatcherInterface>(top));

    top->prepareToProcess(44100, 512, false);
    EXPECT_EQ(top->getMaxBlockSize(), 512u);
    EXPECT_EQ(top->blockSize, 512u);
    EXPECT_EQ(top->tempoBuffer[511], 120.0);
    // Fills the signal buffers with 7.0, so that a later 0.0 can only come from clearing and a
    // later 7.0 means the sample was left alone.
    const auto mark = [&](Index frames) {
        for (SampleValue* s : top->signals)
            std::fill_n(s, frames, 7.0);
    };
    mark(512);
    SampleValue* const first = top->signals[0];

    top->prepareToProcess(44100, 256, false); // smaller: kept as they are
    EXPECT_EQ(top->signals[0], first);
    EXPECT_EQ(top->signals[20][511], 7.0);
    EXPECT_EQ(top->getMaxBlockSize(), 256u);

    // Clearing starts at the previous maximum of 256, not at the 512 samples once allocated, so
    // samples 256 to 511, still 7.0 until now, become 0 as well.
    top->prepareToProcess(48000, 1024, false);
    EXPECT_EQ(top->getSampleRate(), 48000.0);
    EXPECT_EQ(top->invSampleRate, 1.0 / 48000);
    for (SampleValue* s : top->signals) {
        ASSERT_EQ(s[255], 7.0);  // below the previous maximum: kept
        ASSERT_EQ(s[256], 0.0);  // from the previous maximum on: cleared
        ASSERT_EQ(s[1023], 0.0);
    }
    // Every child follows the preparation.
    EXPECT_EQ(top->zef.renderer().getBlockSize(), 1024u);
    EXPECT_EQ(top->zef.renderer().getSampleRate(), 48000);
    EXPECT_EQ(top->contour.early[7].p_12.getSampleRate(), 48000.0);

    const Index blockBefore = top->blockSize;
    top->prepareToProcess(48000, 1024, false); // nothing changed: nothing moves
    EXPECT_EQ(top->blockSize, blockBefore);
}

} // namespace
} // namespace PRT::patch::test
