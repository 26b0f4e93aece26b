// The renderer child "ZEF": how its lists reach the convolution engine (directions, output
// pairs, set choice), when it answers with silence, its "listin" messages, and left/right
// placement of a stereo layout, alone and through the core object.

#include "patch_test_support.h"

#include "PRT_CoreObject.h"
#include "synthetic_sets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace PRT::patch::test {
namespace {

using Child = PRTSubpatcher_ZEF;
using Channels = std::vector<std::vector<double>>;

constexpr double kRate = 44100;
constexpr Index kBlock = 256;
constexpr Index kOutputs = 4;
const float kRadiansPerDegree = float(M_PI / 180.0);

// Deterministic noise on every one of the 40 inputs, different in every block.
Channels noiseBlock(std::uint32_t seed, Index channels = Child::kNumInputs, Index frames = kBlock)
{
    std::uint32_t state = seed * 2654435761u + 12345u;
    Channels in(channels, std::vector<double>(frames));
    for (auto& channel : in)
        for (double& x : channel) {
            state = state * 1664525u + 1013904223u;
            x = double(state >> 8) / 16777216.0 - 0.5;
        }
    return in;
}

Channels runChild(Child& child, const Channels& in, Index frames = kBlock)
{
    std::vector<const double*> ins;
    for (const auto& channel : in)
        ins.push_back(channel.data());
    Channels out(kOutputs, std::vector<double>(frames, 7.0)); // untouched samples show
    std::vector<double*> outs;
    for (auto& channel : out)
        outs.push_back(channel.data());
    child.process(ins.data(), ins.size(), outs.data(), outs.size(), frames);
    return out;
}

// What the engine should be given for one source: engine-convention degrees and a pair.
struct Source {
    double az;
    double el;
    std::uint64_t pair;
};

struct EngineSetup {
    std::vector<Source> sources;
    bool movie;
};

Channels runEngine(ZEF::Processor& engine, const EngineSetup& setup, const Channels& in)
{
    engine.selectHRIRSetNameFormat(setup.movie ? ZEF::Processor::kMovieFormat : ZEF::Processor::kMusicFormat);
    engine.setSourceCount(setup.sources.size());
    for (std::size_t m = 0; m < setup.sources.size(); ++m) {
        engine.azimuths(m) = float(setup.sources[m].az) * kRadiansPerDegree;
        engine.elevations(m) = float(setup.sources[m].el) * kRadiansPerDegree;
        engine.sourceGains(m) = 1.0f;
        engine.outputPairs(m) = setup.sources[m].pair;
    }
    std::vector<const double*> ins;
    for (const auto& channel : in)
        ins.push_back(channel.data());
    Channels out(kOutputs, std::vector<double>(kBlock, 7.0));
    std::vector<double*> outs;
    for (auto& channel : out)
        outs.push_back(channel.data());
    engine.resizeBuffers();
    engine.process(ins.data(), ins.size(), outs.data(), outs.size());
    return out;
}

EngineSetup mirrored(EngineSetup setup)
{
    for (Source& s : setup.sources)
        s.az = -s.az;
    return setup;
}

EngineSetup otherSet(EngineSetup setup)
{
    setup.movie = !setup.movie;
    return setup;
}

double energy(const std::vector<double>& channel)
{
    double sum = 0;
    for (double x : channel)
        sum += x * x;
    return sum;
}

// Music and movie sets that differ, so that the set in use can be heard.
struct SyntheticSets {
    zeftest::FakeResources resources;
    SyntheticSets()
    {
        resources.sets["hrtf_music_hd_44100_bino"] = zeftest::syntheticBino(44100, 64, 1);
        resources.sets["hrtf_movie_hd_44100_bino"] = zeftest::syntheticBino(44100, 64, 2);
    }
};

class ZefChildLists : public ::testing::Test {
protected:
    SyntheticSets sets;
    Child child{sets.resources.lookup()};
    // Run in lockstep with the child from the same state.
    ZEF::Processor reference{sets.resources.lookup()};

    void SetUp() override
    {
        child.initialize();
        child.prepareToProcess(kRate, kBlock, false);
        reference.prepare(kRate, kBlock);
    }

