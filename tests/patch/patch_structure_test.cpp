// Shape of the patch tree, its teardown, and the shared random generator.

#include "patch_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

namespace PRT::patch::test {
namespace {

// Builds whole patchers and compares what they expose with tables and reference calculations
// written out here. The structure tests read the child tree, then tear patchers down while a
// recorder installed through a scope notes destroyed children and freed buffers. The random tests
// fix the clock and the shared seed, build patchers, and replay the same draws on a second copy of
// the generator state. Observer, clock and generator state are global, so the first two are
// restored by scope objects and the generator is reseeded before its state is compared.
class TeardownRecorder : public TeardownObserver {
public:
    std::vector<std::string> destroyed;
    std::vector<const SampleValue*> freed;
    void patcherDestroyed(const char* name) override { destroyed.emplace_back(name); }
    void signalFreed(const SampleValue* signal) override { freed.push_back(signal); }
};

// Installing returns the observer that was active before, which the destructor puts back, so
// scopes must end in reverse order of creation. The observer must outlive the scope.
struct ObserverScope {
    explicit ObserverScope(TeardownObserver* o) : previous(setTeardownObserver(o)) {}
    ~ObserverScope() { setTeardownObserver(previous); }
    TeardownObserver* previous;
};

TEST(PatchStructure, ChildrenHaveTheirNamesSignalsAndParameterOffsets)
{
    PatchRig rig;
    Top& top = *rig.top;
    struct Expect {
        const char* name;
        Index ins;
        Index outs;
    };
    const Expect table[Top::kNumChildren] = {{"p_obj-109", 0, 0}, {"ZEF", 40, 4},  {"CONTOUR", 48, 24},
                                             {"xfade[2]", 2, 2},  {"POST", 4, 3},  {"STORE", 0, 0},
                                             {"matrixrot", 0, 0}, {"add", 0, 0},   {"xfade[1]", 0, 0},
                                             {"remove", 0, 0},    {"routing", 0, 0}, {"xfade", 0, 0}};
    for (Index c = 0; c < Top::kNumChildren; ++c) {
        SCOPED_TRACE(table[c].name);
        EXPECT_STREQ(Top::childName(c), table[c].name);
        // A child's process takes its channels followed by its signal parameters.
        EXPECT_EQ(top.child(c).getNumInputChannels() + top.child(c).getNumSignalInParameters(), table[c].ins);
        EXPECT_EQ(top.child(c).getNumOutputChannels() + top.child(c).getNumSignalOutParameters(), table[c].outs);
        EXPECT_EQ(top.child(c).getNumParameters(), 0u);
        // No child has parameters of its own, so none shifts the offset of the next and all twelve
        // share 6.
        EXPECT_EQ(top.child(c).parameterOffset, 6u);
        EXPECT_EQ(top.child(c).getPatcher(), &top);
        EXPECT_EQ(top.child(c).getEngine(), &rig.engine);
    }
    EXPECT_EQ(top.getNumInputChannels(), 32u);
    EXPECT_EQ(top.getNumOutputChannels(), 3u);
    EXPECT_EQ(top.getNumMidiInputPorts() + top.getNumMidiOutputPorts(), 0u);
    EXPECT_FALSE(top.hasFixedVectorSize());
    EXPECT_EQ(top.getNumDataRefs(), 0);
    EXPECT_EQ(top.getDataRef(0), nullptr);
    // The renderer child is the generated part with the renderer on top of it.
    EXPECT_NE(dynamic_cast<Top::PRTSubpatcher_12554*>(&top.zef), nullptr);
    // Until the first preparation the accessors report the start values.
    EXPECT_EQ(top.getMaxBlockSize(), 0u);
    EXPECT_EQ(top.getSampleRate(), 44100.0);
}

TEST(PatchStructure, TeardownFreesEveryOwnBufferOnceAndDestroysChildrenInReverse)
{
    RecordingEngine engine;
    auto* top = new Top();
    top->setEngineAndPatcher(&engine, nullptr);
    top->initialize();
    top->prepareToProcess(44100, 512, false);
    // This has to precede the collection of addresses below, because pointers taken after the
    // 512-frame preparation could be stale.
    top->prepareToProcess(44100, 1024, false); // buffers move when they grow

    // Addresses are gathered while the patcher is alive, since its members can't be read after
    // destroy(). The set drops duplicates, so a size of 52 also proves that no two of these
    // buffers share memory.
    std::set<const SampleValue*> own(top->signals.begin(), top->signals.end());
    for (const SampleValue* b : {top->tempoBuffer, top->stateBuffer, top->zeroBuffer, top->dummyBuffer})
        own.insert(b);
    ASSERT_EQ(own.size(), 52u);
    ASSERT_EQ(own.count(nullptr), 0u);

    TeardownRecorder recorder;
    {
        ObserverScope scope(&recorder);
        top->destroy();
    }
    const std::vector<std::string> reverse = {"xfade",    "routing", "remove",   "xfade[1]", "add", "matrixrot",
                                              "STORE",    "POST",    "xfade[2]", "CONTOUR",  "ZEF", "p_obj-109"};
    EXPECT_EQ(recorder.destroyed, reverse);
    // The count and the set work together: 52 reports covering 52 distinct addresses leave no room
    // for a buffer freed twice or missed.
    ASSERT_EQ(recorder.freed.size(), 52u);
    EXPECT_EQ(std::set<const SampleValue*>(recorder.freed.begin(), recorder.freed.end()), own);
}

TEST(PatchStructure, AnUnpreparedPatcherFreesNothingOnTeardown)
{
    TeardownRecorder recorder;
    ObserverScope scope(&recorder);
    {
        auto* fresh = new Top(); // never initialised
        fresh->destroy();
    }
    {
        RecordingEngine engine;
        auto* initialised = new Top();
        initialised->setEngineAndPatcher(&engine, nullptr);
        initialised->initialize();
        initialised->destroy();
    }
    EXPECT_TRUE(recorder.freed.empty());
    // Each of the two patchers reports its children but not itself, giving 2 * 12 = 24 names.
    EXPECT_EQ(recorder.destroyed.size(), 2 * Top::kNumChildren);
}

// ---------------------------------------------------------------------------------------------

// The published xoshiro256+ step, written independently of the patch's.
std::uint64_t referenceStep(std::uint64_t s[4])
{
    const auto rotl = [](std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
    // The result is taken from the state before it advances. The in-place XORs below depend on
    // their order, as s[1] and s[0] use words already updated, while t keeps the old s[1].
    const std::uint64_t result = s[0] + s[3];
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

// Fills four state words from one seed. Multiplications and additions wrap modulo 2^64, which
// unsigned arithmetic defines.
void referenceChain(std::uint64_t seed, std::uint64_t out[4])
{
    std::uint64_t z = seed;
    for (int k = 0; k < 4; ++k) {
        z += 0x9E3779B97F4A7C15ull;
        std::uint64_t m = z;
        m = (m ^ (m >> 30)) * 0xBF58476D1CE4E5B9ull;
        m = (m ^ (m >> 27)) * 0x94D049BB133111EBull;
        m ^= m >> 31;
        out[k] = m;
        z = m; // the next word starts from this output, not from the previous input
    }
}

constexpr std::uint64_t kClock = 4711;
std::uint64_t fixedClock() { return kClock; }

struct ClockScope {
    ClockScope() : previous(setProcessorClockSource(&fixedClock)) {}
    ~ClockScope() { setProcessorClockSource(previous); }
    ProcessorClockSource previous;
};

// The order must match the order in which the generators are seeded, because the test pairs each
// entry with the next draw. The pointers reach into top and are valid only while it lives.
std::vector<const RandomGenerator*> generatorsOf(Top& top)
{
    std::vector<const RandomGenerator*> g = {&top.post.ext.del.voices[0].random, &top.post.ext.del.voices[1].random};
    for (const AllpassDiffuser::ModulatorState& m : top.post.ext.blur.modulators)
        g.push_back(&m.random);
    return g;
}

TEST(PatchRandom, SplitMixChainStartsWithThePublishedFirstOutput)
{
    std::uint64_t words[4];
    seedChain(0, words);
    EXPECT_EQ(words[0], 0xE220A8397B1DCDAFull); // splitmix64 of seed 0
    std::uint64_t expected[4];
    referenceChain(0, expected);
    EXPECT_TRUE(std::equal(words, words + 4, expected));

    seedGlobalRandom(3);
    // The seed is scaled by a million before the chain starts, so 3 becomes 3000000.
    referenceChain(3000000, expected);
    EXPECT_TRUE(std::equal(s_globalRandom, s_globalRandom + 4, expected));
}

TEST(PatchRandom, EachInstanceSeedsSixGeneratorsFromTheNextSixDraws)
{
    ClockScope clock;
    seedGlobalRandom(123);
    // Kept outside the loop so that the second patcher is checked against draws 7 to 12.
    std::uint64_t shared[4];
    referenceChain(123000000, shared);

    for (int instance = 0; instance < 2; ++instance) {
        SCOPED_TRACE(instance);
        // Building the rig is what draws the seeds, so the clock and the global seed must be set
        // before it; no preparation is needed.
        PatchRig rig;
        const auto generators = generatorsOf(*rig.top);
        ASSERT_EQ(generators.size(), 6u);
        for (const RandomGenerator* g : generators) {
            // The shift leaves 53 bits, so u lies in [0, 2). With u = 0.25, the seed is (0.75 *
            // 10000 + 4711) * 1000000 = 12211000000. The largest possible value, 14711000000, fits
            // the unsigned cast.
            const double u = double(referenceStep(shared) >> 11) * 0x1p-52;
            const double seed = (std::fabs(u - 1.0) * 10000.0 + double(kClock)) * 1000000.0;
            std::uint64_t expected[4];
            referenceChain(std::uint64_t(seed), expected);
            EXPECT_TRUE(std::equal(g->state, g->state + 4, expected));
        }
        // Exactly six steps: the shared state is where the reference is after 6 (then 12) draws.
        EXPECT_TRUE(std::equal(s_globalRandom, s_globalRandom + 4, shared));
    }
}

TEST(PatchRandom, ConversionToUnsignedNeverOverflows)
{
    EXPECT_EQ(truncateToUInt64(-5.0), 0u);
    EXPECT_EQ(truncateToUInt64(std::nan("")), 0u);
    EXPECT_EQ(truncateToUInt64(2.9), 2u);
    // Doubles just above 2^64 are 4096 apart, so this is the smallest input past the range that
    // still leaves a nonzero remainder.
    EXPECT_EQ(truncateToUInt64(0x1p64 + 0x1p12), 4096u); // wraps modulo 2^64
    EXPECT_EQ(truncateToUInt64(std::numeric_limits<double>::infinity()), 0u);
}

} // namespace
} // namespace PRT::patch::test
