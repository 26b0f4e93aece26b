// Replacing the patcher while the audio thread runs: the handshake waits for the block in
// progress, and gives up (changing nothing) when the audio thread never leaves it.

#include "clients_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace PRT::test {
namespace {

// Its destruction is visible after its memory is gone.
class WatchedPatcher : public ParamPatcher {
public:
    explicit WatchedPatcher(std::atomic<int>& destroyed) : _destroyed(destroyed) {}
    void destroy() override
    {
        _destroyed.fetch_add(1);
        ParamPatcher::destroy();
    }
    void extractState(PatcherStateInterface&) override { extracted = true; }
    std::atomic<bool> extracted{false};

private:
    std::atomic<int>& _destroyed;
};

// A block that does not end until it is told to.
class StuckPatcher : public WatchedPatcher {
public:
    using WatchedPatcher::WatchedPatcher;
    std::atomic<bool> stuck{false};
    std::atomic<bool> entered{false};
    std::atomic<int> blocks{0};
    std::atomic<int> clocks{0};

    void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override
    {
        entered = true;
        while (stuck.load())
            std::this_thread::yield();
        blocks.fetch_add(1);
    }
    void processClockEvent(MillisecondTime, ClockIndex, bool, ParameterValue) override { clocks.fetch_add(1); }
};

TEST(ReplacementThreads, AnAudioThreadThatNeverAnswersMakesSetPatcherGiveUpAfterTenSeconds)
{
    std::atomic<int> destroyed{0}; // outlives the engine, whose patcher counts into it
    ClientEngine engine;
    auto* old = new StuckPatcher(destroyed);
    engine.setPatcher(UniquePtr<PatcherInterface>(old));
    engine.prepareToProcess(1000, 1, false);
    engine.scheduleClockEvent(old, 1, 0); // must survive the failed attempt

    // A clock that moves 2.5 s per reading: 10 s are reached on the fourth reading after the
    // start, and exceeded on the fifth.
    int readings = 0;
    engine.setMicrosecondClock([&readings] { return std::int64_t(readings++) * 2500000; });

    old->stuck = true;
    std::thread audio([&] {
        std::vector<double> out(1);
        double* outs[] = {out.data()};
        engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr);
    });
    while (!old->entered.load())
        std::this_thread::yield();

    auto* next = new WatchedPatcher(destroyed);
    EXPECT_FALSE(engine.setPatcher(UniquePtr<PatcherInterface>(next)));
    EXPECT_EQ(readings, 6);
    EXPECT_EQ(destroyed.load(), 1); // the given patcher, by its owner
    EXPECT_EQ(engine.getPatcher(), old);
    EXPECT_FALSE(old->extracted.load());

    old->stuck = false;
    audio.join();
    EXPECT_EQ(old->clocks.load(), 1); // the block that was stuck delivered it
    // The next block runs the old patcher normally.
    std::vector<double> out(1);
    double* outs[] = {out.data()};
    engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr);
    EXPECT_EQ(old->blocks.load(), 2);
    EXPECT_EQ(engine.getCurrentTime(), 2.0);
}

TEST(ReplacementThreads, ReplacementsWhileAudioRunsNeverOverlapABlock)
{
    std::atomic<int> destroyed{0}; // outlives the engine, whose patcher counts into it
    ClientEngine engine;
    engine.setPatcher(UniquePtr<PatcherInterface>(new StuckPatcher(destroyed)));
    engine.prepareToProcess(1000, 1, false);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<double> out(1);
        double* outs[] = {out.data()};
        while (!stop.load()) {
            engine.process(nullptr, 0, outs, 1, 1, nullptr, nullptr);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Blocks that arrive while a replacement holds processing are silent without reaching a
        // patcher: wait until the new one has really processed one. It lives until the next
        // replacement, which only this thread makes.
        auto* next = new StuckPatcher(destroyed);
        ASSERT_TRUE(engine.setPatcher(UniquePtr<PatcherInterface>(next)));
        while (next->blocks.load() == 0)
            std::this_thread::yield();
    }
    stop = true;
    audio.join();
    EXPECT_EQ(destroyed.load(), 50);
    EXPECT_GT(blocks.load(), 50);
}

} // namespace
} // namespace PRT::test