    void setLists(const list& positions, const list& pairs, const list& selector)
    {
        child.message_obj_23 = positions;
        child.message_obj_24 = pairs;
        child.message_obj_25 = selector;
    }
};

struct ListCase {
    const char* label;
    list positions; // patch convention, as the patch writes them
    list pairs;
    list selector;
    EngineSetup expected; // engine convention
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const ListCase kListCases[] = {
    {"[30, 0] is one source at -30 degrees", {30, 0}, {0}, {0, 0}, {{{-30, 0, 0}}, false}},
    {"three items give one source", {30, 10, 77}, {0, 0}, {0, 0}, {{{-30, 10, 0}}, false}},
    {"an empty position list gives no source", {}, {0}, {0, 0}, {{}, false}},
    {"a short output-pair list sends the rest to pair 0",
     {-30, 0, 30, 0, 110, 20},
     {1},
     {0, 0},
     {{{30, 0, 1}, {-30, 0, 0}, {-110, 20, 0}}, false}},
    {"fractional pairs truncate", {-45, 45, 45, -35}, {1.9, 0.7}, {0, 0}, {{{45, 45, 1}, {-45, -35, 0}}, false}},
    {"selector [1, 0] picks the movie set", {30, 0}, {0}, {1, 0}, {{{-30, 0, 0}}, true}},
    {"selector [0.0] picks the music set", {30, 0}, {0}, {0.0}, {{{-30, 0, 0}}, false}},
    {"an empty selector picks the music set", {30, 0}, {0}, {}, {{{-30, 0, 0}}, false}},
    {"a NaN selector picks the movie set", {30, 0}, {0}, {kNaN}, {{{-30, 0, 0}}, true}},
    {"the initial lists: a stereo pair and eight room channels on pair 1",
     {-30, 0, 30, 0, -45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35},
     {0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 0},
     {{{30, 0, 0},
       {-30, 0, 0},
       {45, 45, 1},
       {-45, 45, 1},
       {-135, 45, 1},
       {135, 45, 1},
       {45, -35, 1},
       {-45, -35, 1},
       {-135, -35, 1},
       {135, -35, 1}},
      false}},
};

TEST_F(ZefChildLists, EachListReachesTheEngineAsConverted)
{
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.label);
        SyntheticSets localSets;
        Child fresh{localSets.resources.lookup()};
        fresh.initialize();
        fresh.prepareToProcess(kRate, kBlock, false);
        fresh.message_obj_23 = c.positions;
        fresh.message_obj_24 = c.pairs;
        fresh.message_obj_25 = c.selector;
        // The same input through engines set up as expected, mirrored and with the other set.
        ZEF::Processor expected{localSets.resources.lookup()}, mirror{localSets.resources.lookup()},
            other{localSets.resources.lookup()};
        for (ZEF::Processor* e : {&expected, &mirror, &other})
            e->prepare(kRate, kBlock);

        bool differsFromMirror = false, differsFromOtherSet = false;
        double loudness = 0;
        for (std::uint32_t b = 0; b < 4; ++b) {
            const Channels in = noiseBlock(b);
            const Channels got = runChild(fresh, in);
            const Channels want = runEngine(expected, c.expected, in);
            differsFromMirror |= got != runEngine(mirror, mirrored(c.expected), in);
            differsFromOtherSet |= got != runEngine(other, otherSet(c.expected), in);
            for (Index ch = 0; ch < kOutputs; ++ch) {
                loudness += energy(got[ch]);
                for (Index i = 0; i < kBlock; ++i)
                    ASSERT_EQ(got[ch][i], want[ch][i]) << "block " << b << " output " << ch << " sample " << i;
            }
        }
        if (c.expected.sources.empty()) {
            EXPECT_EQ(loudness, 0.0);
            EXPECT_EQ(fresh.renderer().getSourceCount(), 0u);
        } else {
            // Otherwise the comparison could not tell the azimuth's sign or the set apart.
            EXPECT_GT(loudness, 1e-3);
            EXPECT_TRUE(differsFromMirror);
            EXPECT_TRUE(differsFromOtherSet);
            EXPECT_EQ(fresh.renderer().getSourceCount(), c.expected.sources.size());
        }
    }
}

TEST_F(ZefChildLists, ListChangesTakeEffectInTheBlockTheyAreWrittenFor)
{
    struct Step {
        list positions, pairs, selector;
        EngineSetup expected;
    };
    const Step steps[] = {
        {{30, 0}, {0}, {0, 0}, {{{-30, 0, 0}}, false}},
        {{30, 0}, {0}, {1, 0}, {{{-30, 0, 0}}, true}}, // set switch
        {{30, 0, -90, 0, 0, 45}, {0, 1, 1}, {1, 0}, {{{-30, 0, 0}, {90, 0, 1}, {0, 45, 1}}, true}},
        {{30, 0, -90, 0, 0, 45}, {0, 1, 1}, {0, 0}, {{{-30, 0, 0}, {90, 0, 1}, {0, 45, 1}}, false}},
        {{60, -20}, {1}, {0, 0}, {{{-60, -20, 1}}, false}}, // the second pair only
        {{}, {}, {0, 0}, {{}, false}},
        {{-30, 0, 30, 0}, {0, 0}, {1, 0}, {{{30, 0, 0}, {-30, 0, 0}}, true}},
    };
    // A reference that applies every change one block late: the child must not look like it.
    ZEF::Processor late{sets.resources.lookup()};
    late.prepare(kRate, kBlock);
    for (std::size_t b = 0; b < std::size(steps); ++b) {
        SCOPED_TRACE(::testing::Message() << "block " << b);
        const Step& s = steps[b];
        setLists(s.positions, s.pairs, s.selector);
        const Channels in = noiseBlock(std::uint32_t(100 + b));
        const Channels got = runChild(child, in);
        ASSERT_EQ(got, runEngine(reference, s.expected, in));
        const Channels lagging = runEngine(late, steps[b == 0 ? 0 : b - 1].expected, in);
        if (b > 0) {
            EXPECT_NE(got, lagging);
        }
    }
}

