// "Blur~": silence, the difference of the two sides, where the modulated delays fall, and the
// modulation clock's rates.

#include "DoubleBits.h"
#include "output_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace PRT::patch::test {
namespace {

constexpr MessageTag kValin = StringHasher::hash32("valin");
const MessageTag kRateBoxA = StringHasher::hash32("POST/EXT/Blur~/number_obj-35");
const MessageTag kToggle = StringHasher::hash32("POST/EXT/Blur~/toggle_obj-44");

double energy(const std::vector<double>& v, std::size_t from, std::size_t to)
{
    double e = 0;
    for (std::size_t i = from; i < to && i < v.size(); ++i)
        e += v[i] * v[i];
    return e;
}

TEST(Diffuser, SilenceGivesExactSilenceAndASoundDiesAway)
{
    StageRig<AllpassDiffuser> rig(48000, 512);
    std::vector<double> left, right;
    // Three seconds: the modulation clock redraws the rates meanwhile.
    rig.play(144000, [](std::size_t) { return 0.0; }, [](std::size_t) { return 0.0; }, left, right);
    EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](double s) { return s == 0.0; }));
    EXPECT_TRUE(std::all_of(right.begin(), right.end(), [](double s) { return s == 0.0; }));

    // 100 ms of noise, then silence: the feedback gains are below 1, the tail decays.
    rig.play(4800, [](std::size_t i) { return noise(i); }, [](std::size_t i) { return noise(i, 7); }, left, right);
    const double loud = energy(left, 0, 4800);
    ASSERT_GT(loud, 1.0);
    rig.play(96000, [](std::size_t) { return 0.0; }, [](std::size_t) { return 0.0; }, left, right);
    const double early = energy(left, 0, 4800) + energy(right, 0, 4800);
    const double late = energy(left, 91200, 96000) + energy(right, 91200, 96000);
    EXPECT_GT(early, 1e-3 * loud) << "the tail rings on";
    EXPECT_LT(late, 1e-9 * early) << "and dies away";
}

TEST(Diffuser, TheSameSignalOnBothInputsComesOutDifferentOnTheTwoSides)
{
    StageRig<AllpassDiffuser> rig(48000, 512);
    std::vector<double> left, right;
    rig.play(24000, [](std::size_t i) { return noise(i); }, [](std::size_t i) { return noise(i); }, left, right);
    double difference = 0;
    for (std::size_t i = 0; i < left.size(); ++i)
        difference += (left[i] - right[i]) * (left[i] - right[i]);
    EXPECT_GT(difference, 0.01 * energy(left, 0, left.size()));
}

// The modulators' phases wrap within a block, up or down, exactly as one step at a time wraps
// them; blocks where no phase can wrap leave the tests out.
TEST(Diffuser, ModulatorPhasesWrapAsOneStepAtATimeWrapsThem)
{
    StageRig<AllpassDiffuser> rig(48000, 512);
    rig.block(); // start-up: the clock's first draws (the next come after a second)
    const double rates[AllpassDiffuser::kNumModulators] = {37.0, -23.0, 0.05, -0.05};
    double expected[AllpassDiffuser::kNumModulators];
    for (Index k = 0; k < AllpassDiffuser::kNumModulators; ++k) {
        rig.stage->modulators[k].rate = rates[k];
        expected[k] = rig.stage->modulators[k].phase;
    }
    int wraps = 0;
    for (int b = 0; b < 40; ++b) {
        rig.block();
        for (Index k = 0; k < AllpassDiffuser::kNumModulators; ++k) {
            double& p = expected[k];
            const double step = rates[k] * rig.stage->modulators[k].perHertz;
            for (Index i = 0; i < rig.frames; ++i) {
                if (p < 0) {
                    p = p + 1;
                    ++wraps;
                }
                if (p > 1) {
                    p = p - 1;
                    ++wraps;
                }
                p = p + step;
            }
            EXPECT_EQ(rig.stage->modulators[k].phase, p) << "modulator " << k << ", block " << b;
        }
    }
    EXPECT_GT(wraps, 20);
}

