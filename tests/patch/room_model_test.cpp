// The room model container: its block order and routing, presets, and its place in the patch.

#include "room_test_support.h"

#include "PRT_PatcherState.h"
#include "PRT_PresetJson.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace PRT::patch::test {
namespace {

// Speakers 1 and 2 at the full-gain azimuths of directions 0 and 5, taps at one sample.
void setUpTwoSpeakers(RoomRig& room)
{
    // The azimuth of full gain on pan channel c.
    const auto full = [](double c) { return ((c / 3 + 0.1665) / 1.3330000000000002) * 360 - 180; };
    // The patch shows azimuths as whole degrees; these tests place speakers exactly.
    for (auto& voice : room.room.vpab)
        voice.number_obj_59.format = NumberBox::kFractional;
    room.room.receivePositions(list{full(1), 45, full(2), -45}); // directions 0 and 5
    room.room.receiveDirectionSpread(list{0}); // each voice on its own direction only
    room.room.receiveEarlyDirectionalFilter(list{0, 0});
    for (auto& voice : room.room.early)
        voice.p_12.setDelays(list{1, 1, 1, 1, 1, 1, 1, 1});
}

TEST(RoomModel, EachSpeakerReachesItsRoomChannelThroughPannerAndEarlyVoiceInOneBlock)
{
    RoomRig room(48000, 64);
    setUpTwoSpeakers(room);
    room.ins[0][0] = 1; // speaker 1 -> direction 0 -> room channel 0 (output 0)
    room.ins[1][0] = 1; // speaker 2 -> direction 5 -> room channel 5 (output 13)
    room.block();
    for (int k = 0; k < 8; ++k) {
        double energy = 0;
        for (double v : room.roomChannel(k))
            energy += v * v;
        if (k == 0 || k == 5)
            EXPECT_GT(energy, 1e-3) << "room channel " << k;
        else
            EXPECT_LT(energy, 1e-12) << "room channel " << k;
    }
    // Outputs 1..8 carry the unfiltered reverb send; send channel j is tap j + 1 of all voices.
    for (int j = 0; j < 8; ++j)
        EXPECT_NEAR(room.outs[1 + j][1], 2 * (8.0 - j) / 8, 1e-6) << "send " << j;
}

TEST(RoomModel, ExtraInput32FeedsSendChannel0OnlyAndInputs33To40TheLoop)
{
    RoomRig room(48000, 16);
    room.room.receiveSendFilterSettings(list{0, 0});
    for (int k = 32; k < 48; ++k)
        std::fill(room.ins[k].begin(), room.ins[k].end(), double(k));
    room.block();
    const SendFilter& send = room.room.p_obj_7;
    EXPECT_EQ(send.filters[0].x1, 32); // the send filter's last input sample
    for (int k = 1; k < 8; ++k)
        EXPECT_EQ(send.filters[k].x1, 40 + k) << k;
    for (int j = 0; j < 8; ++j)
        EXPECT_EQ(room.outs[1 + j][15], 0.0); // the unfiltered send is the early voices' alone
}

TEST(RoomModel, AFreshPresetHoldsTheChildrensSubStates)
{
    RoomRig room;
    PatcherState state;
    room.room.getPreset(state);
    const nlohmann::json json = convertPresetToJSONObj(state);
    const nlohmann::json& sps = json.at("__sps");
    EXPECT_TRUE(sps.contains("mute32"));
    EXPECT_TRUE(sps.contains("late"));
    EXPECT_TRUE(sps.contains("p_obj-7"));
    ASSERT_TRUE(sps.at("vpab").is_array());
    EXPECT_EQ(sps.at("vpab").size(), 32u);
    ASSERT_TRUE(sps.at("early").is_array());
    ASSERT_EQ(sps.at("early").size(), 8u);
    for (const auto& voice : sps.at("early")) {
        EXPECT_TRUE(voice.at("__sps").contains("p_obj-20"));
        EXPECT_TRUE(voice.at("__sps").contains("p_obj-28"));
        EXPECT_TRUE(voice.at("__sps").contains("p_obj-29"));
    }
}

// The early part of the room model inside the running patch, recorded block by block: room sums
// 0..7 and send sums 8..15 over `total` samples, with the same noise on the first eight speakers
// whatever the host block. The start-up (its settings, the "Contour" sequence, the taps' first
// crossfades) runs in blocks of 64 for every rig: events fall due at the start of the block that
// holds their time, so only after it can the host block alone make a difference.
std::vector<std::vector<double>> renderEarlyPart(Index blockSize, Index total)
{
    constexpr Index kStartup = 9600; // 200 ms: past the apply, the taps' crossfades and the re-run
    PatchRig rig;
    rig.prepare(48000, 2048);
    const PRTSubpatcher_12555& room = rig.top->contour;
    std::vector<std::vector<double>> early(16);
    Index position = 0;
    const auto run = [&](Index frames) {
        for (Index c = 0; c < 8; ++c)
            for (Index i = 0; i < frames; ++i) {
                std::uint32_t x = std::uint32_t(position + i) * 2654435761u + std::uint32_t(c) * 40503u;
                x ^= x >> 15;
                x *= 2246822519u;
                x ^= x >> 13;
                rig.ins[c][i] = 0.1 * (double(x >> 8) / double(1u << 24) - 0.5);
            }
        rig.engine.process(rig.inPtrs.data(), rig.inPtrs.size(), rig.outPtrs.data(), rig.outPtrs.size(), frames,
                           nullptr, nullptr);
        position += frames;
    };
    while (position < kStartup)
        run(64);
    while (position < kStartup + total) {
        run(blockSize);
        for (Index k = 0; k < 16; ++k)
            early[k].insert(early[k].end(), room.earlySignal(k), room.earlySignal(k) + blockSize);
    }
    for (auto& signal : early)
        signal.resize(total);
    return early;
}

// With every speaker between the rings (a flat layout) the lower ring's buses carry the very sums
// of the upper ring's, so each lower-ring room sum is bit for bit its upper-ring one; a speaker
// a little above the middle makes the rings differ.
TEST(RoomModel, LowerRingRoomSumsMatchTheUpperRingOnlyOnAFlatLayout)
{
    for (double lift : {0.0, 0.5}) {
        SCOPED_TRACE(lift);
        RoomRig room(48000, 256);
        for (auto& voice : room.room.vpab)
            voice.number_obj_59.format = voice.number_obj_60.format = NumberBox::kFractional;
        list positions;
        for (int c = 0; c < 6; ++c) {
            positions.push(-170.0 + 61.3 * c);
            positions.push(c == 4 ? lift : 0.0);
        }
        room.room.receivePositions(positions);
        room.room.receiveDirectionSpread(list{0.5});
        room.room.receiveEarlyDirectionalFilter(list{0, 0});
        std::mt19937 random(3);
        std::uniform_real_distribution<double> noise(-1, 1);
        bool allSame = true;
        double energy = 0;
        for (int b = 0; b < 12; ++b) { // past the longest tap
            for (int c = 0; c < 6; ++c)
                for (double& v : room.ins[std::size_t(c)])
                    v = noise(random);
            room.block();
            for (Index k = 0; k < 4; ++k)
                for (Index i = 0; i < room.frames; ++i) {
                    allSame = allSame && room.room.earlySignal(k)[i] == room.room.earlySignal(k + 4)[i];
                    energy += room.room.earlySignal(k + 4)[i] * room.room.earlySignal(k + 4)[i];
                }
        }
        EXPECT_GT(energy, 1.0); // the lower ring sounds
        EXPECT_EQ(allSame, lift == 0.0);
    }
}

TEST(RoomModel, TheEarlyPartDoesNotDependOnTheHostBlock)
{
    constexpr Index kTotal = 12288;
    const auto reference = renderEarlyPart(64, kTotal);
    for (Index k : {Index(0), Index(8), Index(15)}) {
        double energy = 0;
        for (double v : reference[k])
            energy += v * v;
        ASSERT_GT(energy, 1e-6) << "early signal " << k; // the speakers' reflections and taps
    }
    for (Index blockSize : {Index(512), Index(2048), Index(333)}) {
        const auto early = renderEarlyPart(blockSize, kTotal);
        for (Index k = 0; k < 16; ++k) {
            Index first = kTotal;
            for (Index i = 0; i < kTotal && first == kTotal; ++i)
                if (early[k][i] != reference[k][i])
                    first = i;
            EXPECT_EQ(first, kTotal) << "block " << blockSize << ", early signal " << k << " first differs at sample "
                                     << first;
        }
    }
}

TEST(RoomModel, ABlockOfNoSamplesWritesNothing)
{
    RoomRig room(48000, 16);
    for (auto& out : room.outs)
        std::fill(out.begin(), out.end(), 7.0);
    room.ins[0][0] = 1;
    room.room.process(room.inPtrs.data(), 48, room.outPtrs.data(), 24, 0);
    for (const auto& out : room.outs)
        for (double v : out)
            ASSERT_EQ(v, 7.0);
}

} // namespace
} // namespace PRT::patch::test
