// The core object: float audio through the engine's double processing, parameter values from
// the cache, and events and list messages queued for the patch.

#include "PRT_CoreObject.h"
#include "clients_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace PRT::test {
namespace {

// Writes input c × 2 + 0.1 to output c, so both conversions show in the result.
class Doubler : public ParamPatcher {
public:
    // Sets the channel counts to 3 and 2, the shape that the allocation counts in the tests below
    // take as prepared.
    Doubler()
    {
        inputs = 3;
        outputs = 2;
    }
    void process(const SampleValue* const* ins, Index numIns, SampleValue* const* outs, Index numOuts,
                 Index frames) override
    {
        // Logs the shape as inputs x outputs and then frames, for example "process 3x2 8". Tests
        // compare this text literally.
        record("process " + std::to_string(numIns) + "x" + std::to_string(numOuts) + " " + std::to_string(frames));
        // An output without a matching input computes from 0.0 and so gives 0.1. Inputs beyond the
        // number of outputs are not read.
        for (Index c = 0; c < numOuts; ++c)
            for (Index i = 0; i < frames; ++i)
                outs[c][i] = (c < numIns ? ins[c][i] : 0.0) * 2 + 0.1;
    }
};

// A core with a Doubler installed and prepared, ready to process. handler is declared before core,
// so it is destroyed after it. patcher is a plain pointer for looking at the log: the engine owns
// the object, and the pointer is good only while that patcher stays installed.
struct CoreRig {
    RecordingHandler handler;
    CoreObject core{&handler};
    Doubler* patcher = new Doubler();