// With the modulators frozen at chosen phases, an impulse on the left input shows where stage 1
// (4.5 + cos(6.28 pA) ms) and stage 2 (4.5 - (cos(6.28 pB) - 1) ms) read: each echo is split
// between two samples by the fraction of its delay. The right input is silent, so the left output
// is the left low-pass of stage 2 after stage 1, set wide open.
TEST(Diffuser, ModulatedDelaysFallWhereTheCosineOf6_28TimesThePhasePutsThem)
{
    struct Case {
        double phaseA, phaseB;
    };
    const Case cases[] = {
        {0.25, 0.5}, // cos(1.57) = 0.000796 is not 0: stage 1 at 864.153 samples; stage 2 at its longest, 6.5 ms
        {0.5, 0.125},
    };
    constexpr double rate = 192000;
    constexpr double g = 0.625;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "phases " << c.phaseA << ", " << c.phaseB);
        StageRig<AllpassDiffuser> rig(rate, 256);
        AllpassDiffuser& blur = *rig.stage;
        rig.block(); // start-up: the clock draws once
        blur.processNumMessage(kValin, kToggle, rig.now(), 0); // no more draws
        for (AllpassDiffuser::ModulatorState& m : blur.modulators)
            m.rate = 0;
        blur.modulators[AllpassDiffuser::A].phase = c.phaseA;
        blur.modulators[AllpassDiffuser::B].phase = c.phaseB;
        blur.setCutoff(1e9); // a = 0.99999: the low-passes all but pass

        std::vector<double> left, right;
        rig.play(4096, [](std::size_t i) { return i == 0 ? 1.0 : 0.0; }, [](std::size_t) { return 0.0; }, left,
                 right);

        const double d1 = (4.5 + std::cos(6.28 * c.phaseA)) * rate * 0.001;
        const double d2 = (4.5 - (std::cos(6.28 * c.phaseB) - 1)) * rate * 0.001;
        ASSERT_LT(d1, d2);
        if (c.phaseB == 0.5) {
            EXPECT_NEAR(d2, 1248.0, 0.001); // far below the 44100-sample limit
        }
        // Stage 1's echo (1 - g^2) meets stage 2's direct -g; stage 2's echo carries stage 1's
        // direct -g (plus stage 2's own feedback of g^2 times g).
        const struct {
            double at, height;
        } echoes[] = {{d1, -g * (1 - g * g)}, {d2, -g + g * g * g}};
        for (const auto& e : echoes) {
            const std::size_t k = std::size_t(std::floor(e.at));
            const double fraction = e.at - double(k);
            EXPECT_NEAR(left[k], e.height * (1 - fraction), 2e-5) << "echo at " << e.at;
            EXPECT_NEAR(left[k + 1], e.height * fraction, 2e-5) << "echo at " << e.at;
            EXPECT_NEAR(left[k - 1], 0.0, 2e-5);
            EXPECT_NEAR(left[k + 2], 0.0, 2e-5);
        }
        // With 2 pi the first case would put stage 1's echo on one sample.
        if (c.phaseA == 0.25) {
            EXPECT_GT(std::fabs(left[865]), 0.02);
        }
    }
}

TEST(Diffuser, EachTickDrawsEveryRateFromItsOwnGeneratorBelowATenthOfAHertz)
{
    StageRig<AllpassDiffuser> rig(64000, 64); // one block per millisecond
    AllpassDiffuser& blur = *rig.stage;
    std::array<RandomGenerator, 4> reference;
    for (Index k = 0; k < 4; ++k)
        reference[k] = blur.modulators[k].random;
    for (int tick = 0; tick < 3; ++tick) {
        rig.runUntil(1000.0 * tick + 1);
        for (Index k = 0; k < 4; ++k) {
            const double expected = std::fabs(reference[k].next() - 1) / 10;
            EXPECT_EQ(blur.modulators[k].rate, expected) << "tick " << tick << ", modulator " << k;
            EXPECT_LE(blur.modulators[k].rate, 0.1);
        }
    }
}

TEST(Diffuser, ARateSetByHandHoldsUntilTheNextTick)
{
    StageRig<AllpassDiffuser> rig(64000, 64);
    AllpassDiffuser& blur = *rig.stage;
    rig.runUntil(200);
    blur.processNumMessage(kValin, kRateBoxA, rig.now(), 3);
    EXPECT_EQ(blur.modulators[AllpassDiffuser::A].rate, 0.3);
    const double phase = blur.modulators[AllpassDiffuser::A].phase;
    rig.runUntil(999);
    EXPECT_EQ(blur.modulators[AllpassDiffuser::A].rate, 0.3);
    // 799 ms at 0.3 Hz, wrapped into [0, 1].
    const double moved = std::fmod(blur.modulators[AllpassDiffuser::A].phase - phase + 1, 1.0);
    EXPECT_NEAR(moved, std::fmod(0.3 * 0.799, 1.0), 1e-9);
    rig.runUntil(1001);
    EXPECT_LE(blur.modulators[AllpassDiffuser::A].rate, 0.1) << "the tick at 1000 ms redraws it";
}

