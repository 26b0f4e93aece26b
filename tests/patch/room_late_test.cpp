// The late reverberation: its blocks, its control and the tap settings it sends.

#include "room_test_support.h"

#include "room/late/LateStages.h"
#include "store/RoomSettings.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace PRT::patch::test {
namespace {

// An eight-channel block of `n` samples per channel.
struct Block8 {
    std::array<std::vector<double>, 8> data;
    std::array<const double*, 8> in;
    std::array<double*, 8> out;
    explicit Block8(Index n = 1)
    {
        for (Index k = 0; k < 8; ++k) {
            data[k].assign(n, 0.0);
            in[k] = out[k] = data[k].data();
        }
    }
};

TEST(RoomLate, TheMixingMatricesMixAsTheyShouldAndKeepTheEnergy)
{
    RoomRig room;
    LateReverb& late = room.room.late;
    struct Case {
        const char* what;
        PatcherBase* matrix;
        std::array<double, 8> input;
        std::array<double, 8> expected;
    };
    const double r = 1 / std::sqrt(8.0);
    const Case cases[] = {
        {"householder x0", &late.p_obj_6, {1, 0, 0, 0, 0, 0, 0, 0}, {-0.25, -0.25, -0.25, -0.25, -0.25, -0.25, 0.75, -0.25}},
        {"householder ones", &late.p_obj_6, {1, 1, 1, 1, 1, 1, 1, 1}, {-1, -1, -1, -1, -1, -1, -1, -1}},
        {"hadamard ones", &late.p_obj_60, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, std::sqrt(8.0), 0}},
        {"hadamard x0", &late.p_obj_53, {1, 0, 0, 0, 0, 0, 0, 0}, {r, r, r, r, r, r, r, r}},
        {"hadamard x1", &late.p_obj_53, {0, 1, 0, 0, 0, 0, 0, 0}, {-r, r, -r, -r, r, r, r, -r}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Block8 in, out;
        for (Index k = 0; k < 8; ++k)
            in.data[k][0] = c.input[k];
        c.matrix->process(in.in.data(), 8, out.out.data(), 8, 1);
        for (Index k = 0; k < 8; ++k)
            EXPECT_NEAR(out.data[k][0], c.expected[k], 1e-15) << k;
    }
    // Orthogonal: the sum of squares stays.
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    for (PatcherBase* matrix : std::initializer_list<PatcherBase*>{&late.p_obj_6, &late.p_obj_60, &late.p_obj_53}) {
        Block8 in(64), out(64);
        for (auto& channel : in.data)
            for (double& v : channel)
                v = normal(random);
        matrix->process(in.in.data(), 8, out.out.data(), 8, 64);
        for (Index i = 0; i < 64; ++i) {
            double before = 0, after = 0;
            for (Index k = 0; k < 8; ++k) {
                before += in.data[k][i] * in.data[k][i];
                after += out.data[k][i] * out.data[k][i];
            }
            ASSERT_NEAR(after, before, 1e-12 * before);
        }
    }
    // Before its load-time message a Hadamard stage is silent, and so is the gain stage.
    PatchRig fresh;
    Block8 ones, out;
    for (auto& channel : ones.data)
        channel[0] = 1;
    fresh.top->contour.late.p_obj_60.process(ones.in.data(), 8, out.out.data(), 8, 1);
    fresh.top->contour.late.p_obj_2.process(ones.in.data(), 8, out.out.data(), 8, 1);
    for (const auto& channel : out.data)
        EXPECT_EQ(channel[0], 0.0);
    EXPECT_EQ(room.room.late.p_obj_2.gain, r);
}

TEST(RoomLate, DelayBanksAreSizedPerRateAndCrossfadeOverAQuarterSecond)
{
    struct Case {
        double rate;
        std::uint64_t shortMax, shortFrames, longMax, longFrames;
        std::int64_t ramp;
    };
    const Case cases[] = {{44100, 1543, 2048, 7056, 8192, 11025}, {48000, 1680, 2048, 7680, 8192, 12000},
                          {96000, 3360, 4096, 15360, 16384, 24000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        PatchRig rig;
        rig.prepare(c.rate, 64);
        LateReverb& late = rig.top->contour.late;
        for (Index k = 0; k < 8; ++k) {
            EXPECT_EQ(late.p_obj_59.lines[k].maximumDelay(), c.shortMax);
            EXPECT_EQ(late.p_obj_59.lines[k].storage.buffer->getSize(), c.shortFrames);
            EXPECT_EQ(late.p_obj_32.lines[k].maximumDelay(), c.longMax);
            EXPECT_EQ(late.p_obj_32.lines[k].storage.buffer->getSize(), c.longFrames);
            EXPECT_EQ(late.p_obj_32.lines[k].rampLength, c.ramp);
        }
    }

    RoomRig room(48000, 64);
    DelayBank& bank = room.room.late.p_obj_32;
    CrossfadeDelayLine& line = bank.lines[0];
    std::vector<double> in(16000), out(16000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = double(i);
    line.setDelay(1000);
    line.process(in.data(), out.data(), 3000);
    line.setDelay(2000);
    line.process(in.data() + 3000, out.data() + 3000, 13000);
    EXPECT_EQ(out[3000], 2000); // the change sample at the old delay
    int fading = 0;
    for (std::size_t i = 3001; i < 16000; ++i)
        if (out[i] != double(i) - 2000)
            ++fading;
    EXPECT_EQ(fading, 11999);
    EXPECT_NEAR(out[3001], (3001 - 1000) * (11999.0 / 12000) + (3001 - 2000) * (1.0 / 12000), 1e-9);

    // Short bank after start-up: line k carries the gain (8 - k) / 8.
    DelayBank& shortBank = room.room.late.p_obj_59;
    shortBank.setDelays(list{3, 3, 3, 3, 3, 3, 3, 3});
    Block8 impulse(8), result(8);
    impulse.data[0][0] = 1;
    impulse.data[7][0] = 1;
    for (auto& line8 : shortBank.lines)
        line8.lastDelay = -1, line8.rampCounter = 0;
    shortBank.process(impulse.in.data(), 8, result.out.data(), 8, 8);
    EXPECT_EQ(result.data[0], (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(result.data[7], (std::vector<double>{0, 0, 0, 0.125, 0, 0, 0, 0}));

    // A data-reference update outside 0..7 changes nothing.
    const double* before = bank.lines[0].storage.buffer->getSamples();
    bank.processDataViewUpdate(9, 0);
    bank.processDataViewUpdate(-1, 0);
    EXPECT_EQ(bank.lines[0].storage.buffer->getSamples(), before);
}

TEST(RoomLate, TheLoopFilterBankTakesCoefficientsPerChannelAndKeepsStateAcrossBlocks)
{
    RoomRig room(48000, 4);
    BiquadBank& bank = room.room.late.p_obj_33;
    bank.setCoefficients(list{0, 0, 0, 0, 0});
    struct Case {
        list message;
        int channel; // -1: none
    };
    const Case cases[] = {{list{3, 1, 0, 0, 0, 0}, 2}, {list{9, 1, 0, 0, 0, 0}, -1}, {list{0, 1, 0, 0, 0, 0}, -1},
                          {list{2.5, 1, 0, 0, 0, 0}, -1}, {list{4}, -1}};
    for (const Case& c : cases) {
        for (Biquad& f : bank.filters)
            f.a0 = 0;
        bank.setChannelCoefficients(c.message);
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(bank.filters[std::size_t(k)].a0, k == c.channel ? 1.0 : 0.0)
                << ::testing::PrintToString(values(c.message)) << " channel " << k;
    }

    // The direct-path bank has no sender yet that would rewrite its coefficients on a new rate.
    BiquadBank& direct = room.room.late.p_obj_52;
    direct.setCoefficients(list{1, 0, 0, -0.5, 0});
    Block8 in(4), out(4);
    in.data[0][0] = 1;
    direct.process(in.in.data(), 8, out.out.data(), 8, 4);
    EXPECT_EQ(out.data[0], (std::vector<double>{1, 0.5, 0.25, 0.125}));
    in.data[0][0] = 0;
    room.rig.prepare(48000, 4); // the same rate and block: the state carries on
    direct.process(in.in.data(), 8, out.out.data(), 8, 4);
    EXPECT_EQ(out.data[0], (std::vector<double>{0.0625, 0.03125, 0.015625, 0.0078125}));
    room.rig.prepare(44100, 4); // a new rate clears it; the coefficients stay
    direct.process(in.in.data(), 8, out.out.data(), 8, 4);
    EXPECT_EQ(out.data[0], (std::vector<double>{0, 0, 0, 0}));
    EXPECT_EQ(direct.filters[0].b1, -0.5);
}

// The time list of a decay and a size value, written out from the mapping of the settings.
std::array<double, 6> expectedTimes(double decay, double size)
{
    const auto curve = [](double x, double lo, double hi, double outLo, double outHi, double e) {
        double n = (x - lo) / (hi - lo);
        n = n > 0 ? std::pow(n, e) : -std::pow(-n, e);
        return outLo + (outHi - outLo) * n;
    };
    const double r = curve(size, 0, 100, 0.5, 2, 1.584961);
    const double l = curve(decay, 0, 100, 0.125, 5, 1.378512);
    const double v = std::clamp(l * r, 0.0625, 5.5);
    const double o = v <= 2.5 ? 0 : 10 * (v - 2.5);
    return {(v <= 2 ? curve(v, 0.0625, 2, 5, 20, 0.33) : curve(v, 2, 5.5, 20, 15, 4.7)) + o,
            curve(v, 0.0625, 5.5, 10, 65, 0.59) + o,
            curve(v, 0.0625, 5.5, 1, 50, 0.89) + o,
            curve(v, 0.0625, 5.5, 5, 175, 1) + o,
            curve(v, 0.0625, 5.5, 1, 150, 1.02) + o,
            curve(v, 0.0625, 5.5, 50, 300, 0.49) + o};
}

// Delay k of a group, ms.
double groupTime(int k, double shortest, double longest)
{
    return shortest + (longest - shortest) * std::pow((k - 1) / 7.0, 1.41);
}

struct SyncRecorder : SyncReceiver {
    std::vector<std::vector<double>> lists;
    void receiveSync(const list& sync, MillisecondTime) override { lists.push_back(values(sync)); }
};

TEST(RoomLate, TheSettingsMapTurnsDecayAndSizeIntoTimesAndBands)
{
    struct Case {
        double decay, size;
        std::array<double, 6> times;
        std::array<double, 4> first, second;
        double offset;
    };
    const Case cases[] = {
        {100, 100, {45, 95, 80, 205, 180, 330}, {-6, 0, -6, -9}, {0, 0, -6, -9}, 30},
        {0, 0, {5, 10, 1, 5, 1, 50}, {0, 0, -3, -6}, {0, 0, -3, -6}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.decay << ", " << c.size);
        RoomRig room;
        room.room.receiveRoomSettings(list{0, 0, c.decay, c.size});
        LateSettingsMap& map = room.room.late.p_obj_95.p_obj_27;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(map.times[std::uint64_t(i)], c.times[std::size_t(i)], 1e-9) << i;
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(map.firstBands[std::uint64_t(i)], c.first[std::size_t(i)], 1e-9) << i;
            EXPECT_NEAR(map.secondBands[std::uint64_t(i)], c.second[std::size_t(i)], 1e-9) << i;
        }
        EXPECT_NEAR(map.offset, c.offset, 1e-9);
    }

    // Two runs per settings list: the first with the new size and the old decay.
    RoomRig room(48000);
    SyncRecorder recorder;
    room.room.late.p_obj_95.sendsSyncTo(&recorder);
    room.room.receiveRoomSettings(list{-63, 0, 10.6, 50});
    recorder.lists.clear();
    room.room.receiveRoomSettings(list{-15, -15, 21.7, 45.9});
    ASSERT_EQ(recorder.lists.size(), 2u);
    const auto tapPair = [](const std::vector<double>& sync, double& a, double& b) { PairDecode::decode(sync[0], a, b); };
    for (int run = 0; run < 2; ++run) {
        const auto t = expectedTimes(run == 0 ? 10.6 : 21.7, 45.9);
        double a, b;
        tapPair(recorder.lists[std::size_t(run)], a, b);
        EXPECT_EQ(a, std::round(t[0] * 48)) << "run " << run;
        EXPECT_EQ(b, std::round(groupTime(2, t[0], t[1]) * 48)) << "run " << run;
    }
}

TEST(RoomLate, TheDecayFiltersLowerEachLineByItsLengthOverTheDecayTime)
{
    RoomRig room(48000);
    LateDecayFilters& expr = room.room.late.p_obj_95.p_obj_35;
    const auto gains = [&](double t, double decay) {
        list coefficients;
        expr.coefficients(1, t, decay, coefficients);
        Biquad f;
        f.setCoefficients(coefficients, 1);
        return std::pair<double, double>{biquadDb(f, 0, 48000), biquadDb(f, 24000, 48000)};
    };
    struct Case {
        double t, decay;
        double low, high;
    };
    const Case cases[] = {{16 * 0.5, 0.5, -1, -8}, {100, 0, 0, -6}, {0, 2, 0, -6}, {32, 1, -2, -10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "T " << c.t << " L " << c.decay);
        const auto [low, high] = gains(c.t, c.decay);
        EXPECT_NEAR(low, c.low, 1e-9);
        EXPECT_NEAR(high, c.high, 1e-9);
    }
    // A decay time below 0 (from a decay value far below the range) still lowers every line.
    for (double decay : {-1.0, -1e-9, std::nan("")}) {
        const auto [low, high] = gains(100, decay);
        EXPECT_LT(low, -1) << decay;
        EXPECT_LT(high, low) << decay;
    }

    // "Contour" 1 at 48 kHz: the loop lines and their decay filters.
    room.room.receiveRoomSettings(*roomSettings("t[6]", 1));
    const double longBank[8] = {399.5, 709.7, 1223.9, 1859.7, 2590.2, 3400.3, 4280.0, 5222.1};
    for (Index k = 0; k < 8; ++k)
        EXPECT_NEAR(room.room.late.p_obj_32.lines[k].delayTime, longBank[k], 0.1) << k;
    const BiquadBank& loop = room.room.late.p_obj_33;
    EXPECT_NEAR(biquadDb(loop.filters[0], 0, 48000), -1.50, 0.01);
    EXPECT_NEAR(biquadDb(loop.filters[7], 0, 48000), -19.65, 0.01);
    for (Index k = 1; k < 8; ++k)
        EXPECT_LT(biquadDb(loop.filters[k], 0, 48000), biquadDb(loop.filters[k - 1], 0, 48000));
}

TEST(RoomLate, TheMapRunsAgain100MillisecondsAfterStartupAndAfterEveryNewRate)
{
    PatchRig rig;
    rig.prepare(48000, 512);
    LateReverb& late = rig.top->contour.late;
    rig.block(); // start-up at 0 ms; the re-run is due at 100 ms
    EXPECT_EQ(late.p_obj_32.lines[7].delayTime, 0);
    for (int b = 0; b < 10; ++b)
        rig.block();
    // The run used the pair held by then.
    LateSettingsMap& map = late.p_obj_95.p_obj_27;
    const auto t = expectedTimes(map.pack[0], map.pack[1]);
    EXPECT_NEAR(late.p_obj_32.lines[7].delayTime, t[5] * 48, 1e-6);
    // The pair [50, 50] held from initialisation gives V0 = 20 ms.
    map.pack = list{50, 50};
    map.run();
    EXPECT_NEAR(map.times[0], 20, 1e-6);

    late.receiveRoomSettings(*roomSettings("t[6]", 3));
    const auto t3 = expectedTimes(21.7, 45.9);
    EXPECT_NEAR(late.p_obj_59.lines[7].delayTime, t3[3] * 48, 1e-6);
    rig.prepare(96000, 512); // the times follow the new rate 100 ms later
    EXPECT_NEAR(late.p_obj_59.lines[7].delayTime, t3[3] * 48, 1e-6);
    for (int b = 0; b < 20; ++b)
        rig.block();
    EXPECT_NEAR(late.p_obj_59.lines[7].delayTime, t3[3] * 96, 1e-6);
    EXPECT_NEAR(late.p_obj_32.lines[0].delayTime, t3[4] * 96, 1e-6);
    for (const auto& voice : rig.top->contour.early)
        EXPECT_EQ(voice.p_12.lines[0].delayTime, std::round(t3[0] * 96));
}

TEST(RoomLate, TheBuiltInListsPutTheEarlyTapsWhereTheirTimesSay)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (Index contour = 1; contour <= 3; ++contour) {
            SCOPED_TRACE(::testing::Message() << rate << " Hz, Contour " << contour);
            RoomRig room(rate);
            const list& settings = *roomSettings("t[6]", contour);
            room.room.receiveRoomSettings(settings);
            const auto t = expectedTimes(settings[2], settings[3]);
            for (const auto& voice : room.room.early)
                for (int k = 1; k <= 8; ++k) {
                    const double samples = groupTime(k, t[0], t[1]) * 0.001 * rate;
                    ASSERT_NEAR(voice.p_12.lines[std::size_t(k - 1)].delayTime, samples, 0.5) << k;
                }
        }
    RoomRig room(48000);
    room.room.receiveRoomSettings(*roomSettings("t[6]", 1));
    const double near[8] = {621.8, 642.4, 676.6, 718.8, 767.3, 821.1, 879.5, 942.1};
    for (Index k = 0; k < 8; ++k)
        EXPECT_NEAR(room.room.early[3].p_12.lines[k].delayTime, near[k], 0.5) << k;
}

TEST(RoomLate, TheLateLevelsSetTheInputFilter)
{
    RoomRig room(48000);
    const BiquadBank& input = room.room.late.p_obj_1;
    for (const Biquad& f : input.filters)
        EXPECT_EQ(f.a0, 0.0); // silent before any settings
    room.room.receiveRoomSettings(*roomSettings("t[6]", 1));
    for (double hz : {0.0, 100.0, 1000.0, 10000.0, 24000.0})
        EXPECT_NEAR(biquadDb(input.filters[5], hz, 48000), 40 * std::log10(0.37), 1e-9) << hz;
    room.room.receiveRoomSettings(list{-150, 0});
    EXPECT_NEAR(biquadDb(input.filters[5], 1000, 48000), -13.5, 1e-9);
    room.room.receiveRoomSettings(*roomSettings("t[6]", 2)); // a tilt: lows up, highs down
    EXPECT_NEAR(biquadDb(input.filters[0], 0, 48000), 40 * std::log10(0.61) - 0.57 + 1.2, 1e-9);
    EXPECT_NEAR(biquadDb(input.filters[0], 24000, 48000), 40 * std::log10(0.61) - 0.57 - 1.2, 1e-9);
}

// The network stage by stage, each stage through its own process, with the loop's history
// cleared where its block sums to a non-finite value: what the late reverberation's fused stages
// must give to the bit.
struct StageByStage {
    std::array<std::vector<double>, 64> data; // a, b, c, d, e, v, w, then the history
    std::array<double*, 64> s{};
    explicit StageByStage(Index n)
    {
        for (std::size_t k = 0; k < data.size(); ++k) {
            data[k].assign(std::size_t(n), 0.0);
            s[k] = data[k].data();
        }
    }
    double* const* bank(int b) { return s.data() + 8 * b; }
    void block(LateReverb& late, const double* const* x, const double* const* p, double* const* out,
               double* const* history, const double* const* early, Index n)
    {
        double* const* h = bank(7);
        late.p_obj_1.process(x, 8, bank(0), 8, n);
        late.p_obj_60.process(bank(0), 8, bank(1), 8, n);
        late.p_obj_59.process(bank(1), 8, bank(2), 8, n);
        late.p_obj_52.process(bank(2), 8, bank(3), 8, n);
        late.p_obj_53.processSum(bank(2), h, p, bank(4), n);
        for (Index k = 0; k < 8; ++k)
            std::copy_n(h[k], n, history[k]);
        late.p_obj_32.process(bank(4), 8, bank(5), 8, n);
        late.p_obj_33.process(bank(5), 8, bank(6), 8, n);
        late.p_obj_6.processSum(bank(3), bank(6), late.p_obj_2.gain, out, n, early);
        late.p_obj_3.process(bank(6), 8, h, 8, n);
        for (Index k = 0; k < 8; ++k) {
            double sum = 0;
            for (Index i = 0; i < n; ++i)
                sum += h[k][i];
            if (!std::isfinite(sum))
                std::fill_n(h[k], n, 0.0);
        }
    }
};

// The settled network four samples at a time (false) or eight (true, where the processor has
// AVX-512).
class RoomLateWidth : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !wideNetworkAvailable())
            GTEST_SKIP() << "no AVX-512 on this processor: the eight-wide network cannot run here";
    }
};

