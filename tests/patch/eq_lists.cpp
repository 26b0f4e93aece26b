// Lists sent to "EQ": which band takes a list, what the routing stages keep and repeat, how the
// filter settings are parsed, when coefficients are computed, and what is refused.

#include "eq_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace PRT;
using namespace PRT::patch;
using namespace PRT::patch::eqtest;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Stands in for the "EXT" chain as the container of its three bands.
struct BareContainer : PatcherBase {
    void prepareToProcess(double, Index, bool) override {}
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override {}
};

// The fifteen bands in the order the receive "EQ" offers them a list.
struct AllBands {
    MusicEqBank music;
    BareContainer ext;
    MovieEqBank movie;
    EqBand ext0{kExtBandKeys[0]}, ext1{kExtBandKeys[1]}, ext2{kExtBandKeys[2]};

    explicit AllBands(double rate = 48000)
    {
        for (PatcherBase* p : std::initializer_list<PatcherBase*>{&music, &movie, &ext0, &ext1, &ext2}) {
            p->initialize();
            p->prepareToProcess(rate, 64, false);
        }
    }
    void send(const list& values)
    {
        music.receiveEqBandList(0, values);
        offerEqBandList(ext, 0, values, {&ext0, &ext1, &ext2});
        movie.receiveEqBandList(0, values);
    }
    std::vector<EqBandBase*> bands()
    {
        std::vector<EqBandBase*> all;
        for (std::size_t b = 0; b < 6; ++b)
            all.push_back(&music.band(b));
        for (EqBandBase* b : {&ext0, &ext1, &ext2})
            all.push_back(b);
        for (std::size_t b = 0; b < 6; ++b)
            all.push_back(&movie.band(b));
        return all;
    }
};

// Everything a list can change in a band, for comparing bands before and after.
struct BandView {
    double selectors[6];
    std::int64_t msMuted, stMuted;
    std::uint64_t computations;
    BiquadCoefficients first, second;
    bool operator==(const BandView& o) const
    {
        for (int i = 0; i < 6; ++i)
            if (!(selectors[i] == o.selectors[i]))
                return false;
        return msMuted == o.msMuted && stMuted == o.stMuted && computations == o.computations &&
               first == o.first && second == o.second;
    }
};

const EqFilter& firstFilter(const EqBandBase& b)
{
    if (auto* two = dynamic_cast<const EqBand*>(&b))
        return two->filter1;
    return dynamic_cast<const EqBandSingle&>(b).filter1;
}

BandView view(const EqBandBase& b)
{
    BandView v{{b.outputSelector1, b.outputSelector2, b.resultSelector1, b.resultSelector2, b.sourceSelector1,
                b.sourceSelector2},
               b.MS.muted,
               b.ST.muted,
               b.computeSequence,
               firstFilter(b).coefficients(),
               {}};
    if (auto* two = dynamic_cast<const EqBand*>(&b))
        v.second = two->filter2.coefficients();
    return v;
}

} // namespace

TEST(EqLists, AListReachesTheOneBandWithItsKey)
{
    AllBands all;
    std::vector<BandView> initial;
    for (EqBandBase* b : all.bands())
        initial.push_back(view(*b));
    EXPECT_EQ(all.bands().size(), 15u);

    all.send(makeList({111, 2, 2, 5, 500, -4.3, 0.5, 5, 20, 0, 1}));
    const auto bands = all.bands();
    for (std::size_t i = 0; i < bands.size(); ++i) {
        if (bands[i] == &all.music.eq5)
            continue;
        EXPECT_EQ(view(*bands[i]), initial[i]) << "band " << bands[i]->bandKey;
    }
    const EqBandSingle& target = all.music.eq5;
    for (double s : {target.outputSelector1, target.outputSelector2, target.resultSelector1, target.resultSelector2,
                     target.sourceSelector1, target.sourceSelector2})
        EXPECT_EQ(s, 2);
    EXPECT_EQ(target.MS.muted, 0);
    EXPECT_EQ(target.ST.muted, 0);
    EXPECT_EQ(target.filter1.filterType, 5);
    EXPECT_EQ(target.filter1.filterFrequency, 500);
    EXPECT_EQ(target.filter1.filterQuality, 0.5);
    EXPECT_EQ(target.filter1.filterGain, std::pow(10.0, 0.05 * -4.3));
    EXPECT_EQ(target.filter1.coefficients(),
              computeBiquadCoefficients(5, 500, std::pow(10.0, 0.05 * -4.3), 0.5, 48000).value());

    // Keys of no band, a fraction off a key, NaN and the empty list change nothing.
    const auto before = view(all.music.eq);
    for (double key : {117.0, 24.0, 210.0, 116.0000001, kNaN}) {
        all.send(makeList({key, 2, 2, 4, 1000, 3, 1}));
        all.send(makeList({key}));
    }
    all.send(list{});
    for (std::size_t i = 0; i < bands.size(); ++i)
        if (bands[i] != &all.music.eq5) {
            EXPECT_EQ(view(*bands[i]), initial[i]) << "band " << bands[i]->bandKey;
        }
    EXPECT_EQ(view(all.music.eq), before);
}