TEST_F(ZefChildLists, ListinMessagesReplaceTheirBoxOnly)
{
    const MessageTag listin = StringHasher::hash32("listin");
    const MessageTag box23 = StringHasher::hash32("ZEF/message_obj-23");
    const MessageTag box25 = StringHasher::hash32("ZEF/message_obj-25");
    const MessageTag box26 = StringHasher::hash32("ZEF/message_obj-26");
    setLists(list{-30, 0, 30, 0}, list{0, 0}, list{0, 0});
    child.message_obj_26 = list{0};

    child.processListMessage(listin, box23, 0, list{10, 20, 30, 40, 50, 60});
    child.processNumMessage(listin, box25, 0, 1);
    child.processListMessage(listin, box26, 0, list{5, 6});
    // Other tags and other objects are not for these boxes.
    child.processListMessage(StringHasher::hash32("listout"), box23, 0, list{1});
    child.processListMessage(listin, StringHasher::hash32("add/message_obj-5"), 0, list{2});
    child.processNumMessage(listin, 0, 0, 3);

    const auto values = [](const list& l) {
        std::vector<double> v;
        for (std::uint64_t i = 0; i < l.size(); ++i)
            v.push_back(l[i]);
        return v;
    };
    EXPECT_EQ(values(child.message_obj_23), (std::vector<double>{10, 20, 30, 40, 50, 60}));
    EXPECT_EQ(values(child.message_obj_24), (std::vector<double>{0, 0}));
    EXPECT_EQ(values(child.message_obj_25), (std::vector<double>{1}));
    EXPECT_EQ(values(child.message_obj_26), (std::vector<double>{5, 6}));

    // The next block renders what the messages set: three sources, the movie set.
    const Channels in = noiseBlock(7);
    EXPECT_EQ(runChild(child, in), runEngine(reference, {{{-10, 20, 0}, {-30, 40, 0}, {-50, 60, 0}}, true}, in));

    // The child names every tag it answers to, and nothing else.
    for (const char* name : {"listin", "listout", "ZEF/message_obj-23", "ZEF/message_obj-24", "ZEF/message_obj-25",
                             "ZEF/message_obj-26"})
        EXPECT_STREQ(child.resolveTag(StringHasher::hash32(name)), name);
    EXPECT_EQ(child.resolveTag(StringHasher::hash32("add/message_obj-5")), nullptr);
}