INSTANTIATE_TEST_SUITE_P(RoomLate, RoomLateWidth, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "EightWide" : "FourWide"; });

TEST_P(RoomLateWidth, TheFusedStagesGiveExactlyWhatTheStagesGiveOneAfterTheOther)
{
    constexpr Index kMax = 300;
    RoomRig fused(48000, kMax), staged(48000, kMax);
    for (RoomRig* rig : {&fused, &staged}) {
        rig->room.receiveRoomSettings(*roomSettings("t[6]", 3));
        rig->room.receiveDampingCutoff(list{3000});
    }
    fused.room.late.setWideNetwork(GetParam());
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::array<std::vector<double>, 16> in;
    std::array<std::vector<double>, 8> early;
    std::array<std::vector<double>, 32> out; // fused: room, history; staged: room, history
    for (auto& v : in)
        v.assign(kMax, 0.0);
    for (auto& v : early)
        v.assign(kMax, 0.0);
    for (auto& v : out)
        v.assign(kMax, 0.0);
    const auto pointers = [](auto& vectors, std::size_t first, std::size_t count) {
        std::vector<double*> p;
        for (std::size_t k = first; k < first + count; ++k)
            p.push_back(vectors[k].data());
        return p;
    };
    const std::vector<double*> inputs = pointers(in, 0, 16), earlyIn = pointers(early, 0, 8);
    const std::vector<double*> fusedOut = pointers(out, 0, 16), stagedOut = pointers(out, 16, 16);
    const std::vector<const double*> inputsConst(inputs.begin(), inputs.end()), earlyConst(earlyIn.begin(), earlyIn.end());
    StageByStage stages(kMax);
    // Block lengths with and without a tail of single samples, shorter and longer than the pieces
    // the settled network runs in; the loop runs long enough for the long lines to return what
    // went in, through a change of delays (crossfades, where the lines run on their own) and
    // non-finite input on the send and on the loop.
    const Index lengths[] = {128, 37, 5, 64, 1, 3, 300, 126};
    // Blocks that start with every line of both banks settled, and blocks that do not.
    int settled = 0, unsettled = 0;
    const auto allSettled = [](const DelayBank& bank) {
        CrossfadeDelayLine::SettledRead r;
        for (const CrossfadeDelayLine& line : bank.lines)
            if (!line.settledRead(r))
                return false;
        return true;
    };
    for (int b = 0; b < 400; ++b) {
        const Index n = lengths[b % 8];
        for (auto& v : in)
            for (Index i = 0; i < n; ++i)
                v[i] = b < 200 ? noise(random) : 0.0;
        for (auto& v : early)
            for (Index i = 0; i < n; ++i)
                v[i] = noise(random);
        if (b == 150)
            in[2][1] = std::nan("");
        if (b == 170)
            in[12][0] = std::numeric_limits<double>::infinity();
        if (b == 100)
            for (RoomRig* rig : {&fused, &staged})
                rig->room.late.receiveRoomSettings(*roomSettings("t[6]", 1));
        const double* const* e = b % 3 == 0 ? nullptr : earlyConst.data();
        ++(allSettled(fused.room.late.p_obj_59) && allSettled(fused.room.late.p_obj_32) ? settled : unsettled);
        // Some blocks leave the loop's outputs out, all or half of them: the others stay the same.
        const Index outputs = b % 5 == 4 ? 8 : b % 5 == 2 ? 12 : 16;
        fused.room.late.processAdding(inputsConst.data(), 16, fusedOut.data(), outputs, n, e);
        stages.block(staged.room.late, inputsConst.data(), inputsConst.data() + 8, stagedOut.data(),
                     stagedOut.data() + 8, e, n);
        // Bit for bit, but for a NaN's sign and payload (which of two NaN operands an addition
        // passes on depends on their order).
        for (std::size_t k = 0; k < std::size_t(outputs); ++k)
            for (Index i = 0; i < n; ++i) {
                const double a = out[k][i], c = out[16 + k][i];
                ASSERT_TRUE((std::isnan(a) && std::isnan(c)) || std::memcmp(&a, &c, sizeof a) == 0)
                    << "block " << b << ", output " << k << ", sample " << i << ": " << a << " " << c;
            }
    }
    EXPECT_GT(settled, 100);
    EXPECT_GT(unsettled, 100);
    // Every settled block ran the width asked for.
    const LateReverb::NetworkCounts& counts = fused.room.late.settledBlocks();
    EXPECT_EQ(GetParam() ? counts.wide : counts.narrow, std::uint64_t(settled));
    EXPECT_EQ(GetParam() ? counts.narrow : counts.wide, 0u);
    double energy = 0;
    for (std::size_t k = 0; k < 8; ++k)
        for (double v : out[k])
            energy += v * v;
    EXPECT_GT(energy, 0); // the tail still sounds after the input stopped
}

