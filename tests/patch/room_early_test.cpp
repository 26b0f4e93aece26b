// The early reflection voices: direction tables and spread, bus choice, tap settings decoding.

#include "room_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace PRT::patch::test {
namespace {

const double g = std::sqrt(0.5);

// Eight signals of one block and the pointers to them, as taps or sends.
struct EightSignals {
    explicit EightSignals(Index n) : data(8, std::vector<double>(std::size_t(n)))
    {
        for (std::size_t k = 0; k < 8; ++k)
            ptrs[k] = data[k].data();
    }
    EightSignals(const EightSignals&) = delete;
    EightSignals& operator=(const EightSignals&) = delete;
    std::vector<double>& operator[](std::size_t k) { return data[k]; }

    std::vector<std::vector<double>> data;
    double* ptrs[8];
};

double pairing(double a, double b) { return a < b ? b * b + a : a * a + a + b; }

TEST(RoomEarly, ASpreadSendsTheVoicesRowAsFourTriplesInOrder)
{
    struct Case {
        Index voice; // 1-based
        std::array<double, 12> pack;
    };
    const Case cases[] = {
        {3, {0, 2, g, 1, 2, g, 1, 3, g, 0, 1, g}},
        {1, {0, 0, g, 1, 0, g, 0, 3, g, 1, 1, g}},
        {5, {0, 4, g, 1, 4, g, 0, 7, g, 1, 5, g}},
        {8, {0, 7, g, 1, 7, g, 0, 6, g, 1, 4, g}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.voice);
        RoomRig room;
        EarlyReflectionVoice& voice = room.room.early[c.voice - 1];
        room.room.receiveDirectionSpread(list{0.5});
        for (std::size_t i = 0; i < 12; ++i)
            EXPECT_EQ(voice.p_10.pack[i], c.pack[i]) << i;
        EXPECT_EQ(values(voice.message_obj_18), (std::vector<double>{c.pack[9], c.pack[10], g})); // the last
        // Non-zero gains sit exactly at the four (source, output) pairs of the row.
        for (std::size_t s = 0; s < 2; ++s)
            for (std::size_t o = 0; o < 8; ++o) {
                bool inRow = false;
                for (std::size_t t = 0; t < 4; ++t)
                    inRow |= c.pack[3 * t] == double(s) && c.pack[3 * t + 1] == double(o);
                EXPECT_EQ(voice.targetGain[s][o], inRow ? g : 0.0) << s << ", " << o;
            }
    }
}

TEST(RoomEarly, TheSpreadSharesPowerBetweenOwnAndSideDirections)
{
    struct Case {
        double spread;
        double own;
        double side;
    };
    const Case cases[] = {{0.5, 0.7071067811865476, 0.7071067811865476},
                          {0, 1, 0},
                          {1, 0, 1},
                          {1.2, 0, std::sqrt(1.2)},
                          {-0.5, std::sqrt(1.5), 0},
                          {std::nan(""), 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spread);
        RoomRig room;
        room.room.receiveDirectionSpread(list{c.spread});
        for (const auto& voice : room.room.early) {
            EXPECT_EQ(voice.p_10.pack[2], c.own);
            EXPECT_EQ(voice.p_10.pack[5], c.own);
            EXPECT_EQ(voice.p_10.pack[8], c.side);
            EXPECT_EQ(voice.p_10.pack[11], c.side);
        }
    }
}

TEST(RoomEarly, BeforeItsStartupAVoiceSendsNoTriples)
{
    PatchRig rig; // initialised, no block yet
    EarlyReflectionVoice& voice = rig.top->contour.early[0];
    voice.setSpread(0.5);
    EXPECT_EQ(voice.p_10.pack[2], g); // the gains are taken
    for (const auto& row : voice.targetGain)
        for (double v : row)
            EXPECT_EQ(v, 0.0);
    EXPECT_NE(voice.muted, 0);
}

TEST(RoomEarly, MatrixTriplesAreClampedOrIgnored)
{
    struct Case {
        list triple;
        int source, output; // -1: nothing changes
        double gain;
    };
    const Case cases[] = {{list{1, 9, 0.5}, 1, 7, 0.5}, {list{2, 3, 1}, 1, 3, 1},   {list{0.7, 3, 1}, 0, 3, 1},
                          {list{0, 3}, 0, 3, 0},         {list{0, 3, -2}, 0, 3, 0}, {list{-1, 3, 1}, -1, 0, 0},
                          {list{0}, -1, 0, 0},           {list{std::nan(""), 3, 1}, -1, 0, 0}};
    for (const Case& c : cases) {
        RoomRig room;
        EarlyReflectionVoice& voice = room.room.early[0];
        for (auto& row : voice.targetGain)
            row.fill(9);
        const list& t = c.triple;
        voice.receiveTriple(t.size() > 0 ? t[0] : 0, t.size() > 1 ? t[1] : 0, t.size() > 2 ? t[2] : 0, t.size());
        for (int s = 0; s < 2; ++s)
            for (int o = 0; o < 8; ++o)
                EXPECT_EQ(voice.targetGain[s][o], s == c.source && o == c.output ? c.gain : 9.0)
                    << "triple " << ::testing::PrintToString(values(t)) << " at " << s << ", " << o;
    }
}

TEST(RoomEarly, EachVoiceReadsItsOwnDirectionBus)
{
    RoomRig room;
    for (Index k = 0; k < 8; ++k)
        EXPECT_EQ(room.room.early[k].busChoice, double(k + 1));
    struct Case {
        double choice;
        int bus; // -1: silence
    };
    const Case cases[] = {{8.5, 7}, {9, -1}, {0.5, -1}, {1, 0}, {std::nan(""), -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        RoomRig rig;
        EarlyReflectionVoice& voice = rig.room.early[0];
        voice.busChoice = c.choice;
        voice.p_12.setDelays(list{1, 1, 1, 1, 1, 1, 1, 1});
        std::array<std::array<double, 8>, 8> buses{};
        for (Index b = 0; b < 8; ++b)
            buses[b].fill(double(b + 1));
        std::array<std::array<double, 8>, 16> outs{};
        std::array<const double*, 8> in;
        std::array<double*, 16> out;
        for (Index b = 0; b < 8; ++b)
            in[b] = buses[b].data();
        for (Index o = 0; o < 16; ++o)
            out[o] = outs[o].data();
        voice.process(in.data(), 8, out.data(), 16, 8);
        // Tap 1 (gain 1, delay 1) reaches reverb-send output 8 one sample later.
        EXPECT_EQ(outs[8][7], c.bus < 0 ? 0.0 : double(c.bus + 1));
    }
}

// The container mixes each voice's taps and adds them into the reverb sends in one pass: the mixes
// are the tap mix's own, and the sends the taps summed from 0 in voice order.
TEST(RoomEarly, MixingTapsAlsoSumsThemIntoTheSends)
{
    RoomRig room;
    TapMix& mix = room.room.early[0].p_11;
    constexpr Index n = 131; // vector steps and samples left over
    std::vector<std::vector<double>> taps(8, std::vector<double>(n));
    for (std::size_t k = 0; k < 8; ++k)
        for (Index i = 0; i < n; ++i)
            taps[k][std::size_t(i)] = std::sin(0.37 * double(i) + double(k)) * (k % 2 == 0 ? 1e6 : 1e-6);
    taps[3][0] = -0.0;
    const double* tapPtrs[8];
    for (std::size_t k = 0; k < 8; ++k)
        tapPtrs[k] = taps[k].data();

    mix.mix(tapPtrs, 8, n);
    const std::vector<double> sum0(mix.sums()[0], mix.sums()[0] + n), sum1(mix.sums()[1], mix.sums()[1] + n);
    std::vector<std::vector<double>> sends(8, std::vector<double>(n, 7.0));
    double* sendPtrs[8];
    for (std::size_t k = 0; k < 8; ++k)
        sendPtrs[k] = sends[k].data();
    for (bool start : {true, false}) {
        SCOPED_TRACE(start);
        mix.mixAndSend(tapPtrs, sendPtrs, start, n);
        for (Index i = 0; i < n; ++i) {
            ASSERT_EQ(mix.sums()[0][i], sum0[std::size_t(i)]) << i;
            ASSERT_EQ(mix.sums()[1][i], sum1[std::size_t(i)]) << i;
            for (std::size_t k = 0; k < 8; ++k) {
                const double t = taps[k][std::size_t(i)];
                const double expected = start ? 0.0 + t : (0.0 + t) + t;
                ASSERT_EQ(sends[k][std::size_t(i)], expected) << "send " << k << " at " << i;
                ASSERT_EQ(std::signbit(sends[k][std::size_t(i)]), std::signbit(expected)) << "send " << k << " at " << i;
            }
        }
    }
    EXPECT_FALSE(std::signbit(sends[3][0])); // -0 from 0 gives +0
}

// Settled taps on the lines' shared memory go straight into the mix without being written out;
// they must give bitwise what writing them out and mixing them gives, across runs shorter than
// the block (a one-sample delay), reads wrapping around the buffer, and a crossfade in progress,
// where the taps fall back to being written out.
TEST(RoomEarly, TapsReadStraightIntoTheMixMatchTapsWrittenOut)
{
    struct Case {
        const char* name;
        list first, second; // the delays, then a change mid-way
    };
    const Case cases[] = {
        {"short runs", list{1, 2.5, 3.25, 7, 100.5, 500, 1000.75, 1439}, list{2, 1.5, 9, 33.5, 64, 700.25, 1200, 5}},
        {"long runs", list{1200, 1250.5, 1300, 1350.25, 1400, 1410, 1420.75, 1439},
         list{1439, 1300, 1201.5, 1250, 1333, 1400, 1420, 1430}},
    };
    constexpr Index n = 131; // vector steps and samples left over
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomRig fusedRig, plainRig;
        EarlyReflectionVoice& fused = fusedRig.room.early[0];
        EarlyReflectionVoice& plain = plainRig.room.early[0];
        std::vector<double> in(n);
        EightSignals sendsA(n), sendsB(n), taps(n);
        int fusedBlocks = 0, plainBlocks = 0;
        bool fellBackAfterChange = false;
        for (int b = 0; b < 60; ++b) {
            if (b == 0 || b == 30)
                for (EarlyReflectionVoice* v : {&fused, &plain})
                    v->p_12.setDelays(b == 0 ? c.first : c.second);
            for (Index i = 0; i < n; ++i)
                in[std::size_t(i)] = std::sin(0.011 * double(b * n + i)) + (i % 7 == 0 ? 0.25 : -0.125);
            for (std::size_t k = 0; k < 8; ++k)
                for (Index i = 0; i < n; ++i)
                    sendsA[k][std::size_t(i)] = sendsB[k][std::size_t(i)] = double(k) - 0.5 * double(i % 3);
            const bool start = b % 3 == 0;
            const bool wasFused = fused.p_12.processIntoMix(in.data(), fused.p_11, sendsA.ptrs, start, n);
            if (!wasFused) {
                const double* tapIn[2] = {in.data(), in.data()};
                fused.p_12.process(tapIn, 2, taps.ptrs, 8, n);
                fused.p_11.mixAndSend(taps.ptrs, sendsA.ptrs, start, n);
            }
            (wasFused ? fusedBlocks : plainBlocks) += 1;
            fellBackAfterChange = fellBackAfterChange || (b == 30 && !wasFused);
            const double* tapIn[2] = {in.data(), in.data()};
            plain.p_12.process(tapIn, 2, taps.ptrs, 8, n);
            plain.p_11.mixAndSend(taps.ptrs, sendsB.ptrs, start, n);
            for (std::size_t m = 0; m < 2; ++m)
                for (Index i = 0; i < n; ++i)
                    ASSERT_EQ(fused.p_11.sums()[m][i], plain.p_11.sums()[m][i])
                        << "block " << b << " mix " << m << " at " << i;
            for (std::size_t k = 0; k < 8; ++k)
                for (Index i = 0; i < n; ++i)
                    ASSERT_EQ(sendsA[k][std::size_t(i)], sendsB[k][std::size_t(i)])
                        << "block " << b << " send " << k << " at " << i;
        }
        // Both paths ran: settled blocks read straight, the crossfade wrote its taps out.
        EXPECT_GT(fusedBlocks, 30);
        EXPECT_GT(plainBlocks, 1);
        EXPECT_TRUE(fellBackAfterChange);
    }
}

// The container mixes all voices whose taps read their whole block from settled lines in one
// pass, sample by sample across the voices. It must give bitwise what each voice writing its taps
// out and mixing them in turn gives: the mixes, and sends summed from 0 in voice order (-0 taps
// give +0). Voices read at different places, so their reads wrap around their buffers at
// different samples, also inside a vector step; blocks leave samples over after the vector steps;
// one voice's input turns non-finite. Four samples at a time (as without AVX-512) and the widest
// vectors the processor has both run; a voice with a delay shorter than the block, and a
// crossfade, make the container fall back to the general path.
TEST(RoomEarly, AllVoicesMixedInOnePassMatchEachVoiceMixedInTurn)
{
    // With `twins`, voices 4..7 repeat voices 0..3 (the same delays and input) until voice 5
    // changes its delay, and the one pass takes their taps over from the voices they repeat.
    struct Case {
        const char* name;
        bool widest;
        double shortDelay; // voice 5's first delay from block 60 on
        bool twins;
    };
    const Case cases[] = {{"widest vectors", true, 1300.5, false},
                          {"four at a time", false, 1300.5, false},
                          {"one short delay", true, 3.5, false},
                          {"widest vectors, twins", true, 1300.5, true},
                          {"four at a time, twins", false, 1300.5, true}};
    const Index sizes[] = {256, 131, 7, 1, 64, 255, 9};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomRig fusedRig, plainRig;
        EightSignals in(256), sendsA(256), sendsB(256), taps(256);
        const auto source = [&](std::size_t v) { return c.twins ? v % 4 : v; };
        for (RoomRig* rig : {&fusedRig, &plainRig})
            for (std::size_t v = 0; v < 8; ++v) {
                list delays;
                for (std::size_t k = 0; k < 8; ++k)
                    delays.push(std::min(1439.0, 1200 + 29.25 * double(k) + 13.5 * double(source(v))));
                rig->room.early[v].p_12.setDelays(delays);
            }
        int onePass = 0, inTurn = 0, twinned = 0;
        // One-pass blocks where some voice's reads wrap around its buffer while another's do not:
        // the pass then steps the voices with and without wrapped reads side by side.
        int partlyWrapped = 0;
        bool nonFinite = false;
        for (int b = 0; b < 140; ++b) {
            const Index n = sizes[b % 7];
            if (b == 60)
                for (RoomRig* rig : {&fusedRig, &plainRig})
                    rig->room.early[5].p_12.setDelays(list{c.shortDelay});
            for (std::size_t v = 0; v < 8; ++v)
                for (Index i = 0; i < n; ++i)
                    in[v][std::size_t(i)] =
                        i % 11 == 3 ? -0.0 : std::sin(0.013 * double(b * 256 + i) + double(source(v)));
            if (b == 90)
                in[2][5] = in[c.twins ? 6 : 2][5] = std::numeric_limits<double>::infinity();

            TapMix* mixes[8];
            TapMix::LineTaps lineTaps[8];
            bool onLines = true;
            for (std::size_t v = 0; v < 8; ++v) {
                EarlyReflectionVoice& voice = fusedRig.room.early[v];
                mixes[v] = &voice.p_11;
                onLines = voice.p_12.blockLineTaps(n, lineTaps[v]) && onLines;
            }
            int twins[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
            for (std::size_t v = 4; v < 8 && c.twins && onLines; ++v)
                if (v != 5 || b < 60) {
                    ASSERT_EQ(std::memcmp(lineTaps[v].start, lineTaps[v - 4].start, sizeof lineTaps[v].start), 0);
                    twins[v] = int(v - 4);
                    ++twinned;
                }
            if (onLines) {
                int wrapping = 0;
                for (const TapMix::LineTaps& t : lineTaps)
                    wrapping += std::any_of(std::begin(t.start), std::end(t.start),
                                            [&](std::uint64_t p) { return p + std::uint64_t(n) > t.mask; });
                partlyWrapped += wrapping > 0 && wrapping < 8;
                TapMix::mixLinesAndSend(mixes, lineTaps, 8, sendsA.ptrs, n, c.widest, twins);
                for (std::size_t v = 0; v < 8; ++v)
                    fusedRig.room.early[v].p_12.endLineBlock(in[v].data(), n);
            }
            (onLines ? onePass : inTurn) += 1;
            const auto mixInTurn = [&](RoomRig& rig, double* const* sends) {
                for (std::size_t v = 0; v < 8; ++v) {
                    EarlyReflectionVoice& voice = rig.room.early[v];
                    const double* tapIn[2] = {in[v].data(), in[v].data()};
                    voice.p_12.process(tapIn, 2, taps.ptrs, 8, n);
                    voice.p_11.mixAndSend(taps.ptrs, sends, v == 0, n);
                }
            };
            mixInTurn(plainRig, sendsB.ptrs);
            if (!onLines)
                mixInTurn(fusedRig, sendsA.ptrs);
            const auto bytes = std::size_t(n) * sizeof(double);
            for (std::size_t v = 0; v < 8; ++v)
                for (std::size_t m = 0; m < 2; ++m)
                    ASSERT_EQ(std::memcmp(fusedRig.room.early[v].p_11.sums()[m], plainRig.room.early[v].p_11.sums()[m],
                                          bytes),
                              0)
                        << "block " << b << " voice " << v << " mix " << m;
            for (std::size_t k = 0; k < 8; ++k) {
                ASSERT_EQ(std::memcmp(sendsA[k].data(), sendsB[k].data(), bytes), 0) << "block " << b << " send " << k;
                for (Index i = 0; i < n; ++i)
                    nonFinite = nonFinite || !std::isfinite(sendsA[k][std::size_t(i)]);
            }
        }
        EXPECT_TRUE(nonFinite); // the infinity went through the lines into the sends
        EXPECT_GT(onePass, 30);
        EXPECT_GT(inTurn, 1);
        EXPECT_GT(partlyWrapped, 2) << partlyWrapped;
        EXPECT_EQ(twinned > 100, c.twins) << twinned;
        if (c.shortDelay < 256) {
            EXPECT_GT(inTurn, 60);
        }
    }
}

TEST(RoomEarly, SyncListsDecodeIntoTheTapDelays)
{
    struct Case {
        list sync;
        std::vector<double> delays;
    };
    const Case cases[] = {
        {list{1 / pairing(1000, 1002), 1 / pairing(1002, 1000), 1.0 / 63, 0},
         {1000, 1002, 1002, 1000, 7, 7, 0, 0}},
        {list{1.0 / 12}, {3, 0, 0, 0, 0, 0, 0, 0}},
        {list{1 / pairing(5, 9), 1 / pairing(1, 2), 1 / pairing(3, 4), 1 / pairing(7, 8), 1 / pairing(11, 12)},
         {5, 9, 1, 2, 3, 4, 7, 8}},
        {list{-0.25}, {-4, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(values(c.sync)));
        RoomRig room;
        room.room.early[2].receiveSync(c.sync);
        std::vector<double> delays;
        for (const auto& line : room.room.early[2].p_12.lines)
            delays.push_back(line.delayTime);
        EXPECT_EQ(delays, c.delays);
    }
    // A short list after a full one replaces only the pair it carries; an empty one nothing.
    RoomRig room;
    EarlyReflectionVoice& voice = room.room.early[0];
    voice.receiveSync(list{1 / pairing(10, 20), 1 / pairing(30, 40), 1 / pairing(50, 60), 1 / pairing(70, 80)});
    voice.receiveSync(list{1.0 / 12});
    voice.receiveSync(list{});
    std::vector<double> delays;
    for (const auto& line : voice.p_12.lines)
        delays.push_back(line.delayTime);
    EXPECT_EQ(delays, (std::vector<double>{3, 0, 30, 40, 50, 60, 70, 80}));
}

TEST(RoomEarly, LargeWholeSampleDelaysSurviveThePairing)
{
    // 1 / x lands next to the paired whole number; the decoding must still give the pair back.
    RoomRig room;
    EarlyReflectionVoice& voice = room.room.early[0];
    for (double b = 1; b < 6000; b += 37)
        for (double a : {0.0, b - 1, b, b + 1, 2 * b}) {
            voice.receiveSync(list{1 / pairing(a, b)});
            ASSERT_EQ(voice.p_12.lines[0].delayTime, a) << a << ", " << b;
            ASSERT_EQ(voice.p_12.lines[1].delayTime, b) << a << ", " << b;
        }
}

} // namespace
} // namespace PRT::patch::test
