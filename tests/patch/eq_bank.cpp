// The six-band banks and the "EXT" bands with the store's lists: their measured response against
// the product of their bands' analytic responses, the order of the bands, buffers, presets, and
// an audio path that allocates nothing.

#include "eq_test_support.h"

#include "eq/EqLaneChains.h"

#include "AllocationCounter.h"
#include "PRT_PatcherState.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace PRT;
using namespace PRT::patch;
using namespace PRT::patch::eqtest;

namespace {

constexpr double kRate = 48000;
constexpr Index kBlock = 256;

void sendBuiltIn(EqBank& bank)
{
    for (const auto& values : builtInLists())
        bank.receiveEqBandList(0, toList(values));
}

// |H| of one band at `f` for a mono input (L = R), from its installed coefficients: a band in
// mid/side mode filters the mid and scales by 2 x 0.707^2; in left/right mode it filters channel 1.
double bandMagnitude(const EqBandBase& band, double f)
{
    const EqFilter& filter =
        dynamic_cast<const EqBand*>(&band) ? static_cast<const EqBand&>(band).filter1
                                           : static_cast<const EqBandSingle&>(band).filter1;
    const double m = magnitude(filter.coefficients(), f, kRate);
    return band.MS.muted ? m : m * kMatrixRoundTrip;
}

// Runs an impulse on both channels through `run` in blocks and returns channel 1.
template <typename Run>
std::vector<double> monoImpulseResponse(Run run, std::size_t length)
{
    std::vector<double> in1(length, 0.0), h(length);
    in1[0] = 1;
    std::vector<double> out1(kBlock), out2(kBlock);
    for (std::size_t start = 0; start < length; start += kBlock) {
        const double* ins[2] = {in1.data() + start, in1.data() + start};
        double* outs[2] = {out1.data(), out2.data()};
        run(ins, outs);
        EXPECT_EQ(out1, out2) << "L = R in, L = R out";
        std::copy(out1.begin(), out1.end(), h.begin() + std::ptrdiff_t(start));
    }
    return h;
}

const double kProbeFrequencies[] = {20, 50, 100, 300, 500, 800, 1000, 1800, 2200, 3000, 5500, 8000, 11000, 12000, 16000, 20000};

} // namespace

TEST(EqBank, MeasuredResponseIsTheProductOfTheBandResponses)
{
    const std::size_t length = 1 << 15;
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "MUSIC" : "MOVIE");
        MusicEqBank music;
        MovieEqBank movie;
        EqBank& bank = which == 0 ? static_cast<EqBank&>(music) : movie;
        bank.initialize();
        bank.prepareToProcess(kRate, kBlock, false);
        sendBuiltIn(bank);
        const auto h = monoImpulseResponse(
            [&](const double* const* ins, double* const* outs) { bank.process(ins, 2, outs, 2, kBlock); }, length);
        for (double f : kProbeFrequencies) {
            double expected = 1;
            for (std::size_t b = 0; b < EqBank::kNumBands; ++b)
                expected *= bandMagnitude(bank.band(b), f);
            EXPECT_NEAR(dB(responseMagnitude(h, f, kRate)), dB(expected), 1e-4) << f << " Hz";
        }
        // The curve is not flat: the lists reached the bands.
        EXPECT_GT(std::fabs(dB(responseMagnitude(h, 1800, kRate))), 0.5);
    }
}