// Bit for bit, but for a NaN's sign and payload.
bool sameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; }

// What the late reverberation carries from one block to the next: the state of its filters and
// one-poles, and both delay banks' memory and positions.
std::vector<double> lateState(LateReverb& late)
{
    std::vector<double> state;
    for (BiquadBank* bank : {&late.p_obj_1, &late.p_obj_52, &late.p_obj_33})
        for (const Biquad& f : bank->filters)
            state.insert(state.end(), {f.x1, f.x2, f.y1, f.y2});
    for (const OnePoleBank::Channel& c : late.p_obj_3.channels)
        state.push_back(c.y);
    for (DelayBank* bank : {&late.p_obj_59, &late.p_obj_32})
        for (const CrossfadeDelayLine& line : bank->lines) {
            state.push_back(double(line.writePosition));
            state.push_back(double(line.previousPosition));
            const double* samples = line.storage.buffer->getSamples();
            state.insert(state.end(), samples, samples + line.storage.buffer->getSize());
        }
    return state;
}

TEST(RoomLate, TheEightWideNetworkLeavesEverySignalAndStateAsTheFourWideOneDoes)
{
    if (!wideNetworkAvailable())
        GTEST_SKIP() << "no AVX-512 on this processor: the eight-wide network cannot run here";
    constexpr Index kMax = 700;
    RoomRig four(48000, kMax), eight(48000, kMax);
    for (RoomRig* rig : {&four, &eight}) {
        rig->room.receiveRoomSettings(*roomSettings("t[6]", 2));
        rig->room.receiveDampingCutoff(list{5000});
    }
    four.room.late.setWideNetwork(false);
    eight.room.late.setWideNetwork(true);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-1, 1);
    Block8 early(kMax);
    std::array<std::vector<double>, 16> in;
    std::array<std::vector<double>, 32> out; // four-wide: room, loop; eight-wide: room, loop
    for (auto& v : in)
        v.assign(kMax, 0.0);
    for (auto& v : out)
        v.assign(kMax, 0.0);
    std::array<const double*, 16> inputs;
    std::array<double*, 32> outputs;
    for (std::size_t k = 0; k < 16; ++k)
        inputs[k] = in[k].data();
    for (std::size_t k = 0; k < 32; ++k)
        outputs[k] = out[k].data();
    // Lengths around and across the eight-sample steps, and long blocks; over the run every
    // line's reads and writes wrap around its memory at every place within a step.
    const Index lengths[] = {512, 7, 8, 9, 1, 63, 700, 250, 16, 15, 3, 129};
    for (int b = 0; b < 600; ++b) {
        const Index n = lengths[b % 12];
        for (std::size_t k = 0; k < 16; ++k)
            for (Index i = 0; i < n; ++i)
                in[k][i] = k < 8 ? noise(random) : 0.1 * noise(random);
        for (auto& v : early.data)
            for (Index i = 0; i < n; ++i)
                v[i] = noise(random);
        if (b == 150)
            in[3][n / 2] = std::nan("");
        if (b == 250)
            in[9][0] = std::numeric_limits<double>::infinity();
        if (b == 330)
            in[5][n - 1] = 1e300;
        if (b == 200)
            for (RoomRig* rig : {&four, &eight})
                rig->room.late.receiveRoomSettings(*roomSettings("t[6]", 1));
        if (b == 400)
            for (RoomRig* rig : {&four, &eight})
                rig->room.late.receiveRoomSettings(list{-3, 2, 0.9, 0.6});
        const double* const* e = b % 5 == 0 ? nullptr : early.in.data();
        four.room.late.processAdding(inputs.data(), 16, outputs.data(), 16, n, e);
        eight.room.late.processAdding(inputs.data(), 16, outputs.data() + 16, 16, n, e);
        for (std::size_t k = 0; k < 16; ++k)
            for (Index i = 0; i < n; ++i)
                ASSERT_TRUE(sameBits(out[k][i], out[16 + k][i]))
                    << "block " << b << ", output " << k << ", sample " << i << ": " << out[k][i] << " " << out[16 + k][i];
        const std::vector<double> a = lateState(four.room.late), c = lateState(eight.room.late);
        ASSERT_EQ(a.size(), c.size());
        for (std::size_t j = 0; j < a.size(); ++j)
            ASSERT_TRUE(sameBits(a[j], c[j])) << "block " << b << ", state " << j << ": " << a[j] << " " << c[j];
    }
    EXPECT_GT(eight.room.late.settledBlocks().wide, 300u);
    EXPECT_EQ(eight.room.late.settledBlocks().narrow, 0u);
    EXPECT_EQ(four.room.late.settledBlocks().wide, 0u);
}

