// The synchronous preset operations against blocks on another thread: they never overlap, and
// the audio thread never waits for them.

#include "engine_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace PRT::test {
namespace {

// Counts how many of its own operations run at once.
class OverlapProbe : public RecordingPatcher {
public:
    // The number of operations running at this moment. It is 0 whenever none is active.
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> presetsApplied{0};
    int value = 0; // plain: written by presets, read by process; a race if they overlapped

    void enter()
    {
        // fetch_add returns the count from before the addition, so anything but 0 means that
        // another operation has not left yet.
        if (inside.fetch_add(1) != 0)
            overlaps.fetch_add(1);
    }
    // Each enter() needs its leave(). A missing one would make every later operation count as an
    // overlap.
    void leave() { inside.fetch_sub(1); }

    void process(const SampleValue* const*, Index, SampleValue* const* outs, Index numOuts, Index frames) override
    {
        enter();
        // The outputs carry the current value, which lets a test tell from the samples which
        // preset was in force.
        for (Index c = 0; c < numOuts; ++c)
            std::fill_n(outs[c], frames, double(value));
        leave();
    }
    void setPreset(MillisecondTime, PatcherStateInterface& preset) override
    {
        enter();
        value = int(preset.getDouble("v"));
        presetsApplied.fetch_add(1);
        leave();
    }
    void getPreset(PatcherStateInterface& preset) override
    {
        enter();
        preset.add("v", double(value));
        leave();
    }
};

TEST(EnginePresetThreads, PresetOperationsNeverOverlapABlock)
{
    TestEngine engine;
    auto* probe = new OverlapProbe();
    engine.setPatcher(UniquePtr<PatcherInterface>(probe));
    // Preparation is finished before the audio thread starts, so it cannot meet a block.
    engine.prepareToProcess(48000, 64, false);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<double> out(64 * 2);
        // One vector holds both channels, the second starting at sample 64.
        double* outs[] = {out.data(), out.data() + 64};
        while (!stop.load()) {
            engine.process(nullptr, 0, outs, 2, 64, nullptr, nullptr);
            blocks.fetch_add(1);
        }
    });

    // Each round writes a new number and reads it straight back. Both calls are synchronous, so i
    // must be visible at once and not a block later.
    for (int i = 0; i < 300; ++i) {
        auto preset = std::make_unique<PatcherState>();
        preset->add("v", double(i));
        engine.setPresetSync(std::move(preset));
        PresetPtr now = engine.getPresetSync();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->getDouble("v"), double(i));
    }
    // The rounds may end before the thread has done much. Waiting for ten blocks makes sure that
    // processing took place at all, without which 0 overlaps would say little.
    while (blocks.load() < 10)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_EQ(probe->overlaps.load(), 0);
    // No preset was dropped or merged with the next, although blocks were running all the while.
    EXPECT_EQ(probe->presetsApplied.load(), 300);
}

// Runs `during` from inside setPreset, while the preset operation holds the engine.
class PresetHook : public OverlapProbe {
public:
    // Must be set before a preset arrives, as calling an empty std::function throws.
    std::function<void()> during;
    void setPreset(MillisecondTime t, PatcherStateInterface& p) override
    {
        // The hook runs before the base version, so value still holds the old number while the
        // block arrives.
        during();
        OverlapProbe::setPreset(t, p);
    }
};

TEST(EnginePresetThreads, ABlockArrivingDuringAPresetIsSilentAndDoesNotWait)
{
    TestEngine engine;
    auto* patcher = new PresetHook();
    engine.setPatcher(UniquePtr<PatcherInterface>(patcher));
    engine.prepareToProcess(1000, 8, false);
    // A block that did run the patcher would write 3, which differs from both silence and the
    // filler -1.
    patcher->value = 3;

    std::vector<double> out(8, -1);
    double* outs[] = {out.data()};
    // Plain variables are enough here: join() makes the thread's writes visible before they are
    // read.
    bool returned = false;
    double timeDuringPreset = -1;
    patcher->during = [&] {
        std::thread audio([&] {
            engine.process(nullptr, 0, outs, 1, 8, nullptr, nullptr);
            returned = true;
            timeDuringPreset = engine.getCurrentTime();
        });
        audio.join(); // would never finish if the block waited for this preset
    };
    auto preset = std::make_unique<PatcherState>();
    preset->add("v", 4.0);
    // This call starts the audio thread from within setPreset, so the meeting of block and preset
    // is certain and needs no sleeps.
    engine.setPresetSync(std::move(preset));

    EXPECT_TRUE(returned);
    EXPECT_EQ(out, std::vector<double>(8, 0.0)); // silence, not the patch's output
    EXPECT_EQ(timeDuringPreset, 0.0);            // the clock did not move
    engine.process(nullptr, 0, outs, 1, 8, nullptr, nullptr);
    // The next block runs normally with the new value. The clock goes from 0 to 8, since 8 frames
    // at 1000 Hz last 8 ms and the silent block did not count.
    EXPECT_EQ(out, std::vector<double>(8, 4.0));
    EXPECT_EQ(engine.getCurrentTime(), 8.0);
}

TEST(EnginePresetThreads, ReplacementHandshakeWaitsForTheBlockAndTimesOut)
{
    TestEngine engine;
    class Stuck : public RecordingPatcher {
    public:
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        void process(const SampleValue* const*, Index, SampleValue* const*, Index, Index) override
        {
            // entered tells the test that the block has begun, and the loop then keeps it open
            // until release is set.
            entered = true;
            while (!release.load())
                std::this_thread::yield();
        }
    };
    auto* stuck = new Stuck();
    engine.setPatcher(UniquePtr<PatcherInterface>(stuck));
    engine.prepareToProcess(1000, 8, false);
    std::thread audio([&] {
        std::vector<double> out(8);
        double* outs[] = {out.data()};
        engine.process(nullptr, 0, outs, 1, 8, nullptr, nullptr);
    });
    // Asking for the hold before the block has started could succeed at once, and the timeout
    // would not be tested.
    while (!stuck->entered.load())
        std::this_thread::yield();

    EXPECT_FALSE(engine.holdProcessing(20000)); // 20 ms: the block is still running
    stuck->release = true;
    // The argument is in microseconds, so this allows up to 10 s for the block to end.
    EXPECT_TRUE(engine.holdProcessing(10000000));
    audio.join();
    // One release for the one successful hold. The attempt that timed out needs none.
    engine.releaseProcessing();
}

} // namespace
} // namespace PRT::test