TEST(EqBank, ExtBandsInSeriesMatchTheirAnalyticResponse)
{
    const std::size_t length = 1 << 16; // Q 8 at 420 Hz rings longest
    std::array<Prepared<EqBand>, 3> bands = {Prepared<EqBand>(kRate, kBlock, 21.0),
                                             Prepared<EqBand>(kRate, kBlock, 22.0),
                                             Prepared<EqBand>(kRate, kBlock, 23.0)};
    for (const auto& values : builtInLists())
        for (auto& b : bands)
            b.p.receiveEqBandList(toList(values));
    std::vector<double> a1(kBlock), a2(kBlock), b1(kBlock), b2(kBlock);
    const auto h = monoImpulseResponse(
        [&](const double* const* ins, double* const* outs) {
            double* mid1[2] = {a1.data(), a2.data()};
            double* mid2[2] = {b1.data(), b2.data()};
            const double* in2[2] = {a1.data(), a2.data()};
            const double* in3[2] = {b1.data(), b2.data()};
            bands[0].p.process(ins, 2, mid1, 2, kBlock);
            bands[1].p.process(in2, 2, mid2, 2, kBlock);
            bands[2].p.process(in3, 2, outs, 2, kBlock);
        },
        length);
    for (double f : kProbeFrequencies) {
        double expected = 1;
        for (auto& b : bands)
            expected *= bandMagnitude(b.p, f);
        EXPECT_NEAR(dB(responseMagnitude(h, f, kRate)), dB(expected), 1e-4) << f << " Hz";
    }
    EXPECT_LT(dB(responseMagnitude(h, 840, kRate)), -7);
}

TEST(EqBank, BypassKeepsChannelsApartAndAllowsSharedBuffers)
{
    Prepared<MovieEqBank> bypass(kRate, kBlock);
    const auto left = noise(kBlock, 31), right = noise(kBlock, 32);
    const std::vector<double> silence(kBlock, 0.0);
    const auto out = bypass.run(left, silence);
    EXPECT_EQ(out[0], left);
    EXPECT_EQ(out[1], silence);

    // Configured, the outputs may be the input buffers themselves.
    Prepared<MovieEqBank> separate(kRate, kBlock), shared(kRate, kBlock);
    sendBuiltIn(separate.p);
    sendBuiltIn(shared.p);
    const auto expected = separate.run(left, right);
    std::vector<double> l = left, r = right;
    const double* ins[2] = {l.data(), r.data()};
    double* outs[2] = {l.data(), r.data()};
    shared.p.process(ins, 2, outs, 2, kBlock);
    EXPECT_NE(expected[0], left);
    EXPECT_EQ(l, expected[0]);
    EXPECT_EQ(r, expected[1]);
}

// The output stage forms the sum of its banks inside the bank's pass: the result must be the bank's
// output plus the added pair, bit for bit, signed zeros included (a bypassing bank passes a -0,
// which + 0 turns to +0), with the outputs on the added pair.
TEST(EqBank, AddingGivesTheOutputPlusTheAddedPair)
{
    for (const bool configured : {true, false}) {
        SCOPED_TRACE(configured ? "built-in lists" : "bypass");
        Prepared<MusicEqBank> plain(kRate, kBlock), adding(kRate, kBlock);
        if (configured) {
            sendBuiltIn(plain.p);
            sendBuiltIn(adding.p);
        }
        auto left = noise(kBlock, 51), right = noise(kBlock, 52);
        left[3] = right[4] = -0.0;
        const std::vector<double> zeros(kBlock, 0.0);
        const std::vector<double> added = right;
        for (const std::vector<double>* add : {&zeros, &added}) {
            const auto out = plain.run(left, right);
            std::vector<double> sum1 = *add, sum2 = *add;
            adding.p.processAdding(left.data(), right.data(), sum1.data(), sum2.data(), sum1.data(), sum2.data(),
                                   kBlock);
            for (Index i = 0; i < kBlock; ++i) {
                const double e1 = out[0][i] + (*add)[i], e2 = out[1][i] + (*add)[i];
                ASSERT_EQ(std::memcmp(&sum1[i], &e1, sizeof e1), 0) << i << ": " << sum1[i] << " vs " << e1;
                ASSERT_EQ(std::memcmp(&sum2[i], &e2, sizeof e2), 0) << i << ": " << sum2[i] << " vs " << e2;
            }
            if (!configured && add == &zeros) {
                EXPECT_FALSE(std::signbit(sum1[3])); // the -0 passed and was added to
            }
        }
        EXPECT_EQ(plain.p.samplesProcessed, adding.p.samplesProcessed);
    }
}