// The whole room model after "Contour" `contour` at `rate` with blocks of `block`: an impulse on
// two speakers, then `seconds` of silence. Returns the energy of the room channels in windows of
// whole blocks, at least 100 ms each.
std::vector<double> roomDecay(Index contour, double rate, Index block, double seconds, bool* finite)
{
    RoomRig room(rate, block);
    room.room.receivePositions(list{-30, 0, 30, 0});
    room.room.receiveSendFilterSettings(*roomSettings("t[3]", contour));
    room.room.receiveDirectionSpread(*roomSettings("t[2]", contour));
    room.room.receiveEarlyDirectionalFilter(*roomSettings("t[5]", contour));
    room.room.receiveRoomSettings(*roomSettings("t[6]", contour));
    room.room.receiveDampingCutoff(*roomSettings("t[4]", contour));
    const Index window = ((Index(rate / 10) + block - 1) / block) * block;
    std::vector<double> energy;
    double sum = 0;
    Index inWindow = 0;
    *finite = true;
    const Index blocks = Index(seconds * rate) / block;
    for (Index b = 0; b < blocks; ++b) {
        room.ins[0][0] = room.ins[1][0] = b == 0 ? 1.0 : 0.0;
        room.block();
        for (int k = 0; k < 8; ++k)
            for (double v : room.roomChannel(k)) {
                *finite = *finite && std::isfinite(v);
                sum += v * v;
            }
        inWindow += block;
        if (inWindow >= window) {
            energy.push_back(sum);
            sum = 0;
            inWindow = 0;
        }
    }
    return energy;
}