// Whatever happens, all four outputs are written; without a renderable set they are silent.
TEST(ZefChildSilence, UnpreparedWrongLengthOrNoSetsWriteSilence)
{
    struct Case {
        const char* label;
        double rate; // 0: not prepared
        Index prepared;
        Index frames;
    };
    const Case cases[] = {
        {"not prepared", 0, 0, kBlock},
        {"shorter block than prepared", kRate, kBlock, kBlock / 2},
        {"longer block than prepared", kRate, kBlock, kBlock * 2},
        {"a rate without sets", 32000, kBlock, kBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SyntheticSets sets;
        Child child{sets.resources.lookup()};
        child.initialize();
        if (c.rate > 0)
            child.prepareToProcess(c.rate, c.prepared, false);
        child.message_obj_23 = list{-30, 0, 30, 0};
        child.message_obj_24 = list{0, 1};
        child.message_obj_25 = list{0, 0};
        for (std::uint32_t b = 0; b < 3; ++b) {
            const Channels out = runChild(child, noiseBlock(b, Child::kNumInputs, c.frames), c.frames);
            for (Index ch = 0; ch < kOutputs; ++ch)
                for (double x : out[ch])
                    ASSERT_EQ(x, 0.0) << "output " << ch;
        }
        EXPECT_EQ(child.samplesProcessed, 3 * c.frames);
    }
}

// --- left and right with the embedded sets --------------------------------------------------------

// The speaker position list the processor sends for a stereo layout: the page has L at +30 and
// R at -30 degrees; the list carries them with the sign flipped.
const list kStereoSpeakerList{-30, 0, 30, 0};

struct EarEnergies {
    double left = 0, right = 0;
};

void expectInputOnItsOwnSide(const EarEnergies& leftOnly, const EarEnergies& rightOnly)
{
    EXPECT_GT(leftOnly.left, 2 * leftOnly.right) << "left input: left " << leftOnly.left << " right "
                                                  << leftOnly.right;
    EXPECT_GT(rightOnly.right, 2 * rightOnly.left) << "right input: left " << rightOnly.left << " right "
                                                    << rightOnly.right;
    // Mirror images of each other, up to the measured heads' asymmetry.
    EXPECT_NEAR(leftOnly.left / rightOnly.right, 1.0, 0.25);
    EXPECT_NEAR(leftOnly.right / rightOnly.left, 1.0, 0.25);
}

TEST(ZefChildStereo, ALeftInputIsLouderInTheLeftEarAndARightInputMirrorsIt)
{
    // The child as the patch would feed it: speakers from the processor's list, room channels
    // after them on the second pair.
    EarEnergies sides[2];
    for (int side = 0; side < 2; ++side) {
        Child child;
        child.initialize();
        child.prepareToProcess(48000, 512, false);
        list positions = kStereoSpeakerList;
        for (double v : {-45, 45, 45, 45, 135, 45, -135, 45, -45, -35, 45, -35, 135, -35, -135, -35})
            positions.push(v);
        child.message_obj_23 = positions;
        child.message_obj_24 = list{0, 0, 1, 1, 1, 1, 1, 1, 1, 1};
        child.message_obj_25 = list{0, 0};
        for (std::uint32_t b = 0; b < 12; ++b) {
            Channels in = noiseBlock(b, Child::kNumInputs, 512);
            for (Index ch = 0; ch < Child::kNumInputs; ++ch)
                if (ch != Index(side))
                    std::fill(in[ch].begin(), in[ch].end(), 0.0);
            const Channels out = runChild(child, in, 512);
            sides[side].left += energy(out[0]);
            sides[side].right += energy(out[1]);
            EXPECT_EQ(energy(out[2]) + energy(out[3]), 0.0); // no room channel sounds
        }
    }
    expectInputOnItsOwnSide(sides[0], sides[1]);
}

// Through the core object and the engine, as the processor runs the patch. The speaker list
// sent to the inport matches the renderer's initial speaker directions: today the inport sets
// only the speaker count, not the renderer's lists.
TEST(ZefChildStereo, ThroughTheCoreObjectAStereoLayoutKeepsItsSides)
{
    constexpr Index frames = 512;
    EarEnergies sides[2];
    for (int side = 0; side < 2; ++side) {
        CoreObject core;
        auto* top = new Top();
        core.getEngine().setPatcher(UniquePtr<PatcherInterface>(top));
        ASSERT_TRUE(core.prepareToProcess(48000, frames, false));

        Channels in(Top::kNumInputs, std::vector<double>(frames, 0.0));
        Channels out(Top::kNumOutputs, std::vector<double>(frames, 0.0));
        std::vector<const double*> ins;
        std::vector<double*> outs;
        for (auto& c : in)
            ins.push_back(c.data());
        for (auto& c : out)
            outs.push_back(c.data());

        core.process(ins.data(), ins.size(), outs.data(), outs.size(), frames); // start-up
        core.sendMessage(Top::kTagPositions, std::make_unique<list>(kStereoSpeakerList));
        for (std::uint32_t b = 0; b < 40; ++b) {
            const std::vector<double> noise = noiseBlock(b, 1, frames)[0];
            std::copy(noise.begin(), noise.end(), in[Index(side)].begin());
            core.process(ins.data(), ins.size(), outs.data(), outs.size(), frames);
            if (b < 20)
                continue; // past the start-up fades
            sides[side].left += energy(out[0]);
            sides[side].right += energy(out[1]);
        }
        EXPECT_EQ(top->speakerCount, 2);
        EXPECT_EQ(top->zef.renderer().getHRIRSetName(), "hrtf_music_hd_48000_bino");

        // "Mode" switches the renderer to the movie set with the next block.
        core.setParameterValue(Top::Mode, 1, 0);
        core.process(ins.data(), ins.size(), outs.data(), outs.size(), frames);
        EXPECT_EQ(top->zef.renderer().getHRIRSetName(), "hrtf_movie_hd_48000_bino");
    }
    expectInputOnItsOwnSide(sides[0], sides[1]);
}

} // namespace
} // namespace PRT::patch::test