// Two diffusers' rings and their positions, low-pass memories and phases, bit for bit.
void expectSameState(const AllpassDiffuser& w, const AllpassDiffuser& s, int b)
{
    for (Index k = 0; k < AllpassDiffuser::kNumLines; ++k) {
        const auto& lw = w.lines[k];
        const auto& ls = s.lines[k];
        ASSERT_EQ(lw.readPosition, ls.readPosition) << "line " << k << ", block " << b;
        ASSERT_EQ(lw.writePosition, ls.writePosition) << "line " << k << ", block " << b;
        ASSERT_EQ(lw.storage.buffer->getSize(), ls.storage.buffer->getSize());
        ASSERT_EQ(std::memcmp(lw.storage.buffer->getSamples(), ls.storage.buffer->getSamples(),
                              lw.storage.buffer->getSize() * sizeof(double)),
                  0)
            << "ring " << k << ", block " << b;
    }
    for (Index f = 0; f < 4; ++f)
        ASSERT_EQ(std::memcmp(&w.lowPasses[f], &s.lowPasses[f], sizeof(OnePole)), 0)
            << "low-pass " << f << ", block " << b;
    for (Index k = 0; k < AllpassDiffuser::kNumModulators; ++k)
        ASSERT_EQ(std::memcmp(&w.modulators[k].phase, &s.modulators[k].phase, sizeof(double)), 0)
            << "phase " << k << ", block " << b;
}