TEST(RoomLate, AnImpulseDecaysForEveryContourRateAndBlockSize)
{
    for (Index contour = 1; contour <= 3; ++contour)
        for (double rate : {44100.0, 48000.0, 96000.0})
            for (Index block : {Index(64), Index(2048)}) {
                SCOPED_TRACE(::testing::Message() << "Contour " << contour << ", " << rate << " Hz, block " << block);
                bool finite = false;
                const std::vector<double> energy = roomDecay(contour, rate, block, 10, &finite);
                ASSERT_TRUE(finite);
                ASSERT_GE(energy.size(), 60u);
                EXPECT_GT(energy[0], 1e-4);
                // After the first half second every window holds less than the one before, and
                // the last is far below the first.
                for (std::size_t w = energy.size() / 20 + 1; w < energy.size(); ++w)
                    ASSERT_LE(energy[w], energy[w - 1] * 1.0001 + 1e-300) << "window " << w;
                EXPECT_LT(energy.back(), 1e-12 * energy[0]);
            }
}

TEST(RoomLate, ANonFiniteLoopSignalIsClearedAndTheLoopCarriesOn)
{
    RoomRig room(48000, 64);
    room.room.receiveRoomSettings(*roomSettings("t[6]", 3));
    room.room.receiveSendFilterSettings(*roomSettings("t[3]", 3));
    room.room.receiveDampingCutoff(list{3000});
    room.ins[33][5] = std::nan(""); // into the loop of channel 0
    room.block();
    room.ins[33][5] = 0;
    room.ins[32][0] = 1; // a regular send impulse afterwards
    for (int b = 0; b < 50; ++b) {
        room.block();
        room.ins[32][0] = 0;
    }
    double energy = 0;
    for (int k = 0; k < 8; ++k)
        for (double v : room.roomChannel(k)) {
            ASSERT_TRUE(std::isfinite(v)) << "room channel " << k;
            energy += v * v;
        }
    EXPECT_GT(energy, 0);
}