    CoreRig(double rate = 1000, Index block = 8)
    {
        // The patcher goes in before preparation, so that the converters are sized for its
        // channels.
        core.getEngine().setPatcher(UniquePtr<PatcherInterface>(patcher));
        core.prepareToProcess(rate, block, false);
    }
};

// One block and the totals expected after it. The allocation counts run from the construction of
// the core and are not per step, so an unchanged number means the buffers were reused.
struct ConverterStep {
    Index inputs, outputs, frames;
    std::uint64_t inputAllocations, outputAllocations;
};

TEST(CoreObject, ConvertersReallocateOnAnyChangeAndReuseWhenEqual)
{
    // Preparation already set both up for the patcher's 3 inputs and 2 outputs at 8 frames.
    const ConverterStep steps[] = {
        {3, 2, 8, 1, 1}, // the prepared shape: nothing allocated in the block
        {2, 2, 8, 2, 1}, // one input channel fewer: only the input side
        {2, 2, 8, 2, 1}, // same shape: reused
        {2, 2, 4, 3, 2}, // shorter: both reallocated
        {3, 2, 4, 4, 2}, // one more input channel: only the input side
        {1, 2, 4, 5, 2}, // fewer input channels: reallocated as well
        {1, 2, 4, 5, 2},
    };
    // One rig serves all steps, because each expected count depends on the shape that the step
    // before it left behind.
    CoreRig rig;
    for (const ConverterStep& s : steps) {
        SCOPED_TRACE(testing::Message() << s.inputs << "x" << s.outputs << " " << s.frames);
        std::vector<std::vector<float>> in(s.inputs, std::vector<float>(s.frames));
        // Filled with -9, which no expected output equals, so a sample that was never written is
        // noticed.
        std::vector<std::vector<float>> out(s.outputs, std::vector<float>(s.frames, -9.f));
        std::vector<const float*> inPtrs;
        std::vector<float*> outPtrs;
        for (Index c = 0; c < s.inputs; ++c) {
            // Channels and samples all differ (0.30 to 0.37 on the first input, 0.60 to 0.67 on
            // the second at 8 frames), so swapped channels or shifted samples would show.
            for (Index i = 0; i < s.frames; ++i)
                in[c][i] = 0.3f * float(c + 1) + 0.01f * float(i);
            inPtrs.push_back(in[c].data());
        }
        for (auto& o : out)
            outPtrs.push_back(o.data());

        rig.core.process(inPtrs.data(), s.inputs, outPtrs.data(), s.outputs, s.frames);

        EXPECT_EQ(rig.core.getInputConverter().getAllocationCount(), s.inputAllocations);
        EXPECT_EQ(rig.core.getOutputConverter().getAllocationCount(), s.outputAllocations);
        for (Index c = 0; c < s.outputs; ++c)
            for (Index i = 0; i < s.frames; ++i) {
                // With 1 input and 2 outputs, output 1 has no input and must be float(0.1). The
                // arithmetic is done in double and narrowed once, as on the path under test, which
                // is why exact equality can be expected.
                const double widened = c < s.inputs ? double(in[c][i]) : 0.0;
                EXPECT_EQ(out[c][i], float(widened * 2 + 0.1)) << c << "," << i;
            }
    }
}

// A caller that scales and converts its inputs itself (into the buffers the core hands out) gets
// what scaling in float and then process() gives, bit for bit: the product rounds to float before
// it widens. Lengths around the eight-sample steps, non-finite and subnormal samples.
TEST(CoreObject, InputsConvertedByTheCallerMatchTheFloatPath)
{
    const float gains[] = {0.1f, 3.3f, -1.7f, 1.0f};
    bool roundingShowed = false;
    // The lengths cover less than one step of eight, exactly one, one sample over, and two steps
    // with a remainder of three.
    for (const Index frames : {Index(1), Index(7), Index(8), Index(9), Index(19)}) {
        SCOPED_TRACE(testing::Message() << frames << " frames");
        // Both rigs are prepared for exactly this block length, so neither has to reallocate in
        // the block. That is what the count of 1 below relies on.
        CoreRig floatRig(1000, frames), ownRig(1000, frames);
        std::vector<std::vector<float>> in(3, std::vector<float>(frames)), scaled = in;
        for (Index c = 0; c < 3; ++c)
            for (Index i = 0; i < frames; ++i) {
                in[c][i] = 0.377f * float(c + 1) - 0.0131f * float(i * i);
                // The special samples sit at indexes 3, 5 and 6, so they occur only in lengths of
                // 7 and more. Each is on a different channel.
                if (i == 3 && c == 1)
                    in[c][i] = std::numeric_limits<float>::quiet_NaN();
                if (i == 5 && c == 0)
                    in[c][i] = -std::numeric_limits<float>::infinity();
                if (i == 6 && c == 2)
                    in[c][i] = 1e-41f;
                // The product is stored as a float, so it is rounded here, before anything widens
                // it. The converted path has to reproduce that rounding.
                scaled[c][i] = in[c][i] * gains[c];
                roundingShowed |= double(scaled[c][i]) != double(in[c][i]) * double(gains[c]);
            }
        std::vector<std::vector<float>> outFloat(2, std::vector<float>(frames)), outOwn = outFloat;
        const float* scaledPtrs[] = {scaled[0].data(), scaled[1].data(), scaled[2].data()};
        float* floatOuts[] = {outFloat[0].data(), outFloat[1].data()};
        float* ownOuts[] = {outOwn[0].data(), outOwn[1].data()};
        floatRig.core.process(scaledPtrs, 3, floatOuts, 2, frames);

        // The buffers are fetched first, filled, and then processed with the same channel count
        // and length. They belong to the core.
        SampleValue* const* buffers = ownRig.core.inputBuffers(3, frames);
        convertScaledToDouble(in[0].data(), gains[0], buffers[0], frames);
        convertScaledToDouble(in[1].data(), gains[1], buffers[1], frames);
        // The third channel takes the other way in: it was already scaled in float and is only
        // widened, so one block mixes both conversions.
        convertToDouble(scaled[2].data(), buffers[2], frames);
        ownRig.core.processInputBuffers(3, ownOuts, 2, frames);

        // Equal logs mean the patch saw the same calls with the same shapes on both routes.
        EXPECT_EQ(ownRig.patcher->log, floatRig.patcher->log);
        // Compares bytes because a NaN is never equal to itself with ==, and one is present in the
        // second channel from length 7 on.
        for (Index c = 0; c < 2; ++c)
            EXPECT_EQ(std::memcmp(outOwn[c].data(), outFloat[c].data(), sizeof(float) * frames), 0) << "output " << c;
        EXPECT_EQ(ownRig.core.getInputConverter().getAllocationCount(), 1u) << "the prepared buffers";
    }
    EXPECT_TRUE(roundingShowed) << "some product rounds differently in double";
}

// A silenced input reads zeros in every block, whatever was written into it before: by the
// caller, by the float path, or nothing at all since its allocation.
TEST(CoreObject, ASilencedInputReadsZerosWhateverWroteItBefore)
{
    constexpr Index frames = 8;
    // How an input gets its samples in one step. FloatPath in first selects process() for the
    // whole block, and second is then not used to choose the route.
    enum Fill { Write, Silence, FloatPath };
    struct Step {
        Fill first, second; // inputs 0 and 1 (FloatPath: the whole block through process())
        float value;
    };
    // The order is the point of this table: silence follows the allocation, a written block,
    // another silent block and the float path, and each input is also silenced while the other is
    // written.
    const Step steps[] = {
        {Silence, Silence, 0}, // straight from the allocation
        {Write, Write, 0.5f},   {Silence, Silence, 0},   {Silence, Silence, 0},   {Write, Silence, 0.25f},
        {Silence, Write, 0.75f}, {FloatPath, FloatPath, 0.125f}, {Silence, Silence, 0}, {Write, Write, -1},
        {Silence, Write, 2},
    };
    // Kept across all steps, so every block starts with whatever the previous one left in the
    // input buffers.
    CoreRig rig(1000, frames);
    std::vector<float> in(frames), out0(frames), out1(frames);
    float* outs[] = {out0.data(), out1.data()};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.first << "," << step.second << " " << step.value);
        for (Index i = 0; i < frames; ++i)
            in[i] = step.value + 0.01f * float(i);
        if (step.first == FloatPath) {
            const float* ins[] = {in.data(), in.data(), in.data()};
            rig.core.process(ins, 3, outs, 2, frames);
        } else {
            SampleValue* const* buffers = rig.core.inputBuffers(3, frames);
            // The third input is written in every step that fills the buffers directly. The patch
            // has two outputs, so it does not reach the results.
            const Fill fills[] = {step.first, step.second, Write};
            // Each input is either written or silenced before processInputBuffers(), so none is
            // left undecided.
            for (Index c = 0; c < 3; ++c) {
                if (fills[c] == Write)
                    convertToDouble(in.data(), buffers[c], frames);
                else
                    rig.core.silenceInputBuffer(c);
            }
            rig.core.processInputBuffers(3, outs, 2, frames);
        }
        for (Index i = 0; i < frames; ++i) {
            // Samples starting at 0.25 are heard as 0.6 at index 0, while a silenced input gives 0
            // × 2 + 0.1 = 0.1. Left-over samples would therefore show as anything but 0.1.
            const double heard = double(in[i]) * 2 + 0.1;
            EXPECT_EQ(out0[i], float(step.first == Silence ? 0.1 : heard)) << i;
            EXPECT_EQ(out1[i], float(step.second == Silence ? 0.1 : heard)) << i;
        }
    }
    // A single allocation shows that the zeros did not come from fresh memory: the same buffers
    // were used through all the steps.
    EXPECT_EQ(rig.core.getInputConverter().getAllocationCount(), 1u) << "the prepared buffers";
}

