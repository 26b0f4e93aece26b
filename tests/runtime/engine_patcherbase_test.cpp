// The bookkeeping that every generated patcher class inherits.

#include "engine_test_support.h"

#include <gtest/gtest.h>

namespace PRT::test {
namespace {

// A class with two work signals of its own, counting the recomputations preparation asks for.
class Worker : public PatcherBase {
public:
    // Both start null so that a worker can be destroyed without ever having been prepared, as the
    // first test does. The destructor then passes null to freeSignal.
    SampleValue* work0 = nullptr;
    SampleValue* work1 = nullptr;
    int recomputed = 0;

    ~Worker() override
    {
        // prepareBase allocates and grows these signals, but releasing them is left to the class
        // that declares them.
        freeSignal(work0);
        freeSignal(work1);
    }
    void prepareToProcess(double rate, Index maxFrames, bool force) override
    {
        // prepareBase sizes the signals handed to it and answers whether values derived from the
        // settings must be computed again. A signal left out of this argument list would stay
        // null.
        if (prepareBase(rate, maxFrames, force, work0, work1))
            ++recomputed;
    }
    void process(const SampleValue* const* ins, Index numIns, SampleValue* const* outs, Index numOuts,
                 Index frames) override
    {
        // beginProcess and endProcess bracket the work of a block. Between them they keep
        // blockSize and the running samplesProcessed count.
        beginProcess(frames);
        // A missing channel is replaced by a buffer of zeros, so the loop needs no null check and
        // yields 0 + 1 = 1 per sample.
        const SampleValue* in = inputOrZero(ins, numIns, 0);
        // Without an output the loop still writes all its frames, into scratch, so frames must not
        // exceed the prepared block size.
        SampleValue* out = outputOrScratch(outs, numOuts, 0);
        for (Index i = 0; i < frames; ++i)
            out[i] = in[i] + 1;
        endProcess();
    }
};

TEST(PatcherBase, StartsWithTheDefaultsOfAnUnpreparedChild)
{
    Worker w;
    // The rate has a usable default, and its inverse matches it, while both block sizes stay 0
    // until preparation.
    EXPECT_EQ(w.sampleRate, 44100.0);
    EXPECT_EQ(w.invSampleRate, 1.0 / 44100);
    EXPECT_EQ(w.maxBlockSize, 0u);
    EXPECT_EQ(w.blockSize, 0u);
    EXPECT_EQ(w.muted, 0);
    EXPECT_FALSE(w.isInitialized);
    EXPECT_EQ(w.getPatcher(), nullptr);
    EXPECT_EQ(w.getEngine(), nullptr);

    EXPECT_EQ(w.getNumParameters(), 0u);
    // The base class answers each of these indices with a placeholder text, unlike the null
    // patcher, whose names and ids are empty.
    EXPECT_STREQ(w.getParameterName(0), "bogus");
    EXPECT_STREQ(w.getParameterId(7), "bogus");
    EXPECT_EQ(w.getParameterValue(0), 0.0);
    EXPECT_EQ(w.convertToNormalizedParameterValue(0, 3.0), 3.0);
    // The two conversions are not symmetric. Towards the normalised form 3 passes through, but on
    // the way back the input is clamped to 0..1, so 3 gives 1 and -3 gives 0.
    EXPECT_EQ(w.convertFromNormalizedParameterValue(0, 3.0), 1.0);
    EXPECT_EQ(w.convertFromNormalizedParameterValue(0, -3.0), 0.0);
    EXPECT_EQ(w.constrainParameterValue(0, -3.0), -3.0);
    EXPECT_EQ(w.resolveTag(1), nullptr);
    EXPECT_EQ(&w.getMessageInfo(0), &NullMessageInfo);

    // Without an engine a time update still works and lands on the first sample.
    w.processNumMessage(1, 2, 12.5, 0);
    EXPECT_EQ(w.patcherTime, 12.5);
    EXPECT_EQ(w.sampleOffset, 0u);
}

TEST(PatcherBase, PreparationGrowsSignalsNeverShrinksThemAndSaysWhenToRecompute)
{
    Worker w;
    w.prepareToProcess(44100, 64, false);
    EXPECT_EQ(w.recomputed, 1); // first preparation
    EXPECT_TRUE(w.didAllocateSignals);
    for (Index i = 0; i < 64; ++i) {
        EXPECT_EQ(w.zeroBuffer[i], 0.0);
        EXPECT_EQ(w.work0[i], 0.0);
    }
    // A marker in the middle of the buffer: it is lost if a later preparation clears the signal or
    // grows it without copying.
    w.work0[10] = 5.0;
    SampleValue* const before = w.work0;

    w.prepareToProcess(48000, 32, false); // new rate, smaller block: stored, buffers kept
    EXPECT_EQ(w.recomputed, 2);
    EXPECT_EQ(w.sampleRate, 48000.0);
    EXPECT_EQ(w.invSampleRate, 1.0 / 48000);
    // maxBlockSize follows the latest request even downwards, while the allocation keeps its 64
    // samples. The two sizes must be tracked separately.
    EXPECT_EQ(w.maxBlockSize, 32u);
    EXPECT_EQ(w.work0, before);

    w.prepareToProcess(48000, 32, false); // nothing changed
    EXPECT_EQ(w.recomputed, 2);
    w.prepareToProcess(48000, 32, true);  // forced
    EXPECT_EQ(w.recomputed, 3);

    // 48 exceeds the stored maxBlockSize of 32 but fits the 64 samples allocated, so only the
    // allocated size can tell whether growth is needed.
    w.prepareToProcess(48000, 48, false); // larger than last time, within the allocation
    EXPECT_EQ(w.work0[10], 5.0);
    w.prepareToProcess(48000, 4096, false); // larger than ever: grown, contents kept, tail zeroed
    EXPECT_EQ(w.maxBlockSize, 4096u);
    EXPECT_EQ(w.work0[10], 5.0);
    // The loop starts at 64, the end of the old allocation, since the samples from there on are
    // new memory that has to be cleared in all three buffers.
    for (Index i = 64; i < 4096; ++i) {
        ASSERT_EQ(w.work0[i], 0.0) << i;
        ASSERT_EQ(w.work1[i], 0.0) << i;
        ASSERT_EQ(w.zeroBuffer[i], 0.0) << i;
    }
}

TEST(PatcherBase, AbsentSignalsReadZerosAndWriteToScratch)
{
    Worker w;
    w.prepareToProcess(1000, 8, false);
    // The filler -1 differs from the expected 1.0, so a sample that was never written would show.
    std::vector<double> out(8, -1);
    double* outs[] = {out.data()};
    w.process(nullptr, 0, outs, 1, 8);
    EXPECT_EQ(out, std::vector<double>(8, 1.0));
    w.process(nullptr, 0, nullptr, 0, 8); // no output at all: goes to scratch
    // Two blocks of 8 make 16: the block without any output counts like the first.
    EXPECT_EQ(w.samplesProcessed, 16u);
    EXPECT_EQ(w.blockSize, 8u);
}

TEST(PatcherBase, EventTimesBecomeSampleOffsetsInTheCurrentBlock)
{
    EngineRig rig(48000, 480);
    auto* w = new Worker();
    // The engine owns the worker from here on, and w only observes it.
    rig.engine.setPatcher(UniquePtr<PatcherInterface>(w));
    // The worker is new to the engine and needs its signals allocated before the first block
    // reaches it.
    rig.engine.prepareToProcess(48000, 480, false);
    std::vector<std::string> seen;
    rig.block(480); // before this block the offset is 0: no block length yet
    rig.block(480); // now 20 ms, block length 480
    const double times[] = {20.0, 25.0, 25.0 + 0.5 / 48, 29.999, 35.0, 3.0};
    // At 48 samples per ms and a block start of 20 ms, 25 ms gives 5 * 48 = 240, and half a sample
    // more becomes 241. 29.999 would come to 480 when rounded and 35 to 720, so both stop at 479,
    // the last sample. 3 ms lies before the block and gives 0.
    const SampleIndex offsets[] = {0, 240, 241, 479, 479, 0};
    for (int i = 0; i < 6; ++i) {
        w->processClockEvent(times[i], 0, false, 0);
        // patcherTime takes the event's time as given, even for 35 and 3. Only the offset is held
        // inside the block.
        EXPECT_EQ(w->patcherTime, times[i]);
        EXPECT_EQ(w->sampleOffset, offsets[i]) << "time " << times[i];
    }
    rig.block(480);
    EXPECT_EQ(w->patcherTime, 20.0); // process takes the engine's current time
    EXPECT_EQ(w->sampleOffset, 0u);
}

// A parent with parameters of its own that records what its children report.
class Parent : public PatcherBase {
public:
    std::vector<std::pair<ParameterIndex, bool>> sent;
    Worker a, b;
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override {}
    void initialize() override
    {
        // The second argument is the parent's index for the child's first parameter, so b's
        // parameters begin at 3.
        initializeChild(a, 0);
        initializeChild(b, 3);
        // The base version still has to run after the children, as the test expects isInitialized
        // on the parent too.
        PatcherBase::initialize();
    }
    void sendParameter(ParameterIndex index, bool ignoreValue) override
    {
        sent.emplace_back(index, ignoreValue);
        // Recording alone would end the report here. The base version passes it on, in this test
        // to the engine.
        PatcherBase::sendParameter(index, ignoreValue);
    }
    // Ten times the index, so a reported value reveals which index was asked for.
    ParameterValue getParameterValue(ParameterIndex index) override { return double(index) * 10; }
};

TEST(PatcherBase, ChildrenAreLinkedAndReportParametersUpThroughTheirParent)
{
    EngineRig rig(1000, 10);
    RecordingClient client;
    rig.engine.activateInterface(&client);
    auto* parent = new Parent();
    rig.engine.setPatcher(UniquePtr<PatcherInterface>(parent));
    EXPECT_EQ(parent->b.getEngine(), &rig.engine);
    EXPECT_EQ(parent->b.getPatcher(), parent);
    EXPECT_EQ(parent->b.parameterOffset, 3u);
    EXPECT_EQ(parent->b.muted, 1);
    EXPECT_TRUE(parent->b.isInitialized);
    EXPECT_TRUE(parent->isInitialized);
    rig.block(10); // past the start-up bracket

    // The child's index 2 plus its offset 3 arrives at the parent as 5, with the flag unchanged.
    // The value reported for 5 is then 50.
    parent->b.sendParameter(2, true);
    EXPECT_EQ(parent->sent, (std::vector<std::pair<ParameterIndex, bool>>{{5, true}}));
    // The installed patcher reports to the engine with its current value.
    EXPECT_EQ(client.calls.back(), "dirty 5 50");
}

TEST(PatcherBase, ParameterEventsMapOntoTheSetters)
{
    // The factor 4 sets the two paths apart: a normalised 0.5 must arrive as 2, a plain 0.5 as
    // 0.5.
    struct OneParam : RecordingPatcher {
        OneParam()
        {
            parameterIds = {"p"};
            parameterValues = {0.25};
        }
        ParameterValue convertFromNormalizedParameterValue(ParameterIndex, ParameterValue v) const override
        {
            return v * 4;
        }
    } p;
    // The qualified calls run the base class versions directly, whatever a derived class
    // overrides.
    p.PatcherBase::processParameterEvent(0, 0.5, 1);
    p.PatcherBase::processNormalizedParameterEvent(0, 0.5, 2);
    p.PatcherBase::processParameterBangEvent(0, 3);
    // The bang sets the current value again. The event before it left 2, so 2 is repeated at time
    // 3, not the initial 0.25.
    EXPECT_EQ(p.log, (std::vector<std::string>{"param 0 0.5 @1", "param 0 2 @2", "param 0 2 @3"}));
}

} // namespace
} // namespace PRT::test