// The loop's history is cleared when its block sums to a non-finite value; the shortcut that
// skips the sum passes only blocks whose sum cannot overflow, wherever a bad value sits.
TEST(RoomLate, TheLoopsFinitenessShortcutPassesOnlyBlocksWhoseSumStaysFinite)
{
    struct Case {
        double value;
        std::size_t at;
        bool passes;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{0.5, 0, true},      {1e288, 3, true},    {-1e288, 6, true},  {4.9e-324, 2, true},
                          {1e289, 0, false},   {-1e289, 6, false},  {inf, 5, false},    {-inf, 1, false},
                          {std::nan(""), 6, false}, {std::nan(""), 2, false}, {1.7e308, 4, false}};
    for (std::size_t n : {std::size_t(7), std::size_t(8)}) // a vector tail and none
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.value << " at " << c.at << " of " << n);
            std::vector<double> x(n, 0.25);
            x[c.at] = c.value;
            EXPECT_EQ(finiteAndSmall(x.data(), Index(n)), c.passes);
        }
    // At the limit a whole block of the largest passing values still sums finitely.
    std::vector<double> big(4096, 0x1p960 * 0.999);
    ASSERT_TRUE(finiteAndSmall(big.data(), Index(big.size())));
    double sum = 0;
    for (double v : big)
        sum += v;
    EXPECT_TRUE(std::isfinite(sum));
}

} // namespace
} // namespace PRT::patch::test