TEST(EqLists, TheKeyAloneRepeatsTheKeptList)
{
    AllBands all;
    EqBand& band = all.music.eq;
    all.send(makeList({116}));
    EXPECT_EQ(view(band), view(all.music.eq1)) << "nothing kept yet";

    all.send(makeList({116, 2, 1, 6, 2200, 1.1, 0.55, 6, 2200, 1.1, 0.55}));
    const auto configured = view(band);
    // Something else changes the fields; the key alone writes the kept values back.
    band.outputSelector1 = band.resultSelector2 = band.sourceSelector1 = 7;
    band.MS.muted = 0;
    band.filter1.install({});
    all.send(makeList({116}));
    EXPECT_EQ(view(band), configured);
    EXPECT_EQ(band.filter1.computations, 1u) << "the same settings compute nothing";

    // [key, o] sets the output selectors only, and a following [key] does it again.
    all.send(makeList({116, 3}));
    EXPECT_EQ(band.outputSelector1, 3);
    EXPECT_EQ(band.outputSelector2, 3);
    EXPECT_EQ(band.resultSelector1, 1);
    band.outputSelector1 = 1;
    all.send(makeList({116}));
    EXPECT_EQ(band.outputSelector1, 3);
}

TEST(EqLists, ComputationsHappenOnlyForChangedSettings)
{
    Prepared<EqBandSingle> band(48000, 64, 111.0);
    EqFilter& f = band.p.filter1;
    band.p.receiveEqBandList(makeList({111, 2, 2, 6, 2200, 1.1, 0.55}));
    EXPECT_EQ(f.computations, 1u);
    EXPECT_EQ(f.filterGain, std::pow(10.0, 0.05 * 1.1));
    EXPECT_EQ(f.coefficients(), computeBiquadCoefficients(6, 2200, std::pow(10.0, 0.05 * 1.1), 0.55, 48000).value());
    band.p.receiveEqBandList(makeList({111, 2, 2, 6, 2200, 1.1, 0.55}));
    EXPECT_EQ(f.computations, 1u);
    // Frequencies that both limit to half the rate are still different settings.
    band.p.receiveEqBandList(makeList({111, 2, 2, 0, 30000, 0, 0.7}));
    band.p.receiveEqBandList(makeList({111, 2, 2, 0, 40000, 0, 0.7}));
    EXPECT_EQ(f.computations, 3u);
    // A type alone waits; a changed type with unchanged values computes with the new type.
    band.p.receiveEqBandList(makeList({111, 2, 2, 4, 1000, -6, 2}));
    EXPECT_EQ(f.filterGain, std::pow(10.0, -0.3));
    band.p.receiveEqBandList(makeList({111, 2, 2, 5}));
    EXPECT_EQ(f.computations, 4u);
    EXPECT_EQ(f.filterType, 5);
    band.p.receiveEqBandList(makeList({111, 2, 2, 5, 1000}));
    EXPECT_EQ(f.computations, 5u);
    EXPECT_EQ(f.coefficients(), computeBiquadCoefficients(5, 1000, std::pow(10.0, -0.3), 2, 48000).value());
    // Settings equal to the initial cache compute nothing and install the identity.
    Prepared<EqBandSingle> fresh(48000, 64, 111.0);
    fresh.p.receiveEqBandList(makeList({111, 2, 1, 15, 0, 0, 1}));
    EXPECT_EQ(fresh.p.filter1.computations, 0u);
    EXPECT_EQ(fresh.p.filter1.coefficients(), BiquadCoefficients::identity());
}

TEST(EqLists, TypeValuesAreLimitedBeforeConversion)
{
    struct Case {
        double given;
        std::int64_t taken;
    };
    const Case cases[] = {{4.9, 4}, {-2, 0}, {99, 15}, {-0.5, 0}, {14.999, 14}, {1e30, 15},
                          {-1e30, 0}, {kInf, 15}, {-kInf, 0}, {kNaN, 6}};
    for (const Case& c : cases) {
        Prepared<EqBandSingle> band(48000, 64, 111.0);
        band.p.receiveEqBandList(makeList({111, 2, 1, 6, 1000, 3, 1}));
        band.p.receiveEqBandList(makeList({111, 2, 1, c.given, 2000, 3, 1}));
        EXPECT_EQ(band.p.filter1.filterType, c.taken) << c.given;
        EXPECT_EQ(band.p.filter1.cachedType, c.taken) << c.given;
    }
}