// The whole-network pass against the stage-by-stage path: two diffusers with the same seeds, one
// held to stages, over blocks of varying length (some shorter than four samples) with rate
// changes, rate boxes that make the phases wrap within a block or leave the pass's bounds, cutoff
// changes, data-view updates and non-finite input. Outputs, ring contents and positions, filter
// memories and phases stay equal bit for bit, and each path (and the pass with and without its own
// cosines) ran.
TEST(Diffuser, TheWholeNetworkPassGivesTheStageByStageResultsBitForBit)
{
    constexpr Index maxBlock = 1024;
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    StageRig<AllpassDiffuser> whole(48000, maxBlock, 9), staged(48000, maxBlock, 9);
    staged.stage->wholePass = false;

    const Index lengths[] = {512, 1, 2, 3, 4, 5, 7, 64, 130, 511, 1024, 333};
    // Every 17th block: a new rate (the lines are rebuilt; at 1000 Hz the delays fall below the
    // pass's bound, at 20 MHz all exceed the lines' maximum).
    const double rates[] = {44100, 8000, 96000, 1000, 48000, 2e7};
    // Every 11th block: a rate box (ten times the rate): 37 Hz and -23 Hz wrap within a block;
    // 1e5 Hz leaves the bounds until the next draws set slow rates and the phases return; a NaN
    // near the end leaves them for good.
    const double boxes[] = {370, -230, 0.5, 1e6, 3, 0.2, 800};
    const double cutoffs[] = {1900, 20, 1e9, nan, 12000};
    const MessageTag rateBoxes[] = {kRateBoxA, StringHasher::hash32("POST/EXT/Blur~/number_obj-57"),
                                    StringHasher::hash32("POST/EXT/Blur~/number_obj-67"),
                                    StringHasher::hash32("POST/EXT/Blur~/number_obj-75")};
    const auto both = [&](auto&& change) {
        change(whole);
        change(staged);
    };
    const auto sameState = [&](int b) { expectSameState(*whole.stage, *staged.stage, b); };

    std::size_t t = 0;
    std::uint64_t changes = 1; // after which the pass's fit is worked out again: the start, then
    for (int b = 0; b < 1500; ++b) {
        if (b % 17 == 16)
            both([&](auto& rig) { rig.engine.prepareToProcess(rates[(b / 17) % 6], maxBlock, false); });
        if (b % 50 == 49) // a line's data view, as the engine tells of a change
            both([&](auto& rig) { rig.stage->processDataViewUpdate(DataRefIndex(b % 16), rig.now()); });
        changes += b % 17 == 16 || b % 50 == 49;
        if (b % 11 == 10)
            both([&](auto& rig) {
                const double box = b > 1400 ? nan : boxes[(b / 11) % 7];
                rig.stage->processNumMessage(kValin, rateBoxes[(b / 11) % 4], rig.now(), box);
            });
        if (b % 7 == 6)
            both([&](auto& rig) { rig.stage->setCutoff(cutoffs[(b / 7) % 5]); });
        if (b % 13 == 12) // the clock's draws, sooner than its second
            both([&](auto& rig) { rig.stage->drawRates(); });
        const Index n = lengths[(b * 7) % 12];
        for (Index i = 0; i < n; ++i, ++t) {
            const double l = b % 97 == 96 && i == n / 2 ? (b % 2 ? inf : nan) : noise(t);
            const double r = noise(t, 3);
            whole.inL[i] = staged.inL[i] = l;
            whole.inR[i] = staged.inR[i] = r;
        }
        both([&](auto& rig) {
            rig.frames = n;
            rig.block();
        });
        ASSERT_EQ(std::memcmp(whole.outL.data(), staged.outL.data(), std::size_t(n) * sizeof(double)), 0)
            << "left, block " << b << " of " << n;
        ASSERT_EQ(std::memcmp(whole.outR.data(), staged.outR.data(), std::size_t(n) * sizeof(double)), 0)
            << "right, block " << b << " of " << n;
        if (b % 100 == 0 || b < 4)
            sameState(b);
    }
    sameState(1500);

    const AllpassDiffuser::PassCounts& w = whole.stage->passCounts;
    EXPECT_EQ(staged.stage->passCounts.whole, 0u);
    EXPECT_GT(w.whole - w.wholeAfterCosines, 300u) << "the pass turning its own cosines";
    EXPECT_GT(w.wholeAfterCosines, 30u) << "the pass after cosines that wrap";
    EXPECT_GT(w.steadyChunks, 300u) << "chunks whose delays stay between two whole samples";
    EXPECT_GT(w.checkedChunks, 300u) << "chunks checked group by group";
    EXPECT_GT(w.stepsReused, 200u) << "the pass turning with the turns kept from a block before";
    EXPECT_GT(w.whole - w.wholeAfterCosines - w.stepsReused, 30u) << "the pass turning after the steps changed";
    EXPECT_GT(w.staged, 30u) << "stage by stage: after a rebuild, at 1000 Hz, out of bounds";
    // The lines and the rate were looked at again after each rebuild and data-view update, and at
    // no other block: the rest kept what was found.
    EXPECT_EQ(w.fitsWorkedOut, changes) << "the pass's fit worked out again";
}