TEST(EqBank, PresetHoldsOnlyEmptySubStatesOfEveryBandAndChild)
{
    Prepared<MusicEqBank> bank(kRate, kBlock);
    PatcherState preset;
    bank.p.getPreset(preset);
    const PatcherState& bands = preset.getSubState("__sps");
    EXPECT_EQ(bands.size(), 6u);
    for (std::size_t b = 0; b < EqBank::kNumBands; ++b) {
        const PatcherState& band = bands.getSubState(EqBank::bandName(b));
        EXPECT_EQ(band.size(), 1u) << EqBank::bandName(b);
        const PatcherState& children = band.getSubState("__sps");
        EXPECT_EQ(children.size(), 4u);
        for (const char* child : {"MS", "p_obj-32", "ST", "p_obj-31"})
            EXPECT_TRUE(children.getSubState(child).isEmpty()) << child;
    }
    // Applying it changes no setting.
    sendBuiltIn(bank.p);
    const auto coefficients = bank.p.eq5.filter1.coefficients();
    bank.p.setPreset(0, preset);
    EXPECT_EQ(bank.p.eq5.filter1.coefficients(), coefficients);
    EXPECT_EQ(bank.p.eq5.MS.muted, 0);
}

TEST(EqBank, ListsAndBlocksAllocateNothing)
{
    Prepared<MusicEqBank> music(kRate, kBlock);
    Prepared<MovieEqBank> movie(kRate, kBlock);
    std::vector<list> lists;
    for (const auto& values : builtInLists())
        lists.push_back(toList(values));
    const list longList = toList({116, 2, 1, 4, 1000, 3, 1, 4, 2000, 3, 1, 9, 9, 9, 9, 9, 9, 9});
    const auto left = noise(kBlock, 33), right = noise(kBlock, 34);
    std::vector<double> o1(kBlock), o2(kBlock);
    const double* ins[2] = {left.data(), right.data()};
    double* outs[2] = {o1.data(), o2.data()};

    prt_test::AllocationCounter counter;
    for (int round = 0; round < 2; ++round) {
        for (const list& l : lists) {
            music.p.receiveEqBandList(0, l);
            movie.p.receiveEqBandList(0, l);
        }
        music.p.receiveEqBandList(0, longList);
        music.p.process(ins, 2, outs, 2, kBlock);
        movie.p.process(ins, 2, outs, 2, kBlock);
    }
    EXPECT_EQ(counter.count(), 0);
}

