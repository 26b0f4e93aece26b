// The patcher interface's defaults, the owning pointer and the null patcher.

#include "PRT_NullPatcher.h"
#include "PRT_PatcherState.h"
#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace PRT::test {
namespace {

// Rate and block size read 0 until prepareToProcess stores its arguments, whereas the two output
// channels are reported even before any preparation.
TEST(NullPatcher, ReportsNoSampleRateOrBlockSizeUntilPrepared)
{
    NullPatcher p;
    EXPECT_EQ(p.getSampleRate(), 0.0);
    EXPECT_EQ(p.getMaxBlockSize(), 0u);
    EXPECT_EQ(p.getNumInputChannels(), 0u);
    EXPECT_EQ(p.getNumOutputChannels(), 2u);
    EXPECT_EQ(p.getNumMidiInputPorts(), 0u);
    EXPECT_EQ(p.getNumMidiOutputPorts(), 0u);

    p.prepareToProcess(44100, 512, true);
    EXPECT_EQ(p.getSampleRate(), 44100.0);
    EXPECT_EQ(p.getMaxBlockSize(), 512u);
}

TEST(NullPatcher, WritesZerosIntoEveryOutputAndLeavesInputsAlone)
{
    NullPatcher p;
    std::vector<double> in(64, 0.5);
    std::vector<std::vector<double>> outs(3, std::vector<double>(64 + 1, 9.0)); // one guard sample each
    const double* ins[] = {in.data()};
    // Three channels are passed although getNumOutputChannels() reports 2, so process must follow
    // the count in the call and not its own advertised one.
    double* outPtrs[] = {outs[0].data(), outs[1].data(), outs[2].data()};

    for (int block = 0; block < 3; ++block)
        p.process(ins, 1, outPtrs, 3, 64);

    int zeros = 0;
    for (const auto& o : outs) {
        for (Index i = 0; i < 64; ++i)
            zeros += o[i] == 0.0;
        // Index 64 lies one past the block, so the 9.0 survives only if process stops after
        // exactly 64 frames.
        EXPECT_EQ(o[64], 9.0) << "wrote past the block";
    }
    // 3 outputs times 64 frames gives 192. One sample left at 9.0 in any channel would lower the
    // count.
    EXPECT_EQ(zeros, 192);
    EXPECT_EQ(in, std::vector<double>(64, 0.5));

    // Nothing to write: zero frames, or no outputs.
    std::vector<double> untouched(8, 3.0);
    double* one[] = {untouched.data()};
    // The input array may be null here because the input count beside it is 0.
    p.process(nullptr, 0, one, 1, 0);
    p.process(nullptr, 0, one, 0, 8);
    EXPECT_EQ(untouched, std::vector<double>(8, 3.0));
}

TEST(NullPatcher, AnswersEveryQueryWithEmptyValues)
{
    NullPatcher p;
    EXPECT_EQ(p.getNumParameters(), 0u);
    // Index 3 is beyond the parameter count of 0, and the answer is still an empty string rather
    // than null, so a caller can read it without a check.
    EXPECT_STREQ(p.getParameterName(3), "");
    EXPECT_STREQ(p.getParameterId(3), "");
    EXPECT_EQ(p.getParameterValue(0), 0.0);
    EXPECT_EQ(p.convertToNormalizedParameterValue(0, 0.7), 0.0);
    EXPECT_EQ(p.convertFromNormalizedParameterValue(0, 0.7), 0.0);
    // Constraining hands its argument back, 123 for 123, while the two conversions above turn 0.7
    // into 0.
    EXPECT_EQ(p.constrainParameterValue(0, 123.0), 123.0);
    EXPECT_STREQ(p.resolveTag(12345), "");
    EXPECT_EQ(p.getNumDataRefs(), 0);
    EXPECT_EQ(p.getDataRef(0), nullptr);
    EXPECT_EQ(p.getNumMessages(), 0u);
    EXPECT_FALSE(p.hasFixedVectorSize());
    EXPECT_EQ(p.getPatcherTime(), 0.0);
    EXPECT_EQ(p.getProbingChannels(0), 0u);

    // Both calls get a state they could fill. It must stay empty, so neither may add an entry.
    PatcherState state;
    p.extractState(state);
    p.getPreset(state);
    EXPECT_TRUE(state.isEmpty());
}

TEST(NullPatcher, LeavesEveryParameterInfoFieldAsTheCallerFilledIt)
{
    NullPatcher p;
    static const ConstCharPointer texts[] = {"a", "b"};
    ParameterInfo info;
    info.enumValues = texts;
    info.steps = 2;
    // The two fields set above must survive the call, and the others must keep the values that
    // ParameterInfo starts with, such as max 1 and signalIndex -1.
    p.getParameterInfo(0, &info);
    EXPECT_EQ(info.enumValues, texts);
    EXPECT_EQ(info.steps, 2);
    EXPECT_EQ(info.ioType, IOTypeUndefined);
    EXPECT_EQ(info.max, 1.0);
    EXPECT_EQ(info.exponent, 1.0);
    EXPECT_EQ(info.signalIndex, -1);
}

TEST(PatcherInterface, MessageInfoWithoutMessagesIsTheEmptyEntryForAnyIndex)
{
    NullPatcher nullPatcher;
    RecordingPatcher recording;
    // The casts give both list elements one type. Without them the braced list would mix two
    // pointer types and the loop could not deduce its element type.
    for (PatcherInterface* p : {static_cast<PatcherInterface*>(&nullPatcher), static_cast<PatcherInterface*>(&recording)})
        for (MessageIndex i : {MessageIndex(0), MessageIndex(1), MessageIndex(1000), ~MessageIndex(0)}) {
            const MessageInfo& info = p->getMessageInfo(i);
            EXPECT_STREQ(info.tag, "");
            EXPECT_EQ(info.type, 2);
            // The address is compared as well as the contents: each index must yield a reference
            // to the one shared entry, not to a copy.
            EXPECT_EQ(&info, &NullMessageInfo);
        }
}

// A patcher with one parameter whose normalised form is value / 10.
class ScaledParameterPatcher : public RecordingPatcher {
public:
    ScaledParameterPatcher()
    {
        parameterIds = {"p"};
        parameterValues = {4.0};
    }
    // The two conversions are inverses: 4.0 becomes 0.4 here, and 0.25 becomes 2.5 in the one
    // below. Neither clamps.
    ParameterValue convertToNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v / 10; }
    ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override { return v * 10; }
};