TEST(CoreObject, EmptyBlockRunsTheEngineAndConvertsNothing)
{
    CoreRig rig;
    // One variable stands for the input and both outputs. With zero frames nothing may be written
    // to it, so it must still hold 5 at the end.
    float sentinel = 5.f;
    float* outs[] = {&sentinel, &sentinel};
    const float* ins[] = {&sentinel};
    rig.core.process(ins, 1, outs, 2, 0);
    // The patch is still called for an empty block, with the caller's channel counts and not the
    // prepared ones.
    EXPECT_EQ(rig.patcher->log.back(), "process 1x2 0");
    EXPECT_EQ(sentinel, 5.f);
}

TEST(CoreObject, OutputsAreWrittenWhenTheEngineThrows)
{
    CoreRig rig;
    float a[8], b[8];
    float* outs[] = {a, b};
    // With zero inputs the pointer array may be null. Output 0 then becomes 0.1 throughout.
    rig.core.process(nullptr, 0, outs, 2, 8); // the engine wrote 0.1 everywhere
    // Writes its complete output first and throws afterwards, so there are finished samples that
    // can still be converted.
    struct Boom : Doubler {
        void process(const SampleValue* const* ins, Index n, SampleValue* const* outs, Index m, Index f) override
        {
            Doubler::process(ins, n, outs, m, f);
            throw std::runtime_error("boom");
        }
    };
    // Replaces the rig's Doubler, so rig.patcher must not be used from here on.
    ASSERT_TRUE(rig.core.getEngine().setPatcher(UniquePtr<PatcherInterface>(new Boom())));
    // Clears out the 0.1 from the first block, so the value checked below must come from the block
    // that threw.
    std::fill_n(a, 8, -1.f);
    EXPECT_THROW(rig.core.process(nullptr, 0, outs, 2, 8), std::runtime_error);
    EXPECT_EQ(a[7], 0.1f);
}

