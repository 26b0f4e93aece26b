// Loading of the HRIR sets: which resources are read when, the FFT size they fix, the cache
// across preparations, and sets that are missing or broken.
#include <gtest/gtest.h>

#include <castor/geometry.hpp>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "synthetic_sets.hpp"
#include "zef/processor.hpp"

namespace {

using zeftest::FakeResources;
using Names = std::vector<std::string>;

std::string setName(const char* kind, int rate) {
    return std::string("hrtf_") + kind + "_hd_" + std::to_string(rate) + "_bino";
}

TEST(ZefLoading, PreparationLoadsMovieThenMusicAndKeepsTheCache) {
    FakeResources recorder;
    ZEF::Processor engine(recorder.wrap(ZEF::embeddedResources()));
    EXPECT_EQ(engine.getHRIRSetName(), "hrtf_44100_bino");
    engine.prepare(48000.0, 512);

    EXPECT_EQ(recorder.asked(), (Names{setName("movie", 48000), setName("music", 48000)}));
    EXPECT_EQ(engine.getFftSize(), 1024);
    EXPECT_EQ(engine.getHRIRSetName(), setName("music", 48000));
    ASSERT_EQ(engine.getHRIRSets().size(), 2u);
    for (const auto& [name, set] : engine.getHRIRSets()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(set.valid);
        EXPECT_EQ(set.left.cols(), 140u);
        EXPECT_EQ(set.leftSpectrum.rows(), set.left.rows());
        EXPECT_EQ(set.leftSpectrum.cols(), 513u);
        EXPECT_EQ(set.rightSpectrum.cols(), 513u);
    }
    const castor::hrirtools* music = engine.getActiveSet();
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(music, &engine.getHRIRSets().at(setName("music", 48000)));

    // Switching to the other set of the rate reads nothing and keeps N.
    engine.setHRIRSetNameFormat(ZEF::Processor::kMovieFormat);
    EXPECT_EQ(engine.getHRIRSetName(), setName("movie", 48000));
    EXPECT_EQ(engine.getActiveSet(), &engine.getHRIRSets().at(setName("movie", 48000)));
    EXPECT_EQ(engine.getFftSize(), 1024);

    // The same rate and block length again: the cache stays, the music set is active again.
    engine.prepare(48000.0, 512);
    EXPECT_EQ(recorder.asked().size(), 2u);
    EXPECT_EQ(engine.getActiveSet(), music);

    // A new block length reloads both sets with the FFT size it needs.
    engine.prepare(48000.0, 1024);
    EXPECT_EQ(recorder.asked(), (Names{setName("movie", 48000), setName("music", 48000), setName("movie", 48000),
                                       setName("music", 48000)}));
    EXPECT_EQ(engine.getFftSize(), 2048);
    EXPECT_EQ(engine.getHRIRSets().at(setName("music", 48000)).leftSpectrum.cols(), 1025u);
    EXPECT_EQ(engine.getHRIRSetName(), setName("music", 48000));
}

struct FftCase {
    int rate;
    std::uint64_t block;
    std::int32_t fft;
};

void PrintTo(const FftCase& c, std::ostream* os) { *os << c.rate << " Hz, B = " << c.block; }

class ZefFftSize : public testing::TestWithParam<FftCase> {};

// N is the power of two at or above B + T; B + T = 512 (88200 Hz, T = 256) stays at 512.
TEST_P(ZefFftSize, FollowsBlockAndTaps) {
    const FftCase c = GetParam();
    ZEF::Processor engine;
    engine.prepare(c.rate, c.block);
    EXPECT_EQ(engine.getFftSize(), c.fft);
    EXPECT_EQ(engine.getHRIRSets().size(), 2u);
    ASSERT_NE(engine.getActiveSet(), nullptr);
    EXPECT_TRUE(engine.getActiveSet()->valid);
}

INSTANTIATE_TEST_SUITE_P(ShippedSets, ZefFftSize,
                         testing::Values(FftCase{44100, 64, 256}, FftCase{88200, 256, 512},
                                         FftCase{96000, 256, 1024}, FftCase{48000, 128, 512},
                                         FftCase{192000, 512, 2048}, FftCase{44100, 2048, 4096}),
                         [](const testing::TestParamInfo<FftCase>& info) {
                             return std::to_string(info.param.rate) + "_B" + std::to_string(info.param.block);
                         });

TEST(ZefLoading, RateWithoutSetsStaysEmptyAndSilent) {
    FakeResources recorder;
    ZEF::Processor engine(recorder.wrap(ZEF::embeddedResources()));
    engine.prepare(48000.0, 512);
    engine.prepare(32000.0, 512);

    EXPECT_EQ(recorder.asked(), (Names{setName("movie", 48000), setName("music", 48000), setName("movie", 32000),
                                       setName("music", 32000)}));
    EXPECT_TRUE(engine.getHRIRSets().empty());
    EXPECT_EQ(engine.getFftSize(), 1024) << "the FFT size stays as it was";
    EXPECT_EQ(engine.getActiveSet(), nullptr);

    engine.setSourceCount(2);
    engine.outputPairs(1) = 1;
    std::vector<std::vector<double>> inputs(2, std::vector<double>(2048, 1.0));
    for (int block = 0; block < 4; ++block) {
        engine.selectHRIRSetNameFormat(block % 2 ? ZEF::Processor::kMovieFormat : ZEF::Processor::kMusicFormat);
        const auto out = zeftest::render(engine, inputs, 4, 1);
        for (const auto& channel : out)
            for (double v : channel) ASSERT_EQ(v, 0.0);
    }
    // Each format was tried once; switching never looks again.
    EXPECT_EQ(recorder.asked().size(), 4u);
}

TEST(ZefLoading, ResourcesAreReadOnlyOnThePreparingThread) {
    FakeResources recorder;
    ZEF::Processor engine(recorder.wrap(ZEF::embeddedResources()));
    std::thread preparer([&] { engine.prepare(44100.0, 256); });
    const std::thread::id preparerId = preparer.get_id();
    preparer.join();
    const std::size_t loaded = recorder.asked().size();
    EXPECT_EQ(loaded, 2u);

    // The audio thread switches sets, changes the sources and renders: nothing is read.
    engine.setSourceCount(3);
    const std::vector<std::vector<double>> inputs(3, std::vector<double>(256, 0.25));
    for (int block = 0; block < 6; ++block) {
        engine.selectHRIRSetNameFormat(block % 2 ? ZEF::Processor::kMovieFormat : ZEF::Processor::kMusicFormat);
        engine.selectHRIRSetNameFormat("hrtf_other_%i_bino");  // not cached: silence, no read
        engine.selectHRIRSetNameFormat(ZEF::Processor::kMusicFormat);
        zeftest::render(engine, inputs, 2, 1);
    }
    EXPECT_EQ(recorder.asked().size(), loaded);
    for (std::thread::id id : recorder.threads()) EXPECT_EQ(id, preparerId);
}

// Broken or empty resources: a clear report, an invalid (silent) entry that is not retried, and
// the other set of the rate unaffected.
TEST(ZefLoading, BrokenAndEmptySets) {
    FakeResources fake;
    const std::string good = zeftest::syntheticBino(44100, 64, 1);
    fake.sets[setName("movie", 44100)] = good;
    fake.sets[setName("music", 44100)] = good.substr(0, good.size() / 2);  // truncated
    fake.sets[setName("movie", 48000)] = good;
    fake.sets[setName("music", 48000)] = "";  // present but empty

    ZEF::Processor engine(fake.lookup());
    testing::internal::CaptureStdout();
    engine.prepare(44100.0, 128);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(report.find("HRIR data is truncated"), std::string::npos) << report;

    ASSERT_EQ(engine.getHRIRSets().size(), 2u);
    EXPECT_FALSE(engine.getHRIRSets().at(setName("music", 44100)).valid);
    EXPECT_TRUE(engine.getHRIRSets().at(setName("movie", 44100)).valid);
    EXPECT_EQ(engine.getFftSize(), 256);

    engine.setSourceCount(1);
    engine.azimuths(0) = 0.5f;
    const std::vector<std::vector<double>> impulse{{1.0}};
    const auto hasSound = [&](const char* format) {
        engine.selectHRIRSetNameFormat(format);
        const auto out = zeftest::render(engine, impulse, 2, 3);
        double energy = 0.0;
        for (const auto& channel : out)
            for (double v : channel) energy += v * v;
        return energy > 0.0;
    };
    EXPECT_FALSE(hasSound(ZEF::Processor::kMusicFormat));
    EXPECT_TRUE(hasSound(ZEF::Processor::kMovieFormat));
    EXPECT_FALSE(hasSound(ZEF::Processor::kMusicFormat));

    // Preparing again does not retry the broken set.
    const std::size_t asked = fake.asked().size();
    engine.prepare(44100.0, 128);
    EXPECT_EQ(fake.asked().size(), asked);

    // An empty resource is not cached at all.
    engine.prepare(48000.0, 128);
    EXPECT_EQ(engine.getHRIRSets().size(), 1u);
    EXPECT_EQ(engine.getHRIRSets().count(setName("music", 48000)), 0u);
    EXPECT_EQ(engine.getActiveSet(), nullptr);
}

// Names are formatted without printf: stray conversions are kept as text, "%%" is a percent.
TEST(ZefLoading, SetNameFormatsAreNotPrintfFormats) {
    FakeResources fake;
    ZEF::Processor engine(fake.lookup());
    engine.prepare(44100.0, 64);
    const std::size_t before = fake.asked().size();
    engine.setHRIRSetNameFormat("x_%s%n_%i_%%_%d");
    EXPECT_EQ(engine.getHRIRSetName(), "x_%s%n_44100_%_44100");
    ASSERT_EQ(fake.asked().size(), before + 1);
    EXPECT_EQ(fake.asked().back(), "x_%s%n_44100_%_44100");
    EXPECT_EQ(engine.getActiveSet(), nullptr);
}

// B + T = 512 gives N = 512 and one tap more doubles it.
TEST(ZefLoading, FftSizeAtThePowerOfTwoBoundary) {
    for (auto [taps, fft] : {std::pair{256, 512}, std::pair{257, 1024}}) {
        SCOPED_TRACE(taps);
        FakeResources fake;
        fake.sets[setName("music", 44100)] = zeftest::syntheticBino(44100, taps, 3);
        ZEF::Processor engine(fake.lookup());
        engine.prepare(44100.0, 256);
        EXPECT_EQ(engine.getFftSize(), fft);
    }
}

}  // namespace