// The network works in the first 2048 frames of its 65536-frame lines wherever its delays (at
// most 6.5 ms) fit there, and in the whole lines where they may not. Against diffusers that use
// the whole lines, at each rate, through the whole pass and stage by stage, over more than two laps
// of the lines, with rate boxes that make the phases wrap within a block, and blocks of varying
// length up to two laps of the part: positions and phases stay equal and the outputs within 1e-10 (-200 dB; the reads'
// fractions, counted from the part's length rather than the line's, are rounded on a finer grid),
// bit for bit where the whole lines are used.
TEST(Diffuser, WorkingInTheFirstPartOfTheLinesGivesTheWholeLinesResults)
{
    constexpr Index maxBlock = 4096; // two laps of the part in one block
    struct Case {
        double rate;
        std::uint64_t workingFrames;
    };
    const Case cases[] = {{44100, 2048}, {48000, 2048}, {96000, 2048}, {192000, 2048}, {384000, 4096},
                          {1000, 2048},  {2e7, 65536}};
    const Index lengths[] = {512, 1, 3, 64, 130, 4096, 333};
    const double boxes[] = {370, -230, 0.5, 3, 0.2};
    const MessageTag rateBoxes[] = {kRateBoxA, StringHasher::hash32("POST/EXT/Blur~/number_obj-57"),
                                    StringHasher::hash32("POST/EXT/Blur~/number_obj-67"),
                                    StringHasher::hash32("POST/EXT/Blur~/number_obj-75")};
    for (const Case& c : cases) {
        for (const bool wholePass : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz" << (wholePass ? ", whole pass" : ", by stages"));
            StageRig<AllpassDiffuser> part(c.rate, maxBlock, 4), lines(c.rate, maxBlock, 4);
            lines.stage->workingPart = false;
            for (auto* rig : {&part, &lines}) {
                rig->stage->wholePass = wholePass;
                rig->engine.prepareToProcess(c.rate, maxBlock, true); // the lines rebuilt
            }
            for (const AllpassDiffuser::Line& line : part.stage->lines) {
                ASSERT_EQ(line.storage.buffer->getSize(), 65536u);
                ASSERT_EQ(line.workMask + 1, c.workingFrames);
            }
            for (const AllpassDiffuser::Line& line : lines.stage->lines)
                ASSERT_EQ(line.workMask, 65535u);

            std::size_t t = 0;
            double worst = 0, loudest = 0;
            const double tolerance = c.workingFrames < 65536 ? 1e-10 : 0.0;
            const std::size_t samples = 150000; // more than two laps of 65536 frames
            for (int b = 0; t < samples; ++b) {
                if (b % 11 == 10)
                    for (auto* rig : {&part, &lines})
                        rig->stage->processNumMessage(kValin, rateBoxes[(b / 11) % 4], rig->now(),
                                                      boxes[(b / 11) % 5]);
                const Index n = lengths[b % 7];
                for (Index i = 0; i < n; ++i, ++t) {
                    part.inL[i] = lines.inL[i] = noise(t);
                    part.inR[i] = lines.inR[i] = noise(t, 3);
                }
                for (auto* rig : {&part, &lines}) {
                    rig->frames = n;
                    rig->block();
                }
                for (Index i = 0; i < n; ++i) {
                    worst = std::max({worst, std::fabs(part.outL[i] - lines.outL[i]),
                                      std::fabs(part.outR[i] - lines.outR[i])});
                    loudest = std::max({loudest, std::fabs(lines.outL[i]), std::fabs(lines.outR[i])});
                }
                ASSERT_LE(worst, tolerance) << "block " << b;
            }
            EXPECT_GT(loudest, 0.01);
            for (Index k = 0; k < AllpassDiffuser::kNumLines; ++k) {
                EXPECT_EQ(part.stage->lines[k].readPosition, lines.stage->lines[k].readPosition);
                EXPECT_EQ(part.stage->lines[k].writePosition, lines.stage->lines[k].writePosition);
            }
            EXPECT_EQ(part.stage->lines[0].readPosition, t % 65536) << "positions count to the lines' frames";
            for (Index k = 0; k < AllpassDiffuser::kNumModulators; ++k)
                EXPECT_TRUE(prt_test::sameBits(&part.stage->modulators[k].phase, &lines.stage->modulators[k].phase, 1));
            const AllpassDiffuser::PassCounts& counts = part.stage->passCounts;
            const bool passFits = c.rate > 1000 && c.rate < 1e6; // longer than 4 samples, within the limit
            EXPECT_EQ(counts.whole > 0, wholePass && passFits);
            EXPECT_GT(counts.staged, 0u);
        }
    }
}