TEST(CoreObject, ParameterValuesComeFromTheCacheBeforeAnyBlock)
{
    CoreRig rig;
    EXPECT_EQ(rig.core.getNumParameters(), 3u);
    EXPECT_STREQ(rig.core.getParameterName(1), "p1");
    EXPECT_EQ(rig.core.getParameterValue(0), 1.0);
    // 99 lies above the parameter's range and is cut to its maximum of 10. No block has run since,
    // so the value read back cannot have come from the audio side.
    rig.core.setParameterValue(0, 99, 0);
    EXPECT_EQ(rig.core.getParameterValue(0), 10.0); // constrained, before the audio thread ran
    // Normalized 0.25 reads back as 0.25, so for this parameter the normalized and the plain value
    // agree at that point.
    rig.core.setParameterValueNormalized(1, 0.25, 0);
    EXPECT_EQ(rig.core.getParameterValue(1), 0.25);
    EXPECT_EQ(rig.core.getNumInputChannels(), 3u);
    EXPECT_EQ(rig.core.getNumOutputChannels(), 2u);

    float a[8], b[8];
    float* outs[] = {a, b};
    rig.core.process(nullptr, 0, outs, 2, 8);
    // The first block hands both changes to the patch, and the third parameter, which was not
    // touched, keeps its 1.
    EXPECT_EQ(rig.patcher->parameterValues, (std::vector<double>{10, 0.25, 1}));
}

TEST(CoreObject, MessagesAndEventsReachThePatchAtTheStartOfTheNextBlock)
{
    // At 1000 Hz one frame lasts one millisecond, so three blocks of one frame bring the time to
    // 3. That is the "@3" in the expected text.
    CoreRig rig(1000, 1);
    float a[1], b[1];
    float* outs[] = {a, b};
    for (int i = 0; i < 3; ++i)
        rig.core.process(nullptr, 0, outs, 2, 1);
    // Drops what the first three blocks logged, leaving only the next block to look at.
    rig.patcher->log.clear();

    // 1e-300 is far below the range of float, so it survives only if list values stay double all
    // the way.
    rig.core.sendMessage(1536856065u, std::make_unique<list>(list{1.5, -2, 1e-300}));
    rig.core.scheduleEvent(TempoEvent{0, 90});
    rig.core.process(nullptr, 0, outs, 2, 1);
    // The tempo event was scheduled for time 0, which has already passed, and arrives at the start
    // of the block instead of being dropped. The message comes first, as it was sent first.
    EXPECT_EQ(rig.patcher->events(), (std::vector<std::string>{"list 1536856065 @3 [1.5 -2 1e-300]", "tempo 90 @3"}));
}

TEST(CoreObject, MessagesCarryObjectIdAndTimeZero)
{
    RecordingHandler handler;
    CoreObject core(&handler);
    // The cast is unchecked and relies on the core's interface being a ParameterInterfaceAsync. It
    // gives access to the queue itself, so the message can be inspected without a patch or a
    // block.
    auto& impl = static_cast<ParameterInterfaceAsync&>(core.getParameterInterface()).getImpl();
    core.sendMessage(7, std::make_unique<list>(list{4}));
    EventList<EventVariant> drained(16); // it fills only room the list has reserved
    impl.drainIncomingQueueToEventList(drained, -1);
    // Has to stop the test when nothing arrived, since the next line reads element 0. std::get
    // there throws if the event is not a MessageEvent.
    ASSERT_EQ(drained.size(), 1u);
    const auto& m = std::get<MessageEvent>(drained[0]);
    EXPECT_EQ(m.tag, 7u);
    EXPECT_EQ(m.objectId, 0u);
    EXPECT_EQ(m.time, 0.0);
    EXPECT_EQ(m.type, MessageEvent::List);
    EXPECT_EQ(m.target, nullptr);
    ASSERT_EQ(m.listValue->size(), 1u);
    EXPECT_EQ((*m.listValue)[0], 4.0);
}

TEST(CoreObject, TheInterfaceGoesBeforeTheEngineAndThePatchWithIt)
{
    bool patchAlive = true;
    // Reports its own destruction through a flag that lives outside it. The flag is set before the
    // base destroy() runs, so no member is touched after that call.
    struct Watched : ParamPatcher {
        bool* alive;
        explicit Watched(bool* a) : alive(a) {}
        void destroy() override
        {
            *alive = false;
            ParamPatcher::destroy();
        }
    };
    RecordingHandler handler;
    {
        // The inner scope ends the core while the handler and the flag are still alive, so the
        // flag can be read afterwards.
        CoreObject core(&handler);
        EXPECT_EQ(handler.getParameterInterface(), &core.getParameterInterface());
        core.getEngine().setPatcher(UniquePtr<PatcherInterface>(new Watched(&patchAlive)));
        core.prepareToProcess(1000, 4, false);
        float a[4];
        float* outs[] = {a};
        core.process(nullptr, 0, outs, 1, 4);
        // The change and the message are left in the queue on purpose, so the core is torn down
        // with work still pending.
        core.setParameterValue(0, 3, 0); // still queued when the core goes
        core.sendMessage(1, std::make_unique<list>(list{1}));
    }
    EXPECT_FALSE(patchAlive);
}

} // namespace
} // namespace PRT::test
