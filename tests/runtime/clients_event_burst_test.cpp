// A burst of changes queued while the audio thread is held up (host automation, a page dragging
// a control during a stall): the blocks that follow take them without allocating, and every
// change arrives in the order it was made.

#include "AllocationCounter.h"
#include "PRT_CoreObject.h"
#include "clients_test_support.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace PRT::test {
namespace {

// Records what it is given into room reserved beforehand (the recording patcher's log strings
// would allocate themselves).
class QuietPatcher : public ParamPatcher {
public:
    explicit QuietPatcher(std::size_t room) { seen.reserve(room); }
    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override {}
    void processParameterEvent(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (seen.size() < seen.capacity())
            seen.emplace_back(i, v);
    }
    std::vector<std::pair<ParameterIndex, double>> seen;
};

TEST(EventBurst, TwoThousandQueuedChangesArriveInOrderWithoutAllocating)
{
    constexpr int kBurst = 2000;
    RecordingHandler handler;
    CoreObject core(&handler);
    auto* patcher = new QuietPatcher(kBurst + 1);
    core.getEngine().setPatcher(UniquePtr<PatcherInterface>(patcher));
    core.prepareToProcess(48000, 64, false);
    float a[64], b[64];
    float* outs[] = {a, b};
    core.process(nullptr, 0, outs, 2, 64);

    // Each parameter steps through 0..10, so no change repeats the value before it.
    std::vector<std::pair<ParameterIndex, double>> sent;
    for (int i = 0; i < kBurst; ++i) {
        sent.emplace_back(ParameterIndex(i % 3), double((i / 3) % 11));
        core.setParameterValue(sent.back().first, sent.back().second, 0);
    }

    long allocations = 0;
    {
        const prt_test::AllocationCounter counter;
        for (int block = 0; block < 40 && patcher->seen.size() < sent.size(); ++block)
            core.process(nullptr, 0, outs, 2, 64);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0) << "heap allocations on the audio thread";
    EXPECT_EQ(patcher->seen, sent);
}
} // namespace
} // namespace PRT::test