// A bank runs its six bands in one pass (their two channels in vector lanes, fast loops for the
// common band forms); the "EXT" chain does the same with its three. The pass must give what the
// bands give run one after the other: outputs, filter histories and block counts, over blocks of
// every length, for every form of band (stereo, mid/side, odd selectors), with the forms
// changing between blocks, and with a non-finite input that one block resets.
TEST(EqBank, OnePassEqualsTheBandsOneAfterTheOther)
{
    struct Case {
        const char* name;
        // Output mode and channel mode of each band in signal order ("EQ[5]" first).
        std::array<std::array<double, 2>, EqBank::kNumBands> modes;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"built-in modes", {{{2, 2}, {2, 2}, {2, 2}, {2, 1}, {2, 1}, {2, 1}}}},
        {"all mid/side", {{{2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}, {2, 2}}}},
        {"all left/right", {{{2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}, {2, 1}}}},
        // Declaration order here: the single-filter bands mid/side, the two-filter bands left/right,
        // so that a run of three stereo bands meets a run of mid/side bands.
        {"the store's forms", {{{2, 1}, {2, 1}, {2, 1}, {2, 2}, {2, 2}, {2, 2}}}},
        {"bypass, silence, odd modes", {{{1, 2}, {0, 1}, {2, 0}, {3, 2}, {2.5, nan}, {1.5, 2.99}}}},
        // A run of bands of one form at one end of the pass and not at the other.
        {"runs first, an odd band last", {{{2, 2}, {2, 2}, {2, 1}, {2, 1}, {2, 1}, {1.5, 2.99}}}},
        {"an odd band first, runs last", {{{1.5, 2.99}, {2, 2}, {2, 2}, {2, 1}, {2, 1}, {2, 1}}}},
    };
    // Lengths of every remainder after a vector loop of two, three or four steps, and a block the
    // pass takes in more than one run of pairs.
    constexpr Index kLongest = 1100;
    const Index blocks[] = {1, 3, 64, 255, 1, 256, 7, 256, 8, 6, kLongest};
    // All six through the bank; five to one (three is the "EXT" chain's count) through the series
    // run, which groups stereo bands by three and the others by two or one.
    // Which chains run here: the AVX-512 ones (a third stereo band in lanes of its own) where the
    // processor has it, else the four-wide ones; both must match the bands one by one.
    SCOPED_TRACE(eqChainsWide() ? "AVX-512 chains" : "four-wide chains");
    for (const std::size_t count : {std::size_t(6), std::size_t(5), std::size_t(4), std::size_t(3), std::size_t(2),
                                    std::size_t(1)})
    for (int which = 0; which < 2; ++which)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(which == 0 ? "MUSIC " : "MOVIE ") + c.name + ", bands: " +
                         std::to_string(count));
            MusicEqBank music[2];
            MovieEqBank movie[2];
            EqBank* banks[2] = {which == 0 ? static_cast<EqBank*>(&music[0]) : &movie[0],
                                which == 0 ? static_cast<EqBank*>(&music[1]) : &movie[1]};
            const double firstKey = which == 0 ? 116 : 216;
            for (EqBank* bank : banks) {
                bank->initialize();
                bank->prepareToProcess(kRate, kLongest, false);
                for (std::size_t b = 0; b < EqBank::kNumBands; ++b) {
                    const double f1 = 300.0 * double(b + 1), f2 = 5000.0 / double(b + 1);
                    bank->receiveEqBandList(0, toList({firstKey - double(b), c.modes[b][0], c.modes[b][1], 4, f1,
                                                       3.0 - double(b), 1.2, 6, f2, -2.0, 0.8}));
                }
            }
            const auto left = noise(2048, 41), right = noise(2048, 42);
            std::size_t at = 0;
            for (std::size_t k = 0; k < std::size(blocks); ++k) {
                const Index n = blocks[k];
                std::vector<double> l(left.begin() + std::ptrdiff_t(at), left.begin() + std::ptrdiff_t(at + n));
                std::vector<double> r(right.begin() + std::ptrdiff_t(at), right.begin() + std::ptrdiff_t(at + n));
                at += n;
                if (k == 2)
                    l[5] = std::numeric_limits<double>::infinity();
                if (k == 5) // each band takes the next band's modes between blocks
                    for (EqBank* bank : banks)
                        for (std::size_t b = 0; b < EqBank::kNumBands; ++b) {
                            const auto& m = c.modes[(b + 1) % EqBank::kNumBands];
                            bank->receiveEqBandList(0, toList({firstKey - double(b), m[0], m[1], 4, 300.0, 1.0, 1.2,
                                                               6, 2000.0, -2.0, 0.8}));
                        }
                // One pass, in place.
                std::vector<double> p1 = l, p2 = r;
                const double* ins[2] = {p1.data(), p2.data()};
                double* outs[2] = {p1.data(), p2.data()};
                if (count == EqBank::kNumBands) {
                    banks[0]->process(ins, 2, outs, 2, n);
                } else {
                    EqBandBase* series[EqBank::kNumBands];
                    for (std::size_t k2 = 0; k2 < count; ++k2)
                        series[k2] = &banks[0]->band(EqBank::kNumBands - 1 - k2);
                    runEqSeries(series, count, ins[0], ins[1], outs[0], outs[1], n);
                }
                // The bands one after the other, "EQ[5]" first.
                std::vector<double> s1 = l, s2 = r, t1(n), t2(n);
                for (std::size_t b = EqBank::kNumBands; b-- > EqBank::kNumBands - count;) {
                    const double* bandIn[2] = {s1.data(), s2.data()};
                    double* bandOut[2] = {t1.data(), t2.data()};
                    banks[1]->band(b).process(bandIn, 2, bandOut, 2, n);
                    std::swap(s1, t1);
                    std::swap(s2, t2);
                }
                for (Index i = 0; i < n; ++i) {
                    // Bit for bit (NaN where the other has NaN).
                    ASSERT_TRUE(p1[i] == s1[i] || (std::isnan(p1[i]) && std::isnan(s1[i])))
                        << "block " << k << " sample " << i << ": " << p1[i] << " vs " << s1[i];
                    ASSERT_TRUE(p2[i] == s2[i] || (std::isnan(p2[i]) && std::isnan(s2[i])))
                        << "block " << k << " sample " << i << ": " << p2[i] << " vs " << s2[i];
                }
                for (std::size_t b = 0; b < EqBank::kNumBands; ++b) {
                    const EqBandBase& one = banks[0]->band(b);
                    const EqBandBase& other = banks[1]->band(b);
                    EXPECT_EQ(one.samplesProcessed, other.samplesProcessed);
                    EXPECT_EQ(one.ST.samplesProcessed, other.ST.samplesProcessed);
                    EXPECT_EQ(one.MS.samplesProcessed, other.MS.samplesProcessed);
                    EXPECT_EQ(one.p_obj_31.samplesProcessed, other.p_obj_31.samplesProcessed);
                    const auto* pair = dynamic_cast<const EqBand*>(&one);
                    const EqFilter& f1 = pair ? pair->filter1 : static_cast<const EqBandSingle&>(one).filter1;
                    const auto* otherPair = dynamic_cast<const EqBand*>(&other);
                    const EqFilter& g1 =
                        otherPair ? otherPair->filter1 : static_cast<const EqBandSingle&>(other).filter1;
                    EXPECT_EQ(historyOf(f1), historyOf(g1)) << "band " << b;
                    if (pair) {
                        EXPECT_EQ(historyOf(pair->filter2), historyOf(otherPair->filter2)) << "band " << b;
                    }
                }
            }
        }
}

