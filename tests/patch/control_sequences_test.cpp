// Switch sequences on the runtime clock, the output fader, and the delayed switches of "Contour".

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace PRT::patch::test {
namespace {

// --- the output fader on its own --------------------------------------------------------------

class Fader : public ::testing::Test {
protected:
    OutputFader fader;
    std::vector<double> ones = std::vector<double>(1024, 1.0);
    std::vector<double> left = std::vector<double>(1024), right = std::vector<double>(1024);
    std::vector<double> gains; // the fader's gain per sample, in order

    void SetUp() override
    {
        fader.initialize();
        fader.prepareToProcess(48000, 1024, false);
    }
    void run(Index samples, Index block = 1000)
    {
        for (Index done = 0; done < samples; done += block) {
            const Index n = std::min(block, samples - done);
            const double* in[2] = {ones.data(), ones.data()};
            double* out[2] = {left.data(), right.data()};
            fader.process(in, 2, out, 2, n);
            for (Index i = 0; i < n; ++i) {
                ASSERT_EQ(left[i], right[i]);
                gains.push_back(left[i]);
            }
        }
    }
};

// A block without a ramp segment mixes in one pass; it must give what the ramp's own pass gives
// for a ramp that stays at the same value, for any input and block length.
TEST(FaderHeld, AHeldGainMixesExactlyAsARampThatStaysThere)
{
    OutputFader held, ramped;
    for (OutputFader* f : {&held, &ramped}) {
        f->initialize();
        f->prepareToProcess(48000, 1024, false);
        f->rampTime = 1;
        f->setTarget(0.37); // an odd gain, reached after 48 samples
    }
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::vector<double> a(1024), b(1024), heldOut[2], rampedOut[2];
    for (auto* v : {&heldOut[0], &heldOut[1], &rampedOut[0], &rampedOut[1]})
        v->assign(1024, 0.0);
    int compared = 0;
    for (Index n : {Index(100), Index(1000), Index(7), Index(3), Index(1024), Index(1)}) {
        for (Index i = 0; i < n; ++i) {
            a[i] = noise(random);
            b[i] = noise(random);
        }
        // A segment to the value the ramp already holds sends this fader through the ramp's pass.
        const bool settled = held.segments.empty();
        if (settled)
            ramped.setTarget(0.37);
        const double* in[2] = {a.data(), b.data()};
        double* h[2] = {heldOut[0].data(), heldOut[1].data()};
        double* r[2] = {rampedOut[0].data(), rampedOut[1].data()};
        held.process(in, 2, h, 2, n);
        ramped.process(in, 2, r, 2, n);
        for (int c = 0; c < 2; ++c)
            for (Index i = 0; i < n; ++i)
                ASSERT_EQ(heldOut[c][i], rampedOut[c][i]) << "block of " << n << ", channel " << c << ", sample " << i;
        compared += settled ? 1 : 0;
    }
    EXPECT_GE(compared, 5);
    EXPECT_EQ(held.rampValue, 0.37);
    EXPECT_NE(heldOut[0][0], a[0]); // the gain applies
}

TEST_F(Fader, DipsToExactly0_7AfterTheRampTimeInSamples)
{
    fader.rampTime = 150;
    // Targets sent many times at one position leave one ramp (and a short list).
    for (int k = 0; k < 100; ++k)
        fader.setTarget(k % 2 == 0 ? 0.4 : 1);
    EXPECT_EQ(fader.segments.size(), 3u);
    run(8000);
    EXPECT_EQ(gains[0], 1.0);
    EXPECT_GT(gains[7199], 0.7);
    EXPECT_NEAR(gains[7199], 0.7 + 0.3 / 7200, 1e-12);
    EXPECT_EQ(gains[7200], 0.7);
    EXPECT_EQ(gains[7999], 0.7);
    for (std::size_t i = 1; i < gains.size(); ++i)
        ASSERT_LE(std::fabs(gains[i] - gains[i - 1]), 0.3 / 7200 + 1e-12) << "a step at " << i;
}

TEST_F(Fader, ARateChangeKeepsTheRemainingSampleCount)
{
    fader.rampTime = 150;
    fader.setTarget(1);
    run(3600);
    fader.prepareToProcess(96000, 1024, false);
    run(4000);
    EXPECT_GT(gains[7199], 0.7);
    EXPECT_EQ(gains[7200], 0.7);
}

TEST_F(Fader, ANewTargetTurnsTheRampWhereItStandsAndTakesTheWholeTime)
{
    fader.rampTime = 150;
    fader.setTarget(1);
    run(3600); // half way: the ramp value is 0.5
    ASSERT_NEAR(fader.rampValue, 0.5, 1e-12);
    fader.sampleOffset = 100; // the target comes 100 samples into the next block
    fader.setTarget(0);
    run(8000);
    // The first ramp runs on up to the event's sample, then turns there.
    EXPECT_NEAR(gains[3600 + 99], 1 - 0.3 * 3699 / 7200, 1e-12);
    EXPECT_NEAR(gains[3600 + 100], 1 - 0.3 * 3700 / 7200, 1e-12);
    EXPECT_GT(gains[3600 + 101], gains[3600 + 100]);
    EXPECT_LT(gains[3600 + 100 + 7199], 1.0);           // back at full level after 7200 samples
    EXPECT_EQ(gains[3600 + 100 + 7200], 1.0);
    for (std::size_t i = 1; i < gains.size(); ++i)
        ASSERT_LE(std::fabs(gains[i] - gains[i - 1]), 0.3 / 7200 + 1e-12) << "a step at " << i;
}

// A block without a ramp to play mixes with its one value four samples at once; it must give the
// bits of the per-sample mix of a ramp that stands still (a target equal to where it stands), for
// values inside and outside [0, 1], signed zeros and a NaN, over blocks not a multiple of four.
TEST(FaderMix, WithoutARampGivesTheBitsOfARampStandingStill)
{
    for (const double value : {0.0, 0.3, 1.0, 1.5, -0.2}) {
        SCOPED_TRACE(value);
        OutputFader still, playing;
        for (OutputFader* f : {&still, &playing}) {
            f->initialize();
            f->prepareToProcess(48000, 64, false);
            f->rampValue = value;
        }
        playing.rampTime = 1000;
        playing.setTarget(value);
        std::vector<double> left(63), right(63);
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = std::sin(0.3 * double(i)) * 1e3;
            right[i] = -0.5 * left[i];
        }
        left[5] = -0.0;
        right[6] = std::nan("");
        std::vector<double> a1(63), a2(63), b1(63), b2(63);
        const double* in[2] = {left.data(), right.data()};
        double* outA[2] = {a1.data(), a2.data()};
        double* outB[2] = {b1.data(), b2.data()};
        still.process(in, 2, outA, 2, 63);
        playing.process(in, 2, outB, 2, 63);
        ASSERT_EQ(playing.segments.size(), 3u); // the ramp path ran
        for (std::size_t i = 0; i < 63; ++i) {
            EXPECT_EQ(std::memcmp(&a1[i], &b1[i], sizeof(double)), 0) << i;
            EXPECT_EQ(std::memcmp(&a2[i], &b2[i], sizeof(double)), 0) << i;
        }
    }
}

// --- sequences on the runtime clock --------------------------------------------------------------

class Sequences : public ::testing::Test {
protected:
    PatchRig rig;
    Top& top = *rig.top;

    void SetUp() override
    {
        // 64 kHz has no HRIR sets: the renderer is silent and a block is exactly 1 ms.
        rig.prepare(64000, 64);
        runUntil(400); // start-up: both sequences are over
        ASSERT_EQ(top.xfade_2.rampValue, 0.0);
    }
    // Processes blocks until the next block starts at `ms`.
    void runUntil(double ms)
    {
        while (rig.engine.getCurrentTime() < ms - 1e-9)
            rig.block();
    }
    void set(ParameterIndex index, double value, double ms) { top.setParameterValue(index, value, ms); }
    // "Mode" applied: the bank that sounds.
    double soundingBank() const { return top.post.music.muted == 0 ? 0 : top.post.movie.muted == 0 ? 1 : -1; }
};

// With 1 ms blocks an apply due at t0 + T (t0 = 400.5) runs at the block start 0.5 ms later,
// and its end T after that.
TEST_F(Sequences, TwoModeCallsApplyInOrderAndReturnToFullLevelTogether)
{
    const double t0 = 400.5;
    set(Top::Mode, 1, t0);
    runUntil(500);
    set(Top::Mode, 0, t0 + 100);
    runUntil(t0 + 150 + 0.5);
    EXPECT_EQ(soundingBank(), 0);
    runUntil(t0 + 150 + 1.5);
    EXPECT_EQ(soundingBank(), 1); // the first value at t0 + 150.5
    runUntil(t0 + 250 + 0.5);
    EXPECT_EQ(soundingBank(), 1);
    runUntil(t0 + 250 + 1.5);
    EXPECT_EQ(soundingBank(), 0); // the second at t0 + 250.5
    EXPECT_EQ(top.xfade_2.rampValue, 1.0);
    runUntil(t0 + 550 - 0.5);
    EXPECT_GT(top.xfade_2.rampValue, 0.0);
    runUntil(t0 + 550 + 1.5);
    EXPECT_EQ(top.xfade_2.rampValue, 0.0); // full level again at t0 + 550.5
}

TEST_F(Sequences, ContourDuringAModeSequenceTakesTheFaderAndModeStillAppliesAtItsTime)
{
    const double t0 = 400.5;
    set(Top::Mode, 1, t0);
    runUntil(t0 + 10 - 0.5);
    set(Top::Contour, 0, t0 + 10);
    runUntil(t0 + 40 + 0.5);
    EXPECT_EQ(top.roomChannelSwitch, 1);
    runUntil(t0 + 40 + 1.5);
    EXPECT_EQ(top.roomChannelSwitch, 0); // "Contour" applied at t0 + 40.5
    EXPECT_EQ(top.xfade_2.rampValue, 1.0);
    runUntil(t0 + 100 + 1.5);
    EXPECT_EQ(top.xfade_2.rampValue, 0.0); // full level at t0 + 100.5
    runUntil(t0 + 150 + 0.5);
    EXPECT_EQ(soundingBank(), 0);
    runUntil(t0 + 150 + 1.5);
    EXPECT_EQ(soundingBank(), 1); // "Mode" at t0 + 150.5, at full level
    EXPECT_EQ(top.xfade_2.rampValue, 0.0);
}

TEST_F(Sequences, ContourSwitchesTheRoomAndTheExtChainWithTheirDelays)
{
    const double t0 = 400.5;
    set(Top::Contour, 0, t0);
    runUntil(t0 + 30 + 0.5);
    EXPECT_EQ(top.post.ext.switchTarget, 1);
    runUntil(t0 + 30 + 1.5);
    EXPECT_EQ(top.post.ext.switchTarget, 0); // "EXT" off at the apply, t0 + 30.5
    EXPECT_EQ(top.contour.muted, 0);
    runUntil(t0 + 31 + 1.5);
    EXPECT_EQ(top.contour.muted, 1); // the room model 1 ms later
    EXPECT_EQ(top.toggle_obj_98, 1);
    runUntil(t0 + 530 + 0.5);
    EXPECT_EQ(top.post.ext.stageMuted()[0], 0);
    runUntil(t0 + 530 + 1.5);
    for (std::uint64_t flag : top.post.ext.stageMuted())
        EXPECT_EQ(flag, 1u); // the chain's stages 500 ms later

    const double t1 = rig.engine.getCurrentTime() + 0.5;
    set(Top::Contour, 2, t1);
    runUntil(t1 + 30 + 1.5);
    EXPECT_EQ(top.contour.muted, 0); // everything back at once
    EXPECT_EQ(top.post.ext.stageMuted()[4], 0u);
    EXPECT_EQ(top.post.ext.switchTarget, 0);
    runUntil(t1 + 31 + 1.5);
    EXPECT_EQ(top.post.ext.switchTarget, 1); // "EXT" on 1 ms after the apply
}

// The engine runs an event due within a block at that block's start: the switch must wait for
// the first block start at or after the dip's end, whatever the block length, so the fade hides it.
TEST(SequenceTiming, TheSwitchComesAtTheFirstBlockStartAfterTheDip)
{
    struct Case {
        double sampleRate;
        Index block;
        double startInBlock; // the change's position in its block, as a share of it
    };
    const Case cases[] = {
        {48000, 64, 0.25}, {48000, 512, 0.3}, {48000, 1024, 0.9}, {64000, 64, 0.5}, {48000, 1440, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.block << " samples at " << c.sampleRate << " Hz");
        PatchRig rig;
        Top& top = *rig.top;
        rig.prepare(c.sampleRate, c.block);
        const double blockMs = c.block * 1000.0 / c.sampleRate;
        while (rig.engine.getCurrentTime() < 400)
            rig.block();
        ASSERT_EQ(top.roomChannelSwitch, 1);
        ASSERT_EQ(top.xfade_2.rampValue, 0.0);
        const double t0 = rig.engine.getCurrentTime() + c.startInBlock * blockMs;
        top.setParameterValue(Top::Contour, 0, t0);
        double switchedAt = -1, dipBefore = -1;
        for (int n = 0; n < 200 && switchedAt < 0; ++n) {
            const double start = rig.engine.getCurrentTime();
            const double dip = top.xfade_2.rampValue; // the fader where the block starts
            rig.block();
            if (top.roomChannelSwitch == 0) {
                switchedAt = start;
                dipBefore = dip;
            }
        }
        const double fadeEnd = t0 + Top::kContourSequenceMs;
        EXPECT_GE(switchedAt, fadeEnd - 1e-6);
        EXPECT_LT(switchedAt, fadeEnd + blockMs - 1e-6);
        EXPECT_EQ(dipBefore, 1.0); // fully dipped at the switch
    }
}

// Whatever came before, the state after the last applied "Contour" is the one it asks for.
TEST_F(Sequences, PendingSwitchesNeverOutliveALaterApply)
{
    struct Case {
        double first, second, gapMs;
        std::int64_t roomMuted;
        std::uint64_t stagesMuted;
        double extTarget;
    };
    const Case cases[] = {
        {0, 2, 0.5, 0, 0, 1},   // the room's 1 ms mute is void
        {0, 1, 100, 0, 0, 1},   // the chain's 500 ms mute is void
        {2, 0, 0.5, 1, 1, 0},   // the chain's 1 ms switch-on is void
        {0, 0, 0.5, 1, 1, 0},   // a repeated 0 still mutes
        {3, 2, 0.5, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.first << " then " << c.second << " after " << c.gapMs << " ms");
        const double t0 = rig.engine.getCurrentTime() + 0.25;
        set(Top::Contour, c.first, t0);
        const double t1 = t0 + c.gapMs;
        runUntil(std::floor(t1));
        set(Top::Contour, c.second, t1);
        runUntil(t1 + 700);
        EXPECT_EQ(top.contour.muted, c.roomMuted);
        for (std::uint64_t flag : top.post.ext.stageMuted())
            EXPECT_EQ(flag, c.stagesMuted);
        EXPECT_EQ(top.post.ext.switchTarget, c.extTarget);
        EXPECT_EQ(top.roomChannelSwitch, c.second != 0 ? 1 : 0);
        // Reset between cases: the room model on.
        set(Top::Contour, 1, rig.engine.getCurrentTime());
        runUntil(rig.engine.getCurrentTime() + 700);
    }
}

} // namespace
} // namespace PRT::patch::test
