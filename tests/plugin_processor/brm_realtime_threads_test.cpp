// The audio thread against the others: the head orientation from the tracker's thread reaches
// the patch every block, and processBlock neither allocates nor locks while layouts and
// parameters change on another thread. Runs under the thread checker too.
#include "brm_support.h"
#include "LockCounter.h"

#include "../plugin/OscPackets.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace juce
{
// The framework's own step of its message loop (Linux).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace brmtest
{
namespace
{
// The tracker's angles reach "HT-to-PRT" with every block.
TEST(BrmHeadTracker, AnglesFromOscReachThePatchEveryBlock)
{
    Build b;
    b.probe = std::make_shared<ProbeRecord>();
    b.options.headTrackerPort = 0; // any free port
    b.options.connectHeadTracker = true;
    auto p = make(b);
    ASSERT_TRUE(p->getHeadTracker().isConnected());
    p->prepareToPlay(48000, 512);

    juce::DatagramSocket sender(false);
    for (const auto& packet : {osc::message("/yaw", {0.75f}), osc::message("/smartrot/pitch", {0.25f}),
                               osc::message("/multisense/orientation/roll", {0.5f})})
        ASSERT_GT(sender.write("127.0.0.1", p->getHeadTracker().getBoundPort(), packet.data(), int(packet.size())), 0);
    const auto until = juce::Time::getMillisecondCounter() + 5000;
    while (p->getHeadTracker().getRoll() != 0.0f || p->getHeadTracker().getYaw() != 90.0f
           || p->getHeadTracker().getPitch() != -90.0f) {
        ASSERT_LT(juce::Time::getMillisecondCounter(), until) << "the angles never arrived";
        // The test thread is the message thread: deliver what the tracker posted.
        while (juce::dispatchNextMessageOnSystemQueue(true)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int block = 1; block <= 3; ++block) {
        auto buffer = hostBuffer(2, 512);
        run(*p, buffer);
        EXPECT_EQ(b.probe->headLists.load(), block);
    }
    EXPECT_EQ(b.probe->head[0].load(), 90.0);
    EXPECT_EQ(b.probe->head[1].load(), -90.0);
    EXPECT_EQ(b.probe->head[2].load(), 0.0);
}

// After preparation the audio thread allocates nothing and takes no lock (none of its own, none
// of the framework's message queue), while layouts and parameters change from another thread and
// the patch keeps announcing events. The shipped patch runs.
TEST(BrmRealtime, ProcessBlockNeitherAllocatesNorLocksWhileLayoutsAndParametersChange)
{
    // The thread checker intercepts the lock functions itself: there it checks the races and the
    // allocations, the other configurations also the locks.
    const bool countLocks = prt_test::LockCounter::available();
    if (!countLocks)
        std::cout << "[   NOTE   ] locks are not counted under the thread checker\n";
    for (int hostBlock : {512, 480}) {
        SCOPED_TRACE(hostBlock);
        Build b;
        b.inputs = 12;
        auto p = make(b);
        p->prepareToPlay(48000, hostBlock);
        const std::unique_ptr<juce::AudioProcessorEditor> editor(p->createEditor());

        {
            const AllocationCounter sanity;
            int* volatile probe = new int(3); // volatile: the pair must not be optimised away
            delete probe;
            ASSERT_EQ(sanity.count(), 1) << "the counter sees allocations";
            const prt_test::LockCounter locks;
            std::mutex mutex;
            mutex.lock();
            mutex.unlock();
            if (countLocks) {
                ASSERT_EQ(locks.count(), 1) << "the counter sees locks";
            }
        }
        std::atomic<bool> stop{false};
        std::atomic<long> allocations{0};
        std::atomic<long> locks{0};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            auto buffer = hostBuffer(12, hostBlock);
            juce::MidiBuffer midi;
            const AllocationCounter counter;
            const prt_test::LockCounter lockCounter;
            while (!stop.load() || blocks.load() < 300) {
                for (int ch = 0; ch < 12; ++ch)
                    for (int t = 0; t < hostBlock; ++t)
                        buffer.setSample(ch, t, 0.1f * std::sin(0.01f * float(t + ch)));
                p->processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
            allocations.store(counter.count());
            locks.store(lockCounter.count());
        });

        const std::string states[] = {identityState(12), identityState(7), identityState(12),
                                      R"({"routing":[3,2,1],"states":[1,0,1],"gains":[1,2,3],"highCutFrequency":[100,-1,200],"coordinates":[10,0,20,0,30,0]})"};
        juce::AudioProcessorParameter* volume = nullptr;
        juce::AudioProcessorParameter* contour = nullptr;
        for (auto* parameter : p->getParameters()) {
            if (parameter->getName(64) == "Volume")
                volume = parameter;
            if (parameter->getName(64) == "Contour")
                contour = parameter;
        }
        ASSERT_NE(volume, nullptr);
        ASSERT_NE(contour, nullptr);
        auto* first = p->getParameters()[0];
        for (int i = 0; blocks.load() < 300; ++i) {
            p->applyLayoutState(state(states[i % 4].c_str()));
            first->setValueNotifyingHost(float(i % 10) / 10.0f);
            volume->setValueNotifyingHost(float(i % 7) / 7.0f);
            // "Contour" through 0 to 3: the room model and the "EXT" chain switch on and off.
            if (i % 25 == 0)
                contour->setValueNotifyingHost(float((i / 25) % 4) / 3.0f);
            p->collectRetiredLayouts();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stop.store(true);
        audio.join();
        EXPECT_EQ(allocations.load(), 0) << "heap allocations on the audio thread";
        if (countLocks) {
            EXPECT_EQ(locks.load(), 0) << "locks taken on the audio thread";
        }
        EXPECT_TRUE(p->hasPendingEvents()) << "the patch announced events meanwhile, so the check covers that path";
    }
}
} // namespace
} // namespace brmtest
