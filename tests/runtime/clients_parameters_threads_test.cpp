// Host threads, an editor thread and the message thread use their client interfaces while the
// audio thread processes: nothing is lost or reordered per producer, the caches settle on the
// final values, and an editor that closes never hears from the audio thread again.

#include "PRT_CoreObject.h"
#include "clients_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace PRT::test {
namespace {

// Keeps no log: it runs for thousands of blocks. Number messages are filed by tag. Its values
// are atomic because a client created while audio runs reads them from its own thread.
class LeanPatcher : public ParamPatcher {
public:
    std::vector<std::vector<double>> messagesByTag{4};
    bool changeEveryBlock = false;
    std::atomic<double> values[3] = {1.0, 1.0, 1.0};

    ParameterValue getParameterValue(ParameterIndex i) override { return i < 3 ? values[i].load() : 0.0; }
    void setParameterValue(ParameterIndex i, ParameterValue v, MillisecondTime) override
    {
        if (i < 3)
            values[i] = v;
    }
    void process(const SampleValue* const*, Index, SampleValue* const* outs, Index numOuts, Index frames) override
    {
        for (Index c = 0; c < numOuts; ++c)
            std::fill_n(outs[c], frames, 0.0);
        if (changeEveryBlock) {
            values[0] = getEngine()->getCurrentTime();
            sendParameter(0, false);
        }
    }
    void processNumMessage(MessageTag tag, MessageTag, MillisecondTime, ParameterValue v) override
    {
        if (tag < messagesByTag.size())
            messagesByTag[tag].push_back(v);
    }
    std::vector<double> current() const { return {values[0].load(), values[1].load(), values[2].load()}; }
};

// Runs blocks of 1 ms on its own thread until stopped.
class AudioThread {
public:
    explicit AudioThread(CoreObject& core)
        : _thread([this, &core] {
              float left[48], right[48];
              float* outs[] = {left, right};
              while (!_stop.load()) {
                  core.process(nullptr, 0, outs, 2, 48);
                  _blocks.fetch_add(1);
              }
          })
    {
    }
    ~AudioThread() { stop(); }
    void stop()
    {
        _stop = true;
        if (_thread.joinable())
            _thread.join();
    }
    // Waits until `n` more blocks have run.
    void waitBlocks(int n)
    {
        const int target = _blocks.load() + n;
        while (_blocks.load() < target)
            std::this_thread::yield();
    }

private:
    std::atomic<bool> _stop{false};
    std::atomic<int> _blocks{0};
    std::thread _thread;
};

TEST(ClientThreads, HostAndEditorThreadsChangeParametersWhileAudioRuns)
{
    constexpr int kChanges = 2000;
    RecordingHandler processor;
    CoreObject core(&processor);
    auto* patcher = new LeanPatcher();
    core.getEngine().setPatcher(UniquePtr<PatcherInterface>(patcher));
    core.prepareToProcess(48000, 48, false);

    RecordingHandler editor;
    auto editorClient = core.createParameterInterface(ParameterEventInterface::QueuedSingleProducer, &editor);
    AudioThread audio(core);

    // Two host threads: one parameter each, plus a numbered message stream each (several
    // producers on the processor's interface at once).
    auto host = [&core](ParameterIndex index, MessageTag tag, double final) {
        for (int i = 0; i < kChanges; ++i) {
            core.setParameterValue(index, double(i % 9), 0);
            core.scheduleEvent(MessageEvent{tag, 0, 0, MessageEvent::Number, double(i), nullptr, nullptr});
        }
        core.setParameterValue(index, final, 0);
    };
    std::thread hostA(host, 0, 1, 9.5);
    std::thread hostB(host, 1, 2, 8.5);
    std::atomic<bool> editorDone{false};
    std::thread editorThread([&] {
        for (int i = 0; i < kChanges; ++i) {
            editorClient->setParameterValue(2, double(i % 7), 0);
            if (i % 50 == 0)
                editorClient->drainEvents();
        }
        editorClient->setParameterValue(2, 7.25, 0);
        editorDone = true;
    });
    // The message thread drains the processor's interface meanwhile.
    while (!editorDone.load())
        core.getParameterInterface().drainEvents();
    hostA.join();
    hostB.join();
    editorThread.join();

    audio.waitBlocks(40); // past the next 15 ms push
    audio.stop();
    core.getParameterInterface().drainEvents();
    editorClient->drainEvents();

    EXPECT_EQ(patcher->current(), (std::vector<double>{9.5, 8.5, 7.25}));
    EXPECT_EQ(editorClient->getParameterValue(0), 9.5);
    EXPECT_EQ(editorClient->getParameterValue(1), 8.5);
    EXPECT_EQ(core.getParameterValue(2), 7.25);
    EXPECT_EQ(editorClient->getParameterValue(2), 7.25);
    for (MessageTag tag : {1u, 2u}) {
        const auto& got = patcher->messagesByTag[tag];
        ASSERT_EQ(got.size(), std::size_t(kChanges)) << tag;
        for (int i = 0; i < kChanges; ++i)
            ASSERT_EQ(got[i], double(i)) << tag; // each producer's order is kept
    }
    EXPECT_GT(processor.wakeups.load(), 0);
}

// An editor window: its handler lives exactly as long as it is open.
class ClosingEditor : public EventHandler {
public:
    explicit ClosingEditor(std::atomic<int>& lateCalls) : _lateCalls(lateCalls) {}
    void eventsAvailable() override
    {
        if (closed.load())
            _lateCalls.fetch_add(1);
    }
    std::atomic<bool> closed{false};

private:
    std::atomic<int>& _lateCalls;
};

TEST(ClientThreads, ClosedEditorNeverHearsFromTheAudioThreadAgain)
{
    RecordingHandler processor;
    CoreObject core(&processor);
    auto* patcher = new LeanPatcher();
    patcher->changeEveryBlock = true; // something to report in every push
    core.getEngine().setPatcher(UniquePtr<PatcherInterface>(patcher));
    core.prepareToProcess(48000, 48, false);
    AudioThread audio(core);

    std::atomic<int> lateCalls{0};
    for (int round = 0; round < 100; ++round) {
        auto editor = std::make_unique<ClosingEditor>(lateCalls);
        auto client = core.createParameterInterface(ParameterEventInterface::QueuedSingleProducer, editor.get());
        client->setParameterValue(1, double(round % 10), 0);
        if (round % 4 == 0)
            audio.waitBlocks(16 + round % 3); // sometimes closes right around a push
        client->drainEvents();
        client.reset();
        editor->closed = true;
        editor.reset(); // freed at once: a late eventsAvailable would touch freed memory
    }
    audio.waitBlocks(2);
    audio.stop();
    EXPECT_EQ(lateCalls.load(), 0);
}

} // namespace
} // namespace PRT::test