namespace {

// The filter of a band that every form has.
EqFilter& firstFilter(EqBandBase& band)
{
    auto* pair = dynamic_cast<EqBand*>(&band);
    return pair ? pair->filter1 : static_cast<EqBandSingle&>(band).filter1;
}

} // namespace

// A band keeps its lane form from block to block and writes it again only after something changed
// its filters, selectors or mutes: each change between blocks, made to a bank run in lanes and to
// one whose bands run one by one, must give the same bits and histories, and write again exactly
// the bands it touched.
TEST(EqBank, LaneFormsCarryOverBlocksAndFollowEveryChange)
{
    constexpr std::size_t kAll = EqBank::kNumBands;
    struct Step {
        const char* name;
        // What happens to each of the two banks before the block; returns the band it touched
        // (kAll: every band, kNone: none).
        std::size_t (*change)(EqBank& bank);
        bool nonFinite = false; // an infinite sample in the block
    };
    static constexpr std::size_t kNone = kAll + 1;
    const Step steps[] = {
        {"nothing", [](EqBank&) { return kNone; }},
        {"nothing again", [](EqBank&) { return kNone; }},
        {"a list for EQ[1]", [](EqBank& bank) {
             bank.receiveEqBandList(0, toList({115, 2, 1, 4, 1700, 5.0, 0.9, 6, 4000, -3.0, 0.7}));
             return std::size_t(1);
         }},
        {"EQ[4] to mid/side", [](EqBank& bank) {
             bank.receiveEqBandList(0, toList({112, 2, 2, 4, 900, 2.0, 1.1}));
             return std::size_t(4);
         }},
        {"coefficients installed into EQ[3]", [](EqBank& bank) {
             firstFilter(bank.band(3)).install({0.5, 0.25, 0.125, -0.5, 0.25});
             return std::size_t(3);
         }},
        {"a selector of EQ set to silence", [](EqBank& bank) {
             bank.band(0).outputSelector2 = 0;
             return std::size_t(0);
         }},
        {"an infinite sample", [](EqBank&) { return kNone; }, true},
        {"after it", [](EqBank&) { return kNone; }},
        {"a forced preparation", [](EqBank& bank) {
             bank.prepareToProcess(kRate, 600, true);
             return kAll;
         }},
        {"one block band by band", [](EqBank&) { return kAll; }},
        {"nothing at the end", [](EqBank&) { return kNone; }},
    };
    const Index lengths[] = {37, 64, 255, 3, 512, 1, 97, 128, 6, 200, 333};
    static_assert(std::size(lengths) == std::size(steps));

    MusicEqBank lanes, oneByOne;
    for (EqBank* bank : {static_cast<EqBank*>(&lanes), static_cast<EqBank*>(&oneByOne)}) {
        bank->initialize();
        bank->prepareToProcess(kRate, 600, false);
        sendBuiltIn(*bank);
    }
    const auto left = noise(2048, 51), right = noise(2048, 52);
    std::size_t at = 0;
    std::uint64_t written[kAll] = {};
    for (std::size_t k = 0; k < std::size(steps); ++k) {
        const Step& step = steps[k];
        SCOPED_TRACE(step.name);
        const Index n = lengths[k];
        const std::size_t touched = step.change(lanes);
        step.change(oneByOne);
        std::vector<double> l(left.begin() + std::ptrdiff_t(at), left.begin() + std::ptrdiff_t(at + n));
        std::vector<double> r(right.begin() + std::ptrdiff_t(at), right.begin() + std::ptrdiff_t(at + n));
        at += n;
        if (step.nonFinite)
            r[n / 2] = std::numeric_limits<double>::infinity();

        // The bands one after the other, "EQ[5]" first (both banks on the band-by-band step).
        const auto runOneByOne = [n](EqBank& bank, std::vector<double> s1, std::vector<double> s2) {
            std::vector<double> t1(n), t2(n);
            for (std::size_t b = kAll; b-- > 0;) {
                const double* bandIn[2] = {s1.data(), s2.data()};
                double* bandOut[2] = {t1.data(), t2.data()};
                bank.band(b).process(bandIn, 2, bandOut, 2, n);
                std::swap(s1, t1);
                std::swap(s2, t2);
            }
            return std::vector<std::vector<double>>{s1, s2};
        };
        std::vector<std::vector<double>> got;
        if (std::strcmp(step.name, "one block band by band") == 0) {
            got = runOneByOne(lanes, l, r);
        } else {
            got = {l, r};
            const double* ins[2] = {got[0].data(), got[1].data()};
            double* outs[2] = {got[0].data(), got[1].data()};
            lanes.process(ins, 2, outs, 2, n);
        }
        const auto expected = runOneByOne(oneByOne, l, r);
        for (int c = 0; c < 2; ++c)
            for (Index i = 0; i < n; ++i)
                ASSERT_TRUE(got[c][i] == expected[c][i] || (std::isnan(got[c][i]) && std::isnan(expected[c][i])))
                    << "block " << k << " channel " << c << " sample " << i;
        for (std::size_t b = 0; b < kAll; ++b) {
            EXPECT_EQ(historyOf(firstFilter(lanes.band(b))), historyOf(firstFilter(oneByOne.band(b)))) << "band " << b;
            if (auto* pair = dynamic_cast<EqBand*>(&lanes.band(b))) {
                EXPECT_EQ(historyOf(pair->filter2), historyOf(static_cast<EqBand&>(oneByOne.band(b)).filter2))
                    << "band " << b;
            }
            // The first lane run writes every form; after that only the bands a change touched
            // (a band-by-band block leaves every form stale, which the next lane run writes).
            const bool rewrite = k == 0 || touched == kAll || touched == b ||
                                 (k > 0 && std::strcmp(steps[k - 1].name, "one block band by band") == 0);
            const bool ranInLanes = std::strcmp(step.name, "one block band by band") != 0;
            written[b] += rewrite && ranInLanes ? 1 : 0;
            EXPECT_EQ(lanes.band(b).lanesWritten, written[b]) << "band " << b;
        }
    }
    EXPECT_NE(historyOf(firstFilter(lanes.band(0))).y1, 0.0) << "the bands ran";
}