TEST(PatcherInterface, NormalisedDefaultsGoThroughTheConversions)
{
    ScaledParameterPatcher p;
    EXPECT_DOUBLE_EQ(p.getParameterNormalized(0), 0.4);
    p.setParameterValueNormalized(0, 0.25, 17.0);
    ASSERT_EQ(p.log.size(), 1u);
    // The normalised 0.25 reaches the plain setter as 0.25 * 10 = 2.5, with time 17 passed on
    // unchanged.
    EXPECT_EQ(p.log[0], "param 0 2.5 @17");
    EXPECT_DOUBLE_EQ(p.getParameterValue(0), 2.5);
}

TEST(PatcherInterface, InitialiseWithStateCallsPlainInitialiseOnceAndReadsNothing)
{
    RecordingPatcher p;
    PatcherState previous;
    previous.add("keep", 1.0);
    // The qualified name switches off virtual dispatch for this call, so the interface's own
    // default runs. Its inner call to the plain initialize() is what the log records.
    p.PatcherInterface::initialize(static_cast<PatcherStateInterface&>(previous));
    EXPECT_EQ(p.log, std::vector<std::string>{"initialize"});
    EXPECT_EQ(previous.size(), 1u); // no name was looked up (a lookup would enter it)
}

TEST(UniquePtr, DestroysThroughDestroyOnceAndIsEmptyWhileItRuns)
{
    // The results go through pointers to locals of the test, because the probe itself no longer
    // exists when they are checked.
    struct Probe : NullPatcher {
        int* calls;
        UniquePtr<PatcherInterface>* owner;
        bool* sawEmpty;
        void destroy() override
        {
            // The owner is inspected from inside destroy(), so it can only look empty if it let go
            // of its pointer before making the call.
            ++*calls;
            *sawEmpty = !*owner;
            NullPatcher::destroy();
        }
    };
    int calls = 0;
    bool sawEmpty = false;
    {
        UniquePtr<PatcherInterface> empty;
    }
    {
        UniquePtr<PatcherInterface> owner;
        auto* probe = new Probe();
        probe->calls = &calls;
        probe->owner = &owner;
        probe->sawEmpty = &sawEmpty;
        // Leaving this scope destroys the owner, which leads to the single destroy() call counted
        // below.
        owner.reset(probe);
    }
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(sawEmpty);
}

} // namespace
} // namespace PRT::test
