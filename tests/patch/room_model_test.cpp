// The room model container: its block order and routing, presets, and its place in the patch.

#include "room_test_support.h"

#include "PRT_PatcherState.h"
#include "PRT_PresetJson.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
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

// On a flat layout the lower-ring voices take over the upper ring's taps, filtered mixes and room
// sums, and where only the first speakers are between the rings a lower-ring bus takes the sum of
// the terms it begins with from its upper one; with that sharing off every voice and bus does its
// own work. Both give the same bits, block for
// block and state for state, through layouts with and without height, tap changes, a gain only a
// lower-ring voice has, a filter state only one voice has, muting and non-finite input.
TEST(RoomModel, LowerRingVoicesSharingTheUpperRingsWorkChangeNoBit)
{
    RoomRig shared(48000, 512), own(48000, 512);
    own.room.shareRingWork = false;
    // `heightLast`: the speakers between the rings first, then those lifted (as layouts with
    // height list them), so that lower-ring buses begin with their upper buses' terms.
    const auto layout = [](double lift, bool heightLast = false) {
        list positions;
        for (int c = 0; c < 12; ++c) {
            positions.push(-165.0 + 30 * c);
            positions.push((heightLast ? c >= 8 : c % 3 == 1) ? lift : 0.0);
        }
        return positions;
    };
    const auto pairing = [](double a, double b) { return a < b ? b * b + a : a * a + a + b; };
    const auto both = [&](auto&& apply) {
        apply(shared.room);
        apply(own.room);
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    const Index sizes[] = {512, 77, 1, 256, 300, 8, 511};
    int busTerms = 0, taps = 0, filters = 0, roomSums = 0, tapsOnly = 0, none = 0;
    for (int b = 0; b < 400; ++b) {
        const Index n = sizes[b % 7];
        if (b == 0)
            both([&](PRTSubpatcher_12555& room) {
                room.receivePositions(layout(0));
                room.receiveDirectionSpread(list{0.5});
                room.receiveEarlyDirectionalFilter(list{3, -2});
                room.receiveSendFilterSettings(list{2, 1});
            });
        if (b == 40)
            both([&](PRTSubpatcher_12555& room) {
                room.receiveSync(list{1 / pairing(1300, 1350), 1 / pairing(1210, 1420), 1 / pairing(1250, 1390),
                                      1 / pairing(1400, 1439)},
                                 0);
            });
        if (b == 80 || b == 120 || b == 165 || b == 167)
            both([&](PRTSubpatcher_12555& room) { room.receivePositions(layout(b == 80 || b == 165 ? 20 : 0)); });
        if (b == 160) // the rings differ for a while as the lines fade over to new delays
            both([&](PRTSubpatcher_12555& room) { room.receiveSync(list{1 / pairing(1301, 1350)}, 0); });
        if (b == 200 || b == 230) // room sums of the same signals with other gains
            both([&](PRTSubpatcher_12555& room) { room.early[b == 200 ? 5 : 6].receiveTriple(b == 200 ? 0 : 1, b == 200 ? 5 : 6, 0.3, 3); });
        if (b == 300) // the same memory read at another place, between other samples, with another gain
            both([](PRTSubpatcher_12555& room) {
                room.early[6].p_12.setDelays(list{1333});
                room.early[7].p_12.setDelays(list{1299.75});
                room.early[4].p_12.gains[3] = 0.5;
            });
        if (b == 260)
            both([](PRTSubpatcher_12555& room) { room.early[5].p_11.filters[1].y2 += 1e-9; });
        if (b == 240 || b == 280)
            both([&](PRTSubpatcher_12555& room) { room.receivePositions(layout(b == 240 ? 25 : 0, b == 240)); });
        if (b == 330 || b == 370) // voice 3 (number 4) keeps its place: it stays on its own after this
            both([&](PRTSubpatcher_12555& room) { room.earlyMute(4, b == 330 ? 1 : 0); });
        for (RoomRig* rig : {&shared, &own}) {
            std::mt19937 same = random;
            for (std::size_t c = 0; c < 48; ++c)
                for (Index i = 0; i < n; ++i)
                    rig->ins[c][std::size_t(i)] = c < 12 || c >= 32 ? noise(same) : 0.0;
            if (b == 150)
                rig->ins[4][0] = std::numeric_limits<double>::infinity();
            rig->room.process(rig->inPtrs.data(), 48, rig->outPtrs.data(), 24, n);
        }
        random.discard(48 * 512);
        const auto bytes = std::size_t(n) * sizeof(double);
        for (std::size_t k = 0; k < 24; ++k)
            ASSERT_EQ(std::memcmp(shared.outs[k].data(), own.outs[k].data(), bytes), 0) << "block " << b << " out " << k;
        for (Index k = 0; k < 16; ++k)
            ASSERT_EQ(std::memcmp(shared.room.earlySignal(k), own.room.earlySignal(k), bytes), 0)
                << "block " << b << " early signal " << k;
        for (std::size_t v = 0; v < 8; ++v)
            for (std::size_t m = 0; m < 2; ++m) {
                const Biquad& x = shared.room.early[v].p_11.filters[m];
                const Biquad& y = own.room.early[v].p_11.filters[m];
                const double a[4] = {x.x1, x.x2, x.y1, x.y2}, c[4] = {y.x1, y.x2, y.y1, y.y2};
                ASSERT_EQ(std::memcmp(a, c, sizeof a), 0) << "block " << b << " voice " << v << " filter " << m;
            }
        const auto work = shared.room.lastShared();
        const auto nothing = own.room.lastShared();
        ASSERT_EQ(nothing.busTerms + nothing.taps + nothing.filters + nothing.roomSums, 0);
        busTerms += work.busTerms;
        taps += work.taps;
        filters += work.filters;
        roomSums += work.roomSums;
        tapsOnly += work.taps > work.filters ? 1 : 0;
        none += work.taps == 0 ? 1 : 0;
    }
    // Every kind of block ran: voices sharing all, sharing taps but not filters, sharing nothing,
    // lower-ring buses sharing their leading terms.
    EXPECT_GT(busTerms, 40 * 4 * 3) << busTerms;
    EXPECT_GT(taps, 600) << taps;
    EXPECT_GT(filters, 400) << filters;
    EXPECT_GT(roomSums, 400) << roomSums;
    EXPECT_GT(tapsOnly, 4) << tapsOnly;
    EXPECT_GT(none, 40) << none;
}

// The send filter runs in one pass with the tap-mix filters and reads each send plus its extra
// input itself: whatever the pass's width (no, eight or sixteen mix filters beside it), every
// filtered send is its filter run alone on the sum, state and all, through settings changes and
// non-finite extra input.
TEST(RoomModel, TheSendFilterTakesTheSendsWithTheirExtraInputsBesideTheMixFilters)
{
    RoomRig room(48000, 512);
    const auto layout = [](double lift) {
        list positions;
        for (int c = 0; c < 10; ++c) {
            positions.push(-160.0 + 36 * c);
            positions.push(c % 2 == 1 ? lift : 0.0);
        }
        return positions;
    };
    room.room.receivePositions(layout(0));
    room.room.receiveSendFilterSettings(list{2, 1});
    std::mt19937 random(17);
    std::uniform_real_distribution<double> noise(-0.5, 0.5);
    const Index sizes[] = {512, 3, 100, 1, 257};
    int none = 0, eight = 0, sixteen = 0;
    for (int b = 0; b < 150; ++b) {
        const Index n = sizes[b % 5];
        if (b == 40 || b == 80)
            room.room.receivePositions(layout(b == 40 ? 25 : 0));
        if (b == 100 || b == 120)
            room.room.earlyMute(0, b == 100 ? 1 : 0);
        if (b == 60)
            room.room.receiveSendFilterSettings(list{-3, 4});
        for (std::size_t c = 0; c < 48; ++c)
            for (Index i = 0; i < n; ++i)
                room.ins[c][std::size_t(i)] = c < 10 || c == 32 || c >= 41 ? noise(random) : 0.0;
        if (b == 70)
            room.ins[43][0] = std::numeric_limits<double>::infinity();
        std::array<Biquad, 8> alone = room.room.p_obj_7.filters;
        room.room.process(room.inPtrs.data(), 48, room.outPtrs.data(), 24, n);
        for (Index k = 0; k < 8; ++k) {
            const double* extra = room.ins[k == 0 ? 32 : 40 + std::size_t(k)].data();
            std::vector<double> sum(std::size_t(n) + 1), expected(std::size_t(n) + 1);
            for (Index i = 0; i < n; ++i)
                sum[std::size_t(i)] = room.room.earlySignal(8 + k)[i] + extra[i];
            alone[std::size_t(k)].process(sum.data(), expected.data(), n);
            ASSERT_EQ(std::memcmp(room.room.filteredSend(k), expected.data(), std::size_t(n) * sizeof(double)), 0)
                << "block " << b << " send " << k;
            const Biquad& f = room.room.p_obj_7.filters[std::size_t(k)];
            const Biquad& g = alone[std::size_t(k)];
            const double x[4] = {f.x1, f.x2, f.y1, f.y2}, y[4] = {g.x1, g.x2, g.y1, g.y2};
            ASSERT_EQ(std::memcmp(x, y, sizeof x), 0) << "block " << b << " send " << k;
        }
        const auto shared = room.room.lastShared();
        const bool muted = b >= 100 && b < 120;
        none += muted ? 1 : 0;
        eight += !muted && shared.filters == 4 ? 1 : 0;
        sixteen += !muted && shared.taps == 0 ? 1 : 0;
    }
    EXPECT_GT(none, 15);
    EXPECT_GT(eight, 40);
    EXPECT_GT(sixteen, 30);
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