// One modulated stage's delay crosses a whole sample within a block of 16 groups of four, which
// the pass bounds as one chunk: at every sample of the chunk, in each modulated stage, growing and
// shrinking, with the pass turning its own cosines and with a phase wrapping elsewhere (so it
// reads them stored). At 48050 Hz the two stages of a modulator sum to 480.5 samples, so its other
// stage crosses none. The pass gives the stage-by-stage bits, and a group whose samples straddle
// the crossing runs checked.
TEST(Diffuser, ADelayCrossingAWholeSampleAnywhereInAChunkGivesTheStageByStageBits)
{
    using diffuser::kStages;
    constexpr double kRate = 48050;
    constexpr Index kBlock = 64;
    constexpr double kPhaseScale = AllpassDiffuser::kPhaseScale;
    StageRig<AllpassDiffuser> whole(kRate, kBlock, 5), staged(kRate, kBlock, 5);
    staged.stage->wholePass = false;
    for (auto* rig : {&whole, &staged}) {
        rig->block(); // start-up; then the clock draws no more
        rig->stage->processNumMessage(kValin, kToggle, rig->now(), 0);
        rig->block(); // past the first write after the rebuild
    }
    const AllpassDiffuser::PassCounts& counts = whole.stage->passCounts;
    const auto ms = [&](Index s) { return kStages[s].base; };
    const auto delayAt = [&](Index s, double cosine) {
        const double m = kStages[s].form == diffuser::TimeForm::Plus ? ms(s) + cosine : ms(s) - (cosine - 1);
        return m * kRate * 0.001;
    };

    std::size_t t = 0;
    int b = 0, watched = 0;
    for (const Index s : {Index(0), Index(1), Index(2), Index(3), Index(4), Index(6)}) {
        const Index j = kStages[s].modulator;
        // The whole sample K crossed where the cosine is near 0.3, and the phase p* there (its
        // sine positive, so the delay moves one way through the block).
        const double K = std::round(delayAt(s, 0.3));
        const double cosine = kStages[s].form == diffuser::TimeForm::Plus ? K / (kRate * 0.001) - ms(s)
                                                                           : ms(s) + 1 - K / (kRate * 0.001);
        const double crossing = std::acos(cosine) / kPhaseScale;
        for (const double hz : {1.0, -1.0}) {
            const double step = hz / kRate;
            for (const bool stored : {false, true}) {
                for (Index at = 1; at <= kBlock; ++at, ++b) {
                    // The crossing halfway between samples at - 1 and at (at = kBlock: after the block's last).
                    const double p0 = crossing - (double(at) - 0.5) * step;
                    for (auto* rig : {&whole, &staged}) {
                        for (Index k = 0; k < AllpassDiffuser::kNumModulators; ++k) {
                            rig->stage->modulators[k].phase = 0.1;
                            rig->stage->modulators[k].rate = 0;
                        }
                        rig->stage->modulators[j].phase = p0;
                        rig->stage->modulators[j].rate = hz;
                        if (stored) { // a phase wrapping within the block, near its cosine's extreme
                            const Index other = (j + 2) % AllpassDiffuser::kNumModulators;
                            rig->stage->modulators[other].phase = 1 - 1e-4;
                            rig->stage->modulators[other].rate = 1;
                        }
                    }
                    const auto delayOf = [&](Index i) {
                        return delayAt(s, std::cos(kPhaseScale * (p0 + double(i) * step)));
                    };
                    ASSERT_NE(std::floor(delayOf(at - 1)), std::floor(delayOf(at)))
                        << "stage index " << s << ": a whole sample crossed before sample " << at;
                    ASSERT_EQ(std::floor(delayOf(0)), std::floor(delayOf(at - 1)));
                    for (Index i = 0; i < kBlock; ++i, ++t) {
                        whole.inL[i] = staged.inL[i] = noise(t);
                        whole.inR[i] = staged.inR[i] = noise(t, 3);
                    }
                    const std::uint64_t passes = counts.whole, afterCosines = counts.wholeAfterCosines,
                                        checked = counts.checkedGroups;
                    const std::int64_t position = std::int64_t(whole.stage->lines[0].readPosition);
                    whole.block();
                    staged.block();
                    const std::string where = "stage index " + std::to_string(s) + ", " + std::to_string(hz) +
                                              " Hz" + (stored ? ", stored" : "") + ", crossing before sample " +
                                              std::to_string(at);
                    ASSERT_TRUE(prt_test::sameBits(whole.outL.data(), staged.outL.data(), kBlock)) << where;
                    ASSERT_TRUE(prt_test::sameBits(whole.outR.data(), staged.outR.data(), kBlock)) << where;
                    ASSERT_EQ(counts.whole, passes + 1) << where;
                    ASSERT_EQ(counts.wholeAfterCosines, afterCosines + (stored ? 1 : 0)) << where;
                    // Away from the ends of the part of the rings the network works in, where
                    // reads and writes wrap.
                    const std::int64_t frames = std::int64_t(whole.stage->lines[0].workMask + 1);
                    const std::int64_t offset = position % frames;
                    if (offset >= 512 && offset + std::int64_t(kBlock) + 4 <= frames) {
                        ++watched;
                        if (at % 4 != 0) { // samples at - 1 and at in one group
                            EXPECT_GE(counts.checkedGroups - checked, 1u) << where;
                        }
                    }
                }
                expectSameState(*whole.stage, *staged.stage, b);
            }
        }
    }
    EXPECT_GT(watched, 1000);
}

} // namespace
} // namespace PRT::patch::test
