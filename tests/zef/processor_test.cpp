// Rendering: lag, level and direction of an impulse, the ears' exchange, routing to output
// pairs, flatness of a constant input, set switching within a block, and the audio thread's
// allocation-free path.
#include <gtest/gtest.h>

#include <castor/fftfilt.hpp>
#include <castor/geometry.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "alloc_counter.hpp"
#include "synthetic_sets.hpp"
#include "zef/processor.hpp"

namespace {

float rad(double degrees) { return static_cast<float>(degrees * M_PI / 180.0); }

std::size_t nearest(const castor::hrirtools& set, double azDeg, double elDeg) {
    return static_cast<std::size_t>(set.table(castor::sph2idx(rad(azDeg), rad(elDeg))));
}

// The expected output of an impulse at sample `at`: response row d scaled, H samples late.
void addResponse(std::vector<double>& expected, const castor::matrix<float>& ear, std::size_t d, std::size_t at,
                 double scale) {
    for (std::size_t t = 0; t < ear.cols() && at + t < expected.size(); ++t) expected[at + t] += scale * ear(d, t);
}

void expectClose(const std::vector<double>& got, const std::vector<double>& want, double tolerance, const char* what) {
    ASSERT_EQ(got.size(), want.size());
    double worst = 0.0;
    std::size_t where = 0;
    for (std::size_t n = 0; n < got.size(); ++n) {
        if (std::fabs(got[n] - want[n]) > worst) worst = std::fabs(got[n] - want[n]), where = n;
    }
    EXPECT_LE(worst, tolerance) << what << ": worst at sample " << where << ", got " << got[where] << ", want "
                                << want[where];
}

struct ImpulseCase {
    const char* label;
    int rate;
    std::uint64_t block;
    double az, el;              // as the engine is given them, degrees
    double lookupAz, lookupEl;  // the direction whose response must sound
    bool swapped;               // left output carries the right-ear response
};

void PrintTo(const ImpulseCase& c, std::ostream* os) { *os << c.label; }

class ZefImpulse : public testing::TestWithParam<ImpulseCase> {};

TEST_P(ZefImpulse, ArrivesAfterHalfABlockWithTheNearestResponse) {
    const ImpulseCase c = GetParam();
    ZEF::Processor engine;
    engine.prepare(c.rate, c.block);
    const castor::hrirtools* set = engine.getActiveSet();
    ASSERT_NE(set, nullptr);
    ASSERT_TRUE(set->valid);

    engine.setSourceCount(1);
    engine.azimuths(0) = rad(c.az);
    engine.elevations(0) = rad(c.el);
    const std::size_t B = c.block, H = B / 2, T = set->left.cols();
    const std::size_t blocks = (H + T) / B + 2;
    const auto out = zeftest::render(engine, {{1.0}}, 4, blocks);

    const std::size_t d = nearest(*set, c.lookupAz, c.lookupEl);
    if (c.el > 90.0) {
        EXPECT_NE(d, nearest(*set, c.az, c.el)) << "folding over the pole would pick another direction";
    }
    const double scale = 0.5 * 44100.0 / c.rate;
    std::vector<double> left(B * blocks, 0.0), right(B * blocks, 0.0);
    addResponse(left, c.swapped ? set->right : set->left, d, H, scale);
    addResponse(right, c.swapped ? set->left : set->right, d, H, scale);
    // Before H only the transforms' rounding noise may appear.
    for (std::size_t ch : {0, 1})
        for (std::size_t n = 0; n < H; ++n) ASSERT_LT(std::fabs(out[ch][n]), 1e-7) << "sample " << n;
    expectClose(out[0], left, 2e-6, "left output");
    expectClose(out[1], right, 2e-6, "right output");
    for (std::size_t ch : {2, 3})
        for (double v : out[ch]) ASSERT_EQ(v, 0.0) << "output pair 1 stays silent";
}

INSTANTIATE_TEST_SUITE_P(
    ShippedSets, ZefImpulse,
    testing::Values(ImpulseCase{"Left30_44100", 44100, 512, 30, 0, 30, 0, false},
                    ImpulseCase{"Left30_48000", 48000, 512, 30, 0, 30, 0, false},
                    ImpulseCase{"Right30_48000", 48000, 512, -30, 0, 30, 0, true},
                    ImpulseCase{"Elevation100Clamps_48000", 48000, 512, 20, 100, 20, 90, false},
                    ImpulseCase{"Azimuth400Wraps_48000", 48000, 512, 400, 0, 40, 0, false},
                    ImpulseCase{"Left30_96000_B256", 96000, 256, 30, 0, 30, 0, false},
                    ImpulseCase{"Right110_192000", 192000, 512, -110, -20, 110, -20, true}),
    [](const testing::TestParamInfo<ImpulseCase>& info) { return std::string(info.param.label); });

// Only a strictly positive azimuth keeps the ears; zero, negative zero and NaN exchange them.
// (The shipped sets are mirror-symmetric, so ahead both ears are equal there: this uses a set
// whose ears differ everywhere.)
TEST(ZefRender, EarsFollowTheSignOfTheAzimuth) {
    zeftest::FakeResources fake;
    fake.sets["hrtf_music_hd_44100_bino"] = zeftest::syntheticBino(44100, 100, 5);
    struct Case {
        float az;
        bool swapped;
    };
    const Case cases[] = {{rad(30), false}, {rad(-30), true}, {0.0f, true}, {-0.0f, true},
                          {1e-6f, false},   {std::nanf(""), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "azimuth " << c.az);
        ZEF::Processor engine(fake.lookup());
        engine.prepare(44100.0, 128);
        engine.setSourceCount(1);
        engine.azimuths(0) = c.az;
        const auto out = zeftest::render(engine, {{1.0}}, 2, 3);
        const castor::hrirtools& set = *engine.getActiveSet();
        const std::size_t d = static_cast<std::size_t>(set.table(castor::sph2idx(std::fabs(c.az), 0.0f)));
        std::vector<double> left(out[0].size(), 0.0), right(out[0].size(), 0.0);
        addResponse(left, c.swapped ? set.right : set.left, d, 64, 0.5);
        addResponse(right, c.swapped ? set.left : set.right, d, 64, 0.5);
        expectClose(out[0], left, 2e-6, "left output");
        expectClose(out[1], right, 2e-6, "right output");
    }
}

// Outputs 2p and 2p + 1 carry pair p only; with every source on pair 0 outputs 2 and 3 are zero.
TEST(ZefRender, SourcesReachOnlyTheirOutputPair) {
    std::vector<double> noise(1024);
    for (std::size_t n = 0; n < noise.size(); ++n) noise[n] = std::sin(0.37 * n * n);

    struct Case {
        std::uint64_t pair0, pair1;
        bool fed1;  // whether source 1 gets the signal too
        bool sound[4];
    };
    const Case cases[] = {
        {1, 0, false, {false, false, true, true}},
        {0, 0, true, {true, true, false, false}},
        {0, 1, true, {true, true, true, true}},
        {0, 1, false, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "pairs " << c.pair0 << ", " << c.pair1 << (c.fed1 ? ", both fed" : ""));
        ZEF::Processor engine;
        engine.prepare(48000.0, 256);
        engine.setSourceCount(2);
        engine.azimuths(0) = rad(30);
        engine.azimuths(1) = rad(-60);
        engine.outputPairs(0) = c.pair0;
        engine.outputPairs(1) = c.pair1;
        const auto out = zeftest::render(engine, {noise, c.fed1 ? noise : std::vector<double>{}}, 4, 6);
        for (std::size_t ch = 0; ch < 4; ++ch) {
            double energy = 0.0;
            for (double v : out[ch]) energy += v * v;
            EXPECT_EQ(energy > 0.0, c.sound[ch]) << "output " << ch;
        }
    }
}

// The room pair coming or going changes the number of output rows; the main pair must run on
// as if nothing happened (a cleared overlap there is an audible step). The reference engine
// renders the main source alone, with one output pair throughout.
TEST(ZefRender, MainPairRunsOnWhenTheRoomPairComesOrGoes) {
    struct Case {
        const char* label;
        double rate;
        std::uint64_t block;
        bool roomFirst;  // the room source is there before the change and leaves, or arrives
    };
    const Case cases[] = {
        {"room pair removed, 48000 / 512", 48000.0, 512, true},
        {"room pair added, 48000 / 512", 48000.0, 512, false},
        {"room pair removed, 192000 / 256 (tail spans blocks)", 192000.0, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t B = c.block, blocks = 8, change = 4;
        std::vector<double> sine(B * blocks), room(B * blocks);
        for (std::size_t n = 0; n < sine.size(); ++n) {
            sine[n] = 0.2 * std::sin(2.0 * M_PI * 441.0 * n / c.rate);
            room[n] = std::cos(0.13 * n * n);
        }
        ZEF::Processor engine, reference;
        for (ZEF::Processor* e : {&engine, &reference}) {
            e->prepare(c.rate, B);
            e->setSourceCount(1);
            e->azimuths(0) = rad(30);
        }
        auto withRoom = [&](bool on) {
            engine.setSourceCount(on ? 2 : 1);
            if (!on) return;
            engine.azimuths(1) = rad(-110);
            engine.outputPairs(1) = 1;
        };

        std::vector<double> got[2], want[2];
        for (std::size_t b = 0; b < blocks; ++b) {
            withRoom(b < change ? c.roomFirst : !c.roomFirst);
            const std::vector<double> main(sine.begin() + b * B, sine.begin() + (b + 1) * B);
            const std::vector<double> other(room.begin() + b * B, room.begin() + (b + 1) * B);
            const auto out = zeftest::render(engine, {main, other}, 4, 1);
            const auto ref = zeftest::render(reference, {main}, 4, 1);
            for (std::size_t ch : {0, 1}) {
                got[ch].insert(got[ch].end(), out[ch].begin(), out[ch].end());
                want[ch].insert(want[ch].end(), ref[ch].begin(), ref[ch].end());
            }
            const bool roomOn = b < change ? c.roomFirst : !c.roomFirst;
            double roomEnergy = 0.0;
            for (std::size_t ch : {2, 3}) {
                for (double v : out[ch]) roomEnergy += v * v;
            }
            if (roomOn && b > 0) {
                EXPECT_GT(roomEnergy, 0.0) << "block " << b << ": the room pair sounds";
            }
        }
        for (std::size_t ch : {0, 1}) {
            double level = 0.0;
            for (double v : want[ch]) level = std::max(level, std::fabs(v));
            ASSERT_GT(level, 0.02);
            expectClose(got[ch], want[ch], 1e-6, ch == 0 ? "main pair, left" : "main pair, right");
        }
    }
}

// The windows of consecutive frames sum to one, so a constant input settles to a constant.
TEST(ZefRender, ConstantInputGivesAFlatOutput) {
    for (int rate : {44100, 48000}) {
        SCOPED_TRACE(rate);
        ZEF::Processor engine;
        engine.prepare(rate, 512);
        engine.setSourceCount(1);
        engine.azimuths(0) = rad(30);
        const std::size_t blocks = 8;
        const auto out = zeftest::render(engine, {std::vector<double>(512 * blocks, 1.0)}, 2, blocks);
        const castor::hrirtools& set = *engine.getActiveSet();
        const std::size_t d = nearest(set, 30, 0);
        for (std::size_t ch = 0; ch < 2; ++ch) {
            double sum = 0.0;
            for (std::size_t t = 0; t < set.left.cols(); ++t) sum += (ch == 0 ? set.left : set.right)(d, t);
            const double level = 0.5 * 44100.0 / rate * sum;
            ASSERT_GT(std::fabs(level), 1e-3);
            // From the end of the second block on, the first frame and the response have passed.
            for (std::size_t n = 1024; n < out[ch].size(); ++n)
                ASSERT_NEAR(out[ch][n], level, 1e-5 + 1e-5 * std::fabs(level)) << "output " << ch << ", sample " << n;
        }
    }
}

// Removing every source lets the pending overlap and tail play out, then silence. A source
// beyond the input channels is silent rather than repeating its last frame.
TEST(ZefRender, RemovedAndUnfedSourcesFadeToSilence) {
    for (bool removeAll : {true, false}) {
        SCOPED_TRACE(removeAll ? "sources removed" : "input channel withdrawn");
        ZEF::Processor engine;
        engine.prepare(192000.0, 256);  // T = 558: the tail reaches several blocks ahead
        engine.setSourceCount(1);
        engine.azimuths(0) = rad(45);
        std::vector<double> noise(256);
        for (std::size_t n = 0; n < noise.size(); ++n) noise[n] = std::cos(0.11 * n * n);
        zeftest::render(engine, {noise}, 2, 1);

        if (removeAll) engine.setSourceCount(0);
        const std::vector<std::vector<double>> noInputs;
        const auto out = zeftest::render(engine, noInputs, 2, 8);
        double pending = 0.0;
        for (std::size_t n = 0; n < 256; ++n) pending += std::fabs(out[0][n]);
        EXPECT_GT(pending, 0.0) << "the previous block's overlap still sounds";
        const std::size_t quiet = 256 + static_cast<std::size_t>(engine.getFftSize());
        for (std::size_t ch = 0; ch < 2; ++ch)
            for (std::size_t n = quiet; n < out[ch].size(); ++n) ASSERT_EQ(out[ch][n], 0.0) << "sample " << n;
    }
}

// A set switch sounds in the block that selects it, and the previous set's tail goes on.
TEST(ZefRender, SetSwitchTakesEffectInItsBlockWithoutCuttingTheTail) {
    zeftest::FakeResources fake;
    fake.sets["hrtf_music_hd_44100_bino"] = zeftest::syntheticBino(44100, 200, 1);
    fake.sets["hrtf_movie_hd_44100_bino"] = zeftest::syntheticBino(44100, 200, 2);
    ZEF::Processor engine(fake.lookup());
    engine.prepare(44100.0, 256);
    engine.setSourceCount(1);
    engine.azimuths(0) = rad(60);
    const std::size_t B = 256, H = 128;

    std::vector<std::vector<double>> out(2);
    auto run = [&](const char* format, double impulse) {
        engine.selectHRIRSetNameFormat(format);
        const auto block = zeftest::render(engine, {{impulse}}, 2, 1);
        for (std::size_t ch = 0; ch < 2; ++ch) out[ch].insert(out[ch].end(), block[ch].begin(), block[ch].end());
    };
    run(ZEF::Processor::kMusicFormat, 1.0);
    run(ZEF::Processor::kMovieFormat, 1.0);
    run(ZEF::Processor::kMovieFormat, 0.0);
    run(ZEF::Processor::kMovieFormat, 0.0);

    const castor::hrirtools& music = engine.getHRIRSets().at("hrtf_music_hd_44100_bino");
    const castor::hrirtools& movie = engine.getHRIRSets().at("hrtf_movie_hd_44100_bino");
    const std::size_t d = nearest(music, 60, 0);
    ASSERT_EQ(d, nearest(movie, 60, 0));
    std::vector<double> left(4 * B, 0.0), right(4 * B, 0.0);
    // The first impulse's second frame is analysed after the switch, but with window weight 0.
    addResponse(left, music.left, d, H, 0.5);
    addResponse(right, music.right, d, H, 0.5);
    addResponse(left, movie.left, d, B + H, 0.5);
    addResponse(right, movie.right, d, B + H, 0.5);
    expectClose(out[0], left, 2e-6, "left output");
    expectClose(out[1], right, 2e-6, "right output");
}

// What the engine must sound like, computed in double the slow way: every source cut into frames
// of B samples at a hop of B / 2, weighted by sin^2(pi k / B), each frame convolved with the
// responses of the direction its block had and added H samples late (so that fixed directions
// give the plain convolution). A change of direction, pair or set between blocks thus fades over
// the half block before it.
struct Motion {
    std::vector<double> az, el;       // degrees, per block
    std::vector<std::uint64_t> pair;  // per block
};

std::vector<std::vector<double>> framedModel(const castor::hrirtools& set, const std::vector<std::vector<double>>& in,
                                             const std::vector<Motion>& motion, std::size_t B, double rate,
                                             std::size_t blocks) {
    const std::size_t H = B / 2, T = set.left.cols(), length = B * blocks;
    std::vector<std::vector<double>> out(4, std::vector<double>(length, 0.0));
    for (std::size_t s = 0; s < in.size(); ++s)
        for (std::size_t m = 0; m < 2 * blocks; ++m) {
            const std::size_t block = m / 2;
            const double az = motion[s].az[block], el = motion[s].el[block];
            const std::size_t d = nearest(set, std::fabs(az), el);
            const bool positive = az > 0.0;
            const std::size_t p = motion[s].pair[block];
            const castor::matrix<float>& toLeft = positive ? set.left : set.right;
            const castor::matrix<float>& toRight = positive ? set.right : set.left;
            for (std::size_t k = 0; k < B; ++k) {
                const std::ptrdiff_t t = static_cast<std::ptrdiff_t>(m * H + k) - static_cast<std::ptrdiff_t>(H);
                if (t < 0 || static_cast<std::size_t>(t) >= in[s].size()) continue;
                const double w = std::pow(std::sin(M_PI * k / B), 2.0);
                const double v = in[s][t] * w * 0.5 * 44100.0 / rate;
                for (std::size_t n = 0; n < T && m * H + k + n < length; ++n) {
                    out[2 * p][m * H + k + n] += v * toLeft(d, n);
                    out[2 * p + 1][m * H + k + n] += v * toRight(d, n);
                }
            }
        }
    return out;
}

// The partitioned convolution equals the framed model within -110 dB of the output's peak, on
// every output, for fixed and for moving sources, also where the responses span many blocks.
TEST(ZefRender, MatchesTheFramedModelWithinMinus110Decibels) {
    struct Case {
        const char* label;
        int rate;
        std::size_t block, blocks;
        bool moving;
    };
    const Case cases[] = {
        {"fixed, 48000 / 512", 48000, 512, 6, false},
        {"fixed, 44100 / 1024", 44100, 1024, 4, false},
        {"fixed, 192000 / 64 (responses span nine blocks)", 192000, 64, 30, false},
        {"moving, 48000 / 256", 48000, 256, 10, true},
        {"moving, 192000 / 64", 192000, 64, 30, true},
        {"moving, 96000 / 128", 96000, 128, 16, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::size_t B = c.block, length = B * c.blocks;
        std::vector<std::vector<double>> in(3, std::vector<double>(length));
        std::uint32_t seed = 99;
        for (auto& channel : in)
            for (double& v : channel) {
                seed = seed * 1664525u + 1013904223u;
                v = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
            }
        std::vector<Motion> motion(3);
        for (std::size_t b = 0; b < c.blocks; ++b) {
            const double turn = c.moving ? 37.0 * static_cast<double>(b) : 0.0;
            motion[0].az.push_back(30.0 + turn);
            motion[0].el.push_back(0.0);
            motion[0].pair.push_back(0);
            motion[1].az.push_back(-110.0 + (c.moving && b % 3 == 1 ? 200.0 : 0.0));
            motion[1].el.push_back(c.moving ? -30.0 + 10.0 * static_cast<double>(b % 7) : 20.0);
            motion[1].pair.push_back(c.moving && b % 4 == 2 ? 1 : 0);  // also changes pair
            motion[2].az.push_back(135.0);
            motion[2].el.push_back(45.0);
            motion[2].pair.push_back(1);
        }

        ZEF::Processor engine;
        engine.prepare(c.rate, B);
        ASSERT_NE(engine.getActiveSet(), nullptr);
        engine.setSourceCount(3);
        std::vector<std::vector<double>> got(4);
        for (std::size_t b = 0; b < c.blocks; ++b) {
            std::vector<std::vector<double>> blockIn(3);
            for (std::size_t s = 0; s < 3; ++s) {
                engine.azimuths(s) = rad(motion[s].az[b]);
                engine.elevations(s) = rad(motion[s].el[b]);
                engine.outputPairs(s) = motion[s].pair[b];
                blockIn[s].assign(in[s].begin() + b * B, in[s].begin() + (b + 1) * B);
            }
            const auto out = zeftest::render(engine, blockIn, 4, 1);
            for (std::size_t ch = 0; ch < 4; ++ch) got[ch].insert(got[ch].end(), out[ch].begin(), out[ch].end());
        }
        const auto want = framedModel(*engine.getActiveSet(), in, motion, B, c.rate, c.blocks);
        double peak = 0.0;
        for (const auto& ch : want)
            for (double v : ch) peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.05);
        for (std::size_t ch = 0; ch < 4; ++ch) {
            SCOPED_TRACE(testing::Message() << "output " << ch << ", " << castor::fftfilt::backend());
            expectClose(got[ch], want[ch], peak * std::pow(10.0, -110.0 / 20.0), "framed model");
        }
    }
}

// The audio thread's calls never allocate: switching sets, changing the number of sources
// within the reserve, moving sources between output pairs, rendering.
TEST(ZefRender, AudioThreadPathDoesNotAllocate) {
    ZEF::Processor engine;
    engine.prepare(48000.0, 512);
    engine.setSourceCount(40);
    for (std::size_t s = 0; s < 40; ++s) {
        engine.azimuths(s) = rad(9.0 * s);
        engine.outputPairs(s) = s < 32 ? 0 : 1;
    }
    engine.resizeBuffers();

    std::vector<std::vector<double>> in(40, std::vector<double>(512, 0.1)), out(4, std::vector<double>(512));
    std::vector<const double*> ins;
    std::vector<double*> outs;
    for (auto& v : in) ins.push_back(v.data());
    for (auto& v : out) outs.push_back(v.data());

    const std::size_t counts[] = {40, 12, 40, 0, 64, 40};
    zeftest::AllocationCounter allocations;
    for (int block = 0; block < 12; ++block) {
        engine.selectHRIRSetNameFormat(block % 3 ? ZEF::Processor::kMusicFormat : ZEF::Processor::kMovieFormat);
        const std::size_t n = engine.setSourceCount(counts[block % 6]);
        for (std::size_t s = 0; s < n; ++s) {
            engine.azimuths(s) = rad(7.0 * s + block);
            engine.elevations(s) = rad(block * 10.0 - 40.0);
            // Pairs change every block, once up to pair 3 (beyond the outputs given).
            engine.outputPairs(s) = (block % 4 == 1) ? 0 : (s < 32 ? 0 : (block == 6 ? 3 : 1));
        }
        engine.resizeBuffers();
        engine.process(ins.data(), ins.size(), outs.data(), outs.size());
    }
    EXPECT_EQ(allocations.count(), 0);
}

}  // namespace