TEST(EqLists, ATwoFilterBandAppliesItsSecondFilterFirst)
{
    struct Case {
        std::vector<double> filterPart;
        std::uint64_t firstComputations, secondComputations;
    };
    const Case cases[] = {
        {{4, 1000, 3, 1, 6, 5000, -2, 0.7}, 1, 1},
        {{4, 1000, 3, 1, 6, 5000, -2, 0.7, 99, 99}, 1, 1}, // values from the ninth on are ignored
        {{4, 1000, 3, 1}, 1, 0},
        {{4, 1000, 3, 1, 6}, 1, 0}, // the second type is only stored
        {{4}, 0, 0},
        {{}, 0, 0},
    };
    for (const Case& c : cases) {
        Prepared<EqBand> band(48000, 64, 22.0);
        std::vector<double> values = {22, 2, 1};
        values.insert(values.end(), c.filterPart.begin(), c.filterPart.end());
        band.p.receiveEqBandList(toList(values));
        EXPECT_EQ(band.p.filter1.computations, c.firstComputations) << c.filterPart.size();
        EXPECT_EQ(band.p.filter2.computations, c.secondComputations) << c.filterPart.size();
        if (c.firstComputations && c.secondComputations) {
            EXPECT_LT(band.p.filter2.lastComputation, band.p.filter1.lastComputation);
        }
        if (c.filterPart.size() == 5) {
            EXPECT_EQ(band.p.filter2.filterType, 6);
        }
    }
    // The single-filter band takes the first filter's settings only.
    Prepared<EqBandSingle> single(48000, 64, 112.0);
    single.p.receiveEqBandList(makeList({112, 2, 2, 4, 1800, 3, 1.5, 6, 20, 9, 1}));
    EXPECT_EQ(single.p.filter1.filterType, 4);
    EXPECT_EQ(single.p.filter1.computations, 1u);
}

// No set that is not finite or strictly stable is installed; the filter goes on as it was.
TEST(EqLists, UnusableSetsAreRefused)
{
    const double tooQuiet = -8000; // 10^(0.05 x -8000) underflows to a gain of 0
    const std::vector<std::vector<double>> refused = {
        {9, 1000, tooQuiet, 1},  {10, 1000, tooQuiet, 1}, {12, 1000, tooQuiet, 1}, {14, 1000, tooQuiet, 1},
        {9, 1000, -kInf, 1},     {5, 1000, 12, 10},       {6, 1000, 12, 10},       {4, 1000, kNaN, 1},
        {4, kNaN, 3, 1},         {4, 1000, 3, kNaN},      {0, 24000, 0, 0.7},      {4, 1000, kInf, 1},
    };
    for (const auto& part : refused) {
        SCOPED_TRACE(testing::Message() << part[0] << ", " << part[1] << " Hz, " << part[2] << " dB, " << part[3]);
        Prepared<EqBandSingle> band(48000, 64, 111.0);
        band.p.receiveEqBandList(makeList({111, 2, 1, 4, 3000, 2, 1}));
        const auto good = band.p.filter1.coefficients();
        std::vector<double> values = {111, 2, 1};
        values.insert(values.end(), part.begin(), part.end());
        band.p.receiveEqBandList(toList(values));
        EXPECT_EQ(band.p.filter1.coefficients(), good);
        EXPECT_EQ(band.p.filter1.cachedFrequency, 3000);
        const auto out = band.run(noise(64, 21), noise(64, 22));
        for (double x : out[0])
            ASSERT_TRUE(std::isfinite(x));
        // A usable list afterwards is taken.
        band.p.receiveEqBandList(makeList({111, 2, 1, 4, 5000, 2, 1}));
        EXPECT_EQ(band.p.filter1.coefficients(),
                  computeBiquadCoefficients(4, 5000, std::pow(10.0, 0.1), 1, 48000).value());
    }
    // Before any usable list the filter keeps its silent start.
    Prepared<EqBandSingle> fresh(48000, 64, 111.0);
    fresh.p.receiveEqBandList(makeList({111, 2, 1, 5, 1000, 12, 10}));
    EXPECT_EQ(fresh.p.filter1.coefficients(), BiquadCoefficients{});
}

// The store's lists arrive only when "Mode" is applied, so a new rate must redesign by itself.
TEST(EqLists, ANewSampleRateRecomputesWhatTheListsSet)
{
    AllBands all(44100);
    for (const auto& values : builtInLists())
        all.send(toList(values));
    all.music.prepareToProcess(96000, 64, false);
    for (std::size_t b = 0; b < 6; ++b) {
        const EqBandBase& band = all.music.band(b);
        std::vector<const EqFilter*> filters = {&firstFilter(band)};
        if (auto* two = dynamic_cast<const EqBand*>(&band))
            filters.push_back(&two->filter2);
        for (const EqFilter* f : filters) {
            const auto fresh = computeBiquadCoefficients(f->filterType, f->filterFrequency, f->filterGain,
                                                         f->filterQuality, 96000);
            EXPECT_EQ(f->coefficients(), fresh.value()) << band.bandKey;
        }
    }
    // The same lists again compute nothing more at the new rate.
    const auto computations = all.music.eq.filter1.computations;
    for (const auto& values : builtInLists())
        all.send(toList(values));
    EXPECT_EQ(all.music.eq.filter1.computations, computations);
}
