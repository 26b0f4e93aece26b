// The speaker panner voices, their muting by the speaker count, and the voice arrays' mute input.

#include "room_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace PRT::patch::test {
namespace {

// Checks how a panner voice spreads one speaker over eight buses, and which of a room's 32 voices
// are muted. The single-voice tests go through PannerRig: a position list sets azimuth and
// elevation, one short block runs, and the last sample of each bus is read as its gain. The later
// tests need a whole RoomRig, because there the room model sets the voices' muted flags, from the
// length of the position list or from its mute input.
constexpr Index kFrames = 4;

// One started panner voice (voice 1 unless said otherwise) over 32 constant speakers.
struct PannerRig {
    // The pointer tables in and out point into this object's own arrays, so a copied rig would
    // still read and write the buffers of the one it was copied from.
    SpeakerPanner voice;
    std::array<std::array<double, kFrames>, 32> speakers{};
    std::array<std::array<double, kFrames>, 8> buses{};
    std::array<const double*, 32> in;
    std::array<double*, 8> out;

    explicit PannerRig(std::int64_t number = 1)
    {
        // The number is set before the start-up, but the number alone is not enough: a voice that
        // has only these first two steps ignores position lists, as
        // VoiceNTakesPairNOfThePositionList checks.
        voice.initialize();
        voice.voiceNumber = number;
        voice.prepareToProcess(48000, kFrames, false);
        voice.startupAction();
        for (Index k = 0; k < 32; ++k) {
            // Speaker n carries the constant n, so a bus level shows which speaker was read as
            // well as its gain.
            speakers[k].fill(double(k + 1));
            in[k] = speakers[k].data();
        }
        for (Index k = 0; k < 8; ++k)
            out[k] = buses[k].data();
    }
    // Bus gains for speaker 1 (input 0 carries 1).
    std::array<double, 8> run()
    {
        // Cleared before each run, so a voice that writes nothing reads back as zeros and not as
        // the previous block.
        for (auto& b : buses)
            b.fill(0);
        voice.process(in.data(), 32, out.data(), 8, kFrames);
        std::array<double, 8> g;
        for (Index k = 0; k < 8; ++k)
            g[k] = buses[k][kFrames - 1];
        return g;
    }
    std::array<double, 8> pan(double az, double el)
    {
        voice.receivePositions(list{az, el});
        return run();
    }
};

// The azimuth of full gain on pan channel 1 (3w = 1), about -45.0113 degrees. No double lands
// 3w on 1 exactly; one rounding step off leaves sqrt(2^-52), 1.5e-8 (-156 dB), on the neighbour.
double fullGainAzimuth() { return ((1.0 / 3 + 0.1665) / 1.3330000000000002) * 360 - 180; }

TEST(RoomPanner, SpreadsASpeakerOverTheRingsWithEqualPower)
{
    // Halfway between two channels each gets half the power, a gain of sqrt(0.5). At elevation 0
    // the rings halve it again, so four buses get 0.5 each and the squares still sum to 1.
    const double h = std::sqrt(0.5);
    const double az = fullGainAzimuth();
    ASSERT_NEAR(az, -45.0113, 5e-5);
    struct Case {
        double az, el;
        std::array<double, 8> expected; // D0..D7
        // Set per case, because near full gain the neighbour gets the square root of the position
        // error: a tiny error in azimuth becomes a far larger leak.
        double tolerance;
    };
    const Case cases[] = {
        {az, 45, {1, 0, 0, 0, 0, 0, 0, 0}, 1.5e-8},
        {az, -45, {0, 0, 0, 0, 1, 0, 0, 0}, 1.5e-8},
        {-45.0113, 45, {1, 0, 0, 0, 0, 0, 0, 0}, 1e-3}, // rounded: 7e-4 leaks to D1
        {0, 45, {h, h, 0, 0, 0, 0, 0, 0}, 1e-15},
        {0, 0, {0.5, 0.5, 0, 0, 0.5, 0.5, 0, 0}, 1e-15},
        {0, -45, {0, 0, 0, 0, h, h, 0, 0}, 1e-15},
        {0, 90, {h, h, 0, 0, 0, 0, 0, 0}, 1e-15},  // elevations are clipped to +-45
        {0, -60, {0, 0, 0, 0, h, h, 0, 0}, 1e-15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "az " << c.az << " el " << c.el);
        PannerRig rig;
        const auto g = rig.pan(c.az, c.el);
        double power = 0;
        for (Index k = 0; k < 8; ++k) {
            EXPECT_NEAR(g[k], c.expected[k], c.tolerance) << "D" << k;
            power += g[k] * g[k];
        }
        EXPECT_NEAR(power, 1.0, 1e-12);
    }
    // The neighbour's 1.5e-8 takes only about 1e-16 off the main gain, so D0 itself can be held to
    // a much tighter tolerance than the table allows its neighbour.
    PannerRig rig;
    EXPECT_NEAR(rig.pan(az, 45)[0], 1.0, 1e-15);
}

TEST(RoomPanner, AzimuthsOfPlusAndMinus180SwapTheRearChannels)
{
    PannerRig rig;
    // The scale runs past the outer channels: 180 degrees gives 3w = 3.4995 and -180 gives
    // -0.4995. Each is just short of halfway between channels 3 and 0, on opposite sides, so the
    // two gains trade places.
    const auto plus = rig.pan(180, 45);
    const auto minus = rig.pan(-180, 45);
    // Pan channel 3 feeds D2, channel 0 feeds D3.
    EXPECT_GT(plus[2], plus[3]);
    EXPECT_GT(plus[3], 0.6);
    EXPECT_NEAR(plus[2], minus[3], 1e-12);
    EXPECT_NEAR(plus[3], minus[2], 1e-12);
    EXPECT_NEAR(plus[2] * plus[2] + plus[3] * plus[3], 1.0, 1e-12);
}

TEST(RoomPanner, TheInputChoiceSelectsOneSpeakerOrNone)
{
    struct Case {
        double choice;
        double expectedInput; // 0: silence
    };
    // The choice is truncated, so 32.9 still picks speaker 32, while 0.5 becomes 0 and picks none.
    const Case cases[] = {{1, 1}, {32.9, 32}, {32, 32}, {33, 0}, {0.5, 0}, {std::nan(""), 0}, {-3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        PannerRig rig;
        rig.voice.inputChoice = c.choice;
        const auto g = rig.pan(0, 45); // D0 carries sqrt(0.5) of the selected input
        EXPECT_NEAR(g[0], c.expectedInput * std::sqrt(0.5), 1e-12);
    }
}

TEST(RoomPanner, VoiceNTakesPairNOfThePositionList)
{
    PannerRig third(3);
    // Voice 3 reads the elements at indexes 4 and 5, here 30 and 3.
    third.voice.receivePositions(list{10, 1, 20, 2, 30, 3, 40, 4});
    EXPECT_EQ(third.voice.azimuth, 30);
    EXPECT_EQ(third.voice.elevation, 3);
    // Index 4 holds 31 but there is no index 5, so the elevation stays at the 3 of the list
    // before.
    third.voice.receivePositions(list{11, 1, 21, 2, 31}); // odd length: only the azimuth reaches it
    EXPECT_EQ(third.voice.azimuth, 31);
    EXPECT_EQ(third.voice.elevation, 3);

    SpeakerPanner unstarted;
    unstarted.initialize();
    unstarted.voiceNumber = 1;
    unstarted.receivePositions(list{10, 20});
    EXPECT_EQ(unstarted.azimuth, 0); // no match value before the start-up
}

TEST(RoomPanner, AMutedVoiceDoesNoWorkAndAddsNothing)
{
    PannerRig rig;
    rig.voice.muted = 1;
    const auto processed = rig.voice.samplesProcessed;
    // Unmuted, this position would put 0.5 on four buses, so the zeros below come from the mute.
    const auto g = rig.pan(0, 0);
    for (double v : g)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(rig.voice.samplesProcessed, processed);
}

TEST(RoomPanner, TheLengthOfThePositionListUnmutesHalfAsManyVoices)
{
    RoomRig room;
    struct Case {
        std::size_t length;
        Index unmuted;
    };
    // Odd lengths round down, and 80 elements would make 40 voices but stop at the 32 there are.
    // The cases share one room, so each must undo the mutes of the one before.
    const Case cases[] = {{6, 3}, {7, 3}, {0, 0}, {4, 2}, {64, 32}, {80, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        list positions;
        for (std::size_t i = 0; i < c.length; ++i)
            positions.push(0);
        room.room.receivePositions(positions);
        for (Index v = 0; v < 32; ++v)
            EXPECT_EQ(room.room.vpab[v].muted, v < c.unmuted ? 0 : 1) << "voice " << v + 1;
    }
    // Unmutes four voices first, so that the muting by the number can be seen.
    room.room.receivePositions(list{0, 0, 0, 0, 0, 0, 0, 0});
    room.room.receivePositionsNumber(5); // a number counts as one element: everything muted
    for (const auto& voice : room.room.vpab)
        EXPECT_EQ(voice.muted, 1);
    room.room.receivePositions(list{0, 0, 0, 0, 0, 0, 0, 0});
    // Leaves a kept length of 0; had the eight-element list's length been kept instead, the bang
    // would unmute voice 1.
    room.room.receivePositions(list{});
    room.room.receivePositionsBang(); // the kept length again
    EXPECT_EQ(room.room.vpab[0].muted, 1);
}

TEST(RoomPanner, TheMuteInputAddressesOneVoiceAllOrNone)
{
    struct Case {
        double voice;
        double mute;
        std::array<std::int64_t, 3> expected; // voices 1, 2 and 32 after starting unmuted
    };
    // Both values are truncated: 32.7 addresses voice 32, and a mute of 0.5 counts as 0. Any other
    // non-zero mute here, even -3 or NaN, mutes, whereas a NaN voice addresses none.
    const Case cases[] = {
        {2, 1, {0, 1, 0}},          {0, 1, {1, 1, 1}},           {-0.5, 1, {1, 1, 1}}, // truncates to 0
        {-2, 1, {0, 0, 0}},         {std::nan(""), 1, {0, 0, 0}}, {33, 1, {0, 0, 0}},
        {32.7, 1, {0, 0, 1}},       {2, 0.5, {0, 0, 0}},         {2, std::nan(""), {0, 1, 0}},
        {2, -3, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.voice << ", " << c.mute);
        RoomRig room;
        // Voice 0 addresses them all, so each case starts unmuted whatever layout the start-up
        // left.
        room.room.vpabMute(0, 0);
        room.room.vpabMute(c.voice, c.mute);
        EXPECT_EQ(room.room.vpab[0].muted, c.expected[0]);
        EXPECT_EQ(room.room.vpab[1].muted, c.expected[1]);
        EXPECT_EQ(room.room.vpab[31].muted, c.expected[2]);
    }
}

} // namespace
} // namespace PRT::patch::test
