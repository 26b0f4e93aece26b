// Layout states published from several threads at once (the page on the message thread, a
// restore and a preparation on host threads) while the audio thread processes: every set is
// whole, the last one published is the one the audio path, the records and the filters agree on.
// Runs under the thread checker too.
#include "brm_support.h"

#include <thread>

namespace brmtest
{
namespace
{
const char* const kPlain =
    R"({"routing":[0,1],"states":[1,1],"gains":[1,1],"highCutFrequency":[-1,-1],"coordinates":[30,0,-30,0]})";
const char* const kFiltered =
    R"({"routing":[0,1],"states":[1,1],"gains":[0.5,0.5],"highCutFrequency":[100,100],"coordinates":[30,0,-30,0]})";

TEST(BrmLayoutThreads, TwoWritersAndTheAudioThreadAgreeOnTheLastLayout)
{
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Build b;
        b.probe = std::make_shared<ProbeRecord>();
        auto p = make(b);
        p->prepareToPlay(48000, 512);

        std::atomic<int> writersDone{0};
        std::atomic<int> blocks{0};
        std::thread audio([&] {
            auto buffer = hostBuffer(2, 512);
            juce::MidiBuffer midi;
            while (writersDone.load() < 2 || blocks.load() < 50) {
                buffer.clear();
                p->processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });
        auto writer = [&](const char* text) {
            const juce::var layout = state(text);
            while (blocks.load() < 1) // publish while blocks run
                std::this_thread::yield();
            for (int i = 0; i < 300; ++i) {
                ASSERT_TRUE(p->applyLayoutState(layout).wasOk());
                if (i % 16 == 0)
                    p->collectRetiredLayouts();
            }
            writersDone.fetch_add(1);
        };
        std::thread page(writer, kPlain);
        std::thread restore(writer, kFiltered);
        page.join();
        restore.join();
        audio.join();

        // The set the audio path uses is the one the records hold.
        const auto current = p->getCurrentLayout();
        EXPECT_EQ(current.gains, p->trackData.gains);
        EXPECT_EQ(current.highCutFrequency, p->trackData.highCutFrequency);
        ASSERT_EQ(current.gains.size(), 2u);

        // And the filters follow it: a step into a 100 Hz low-pass starts near 0.
        auto step = hostBuffer(2, 512, [](int, int) { return 1.0f; });
        run(*p, step);
        const double first = b.probe->lastInputs[0];
        if (current.highCutFrequency[0] > 0)
            EXPECT_LT(first, 0.01) << "the filtered layout runs with its filter";
        else
            EXPECT_EQ(first, 1.0) << "the plain layout runs unfiltered";
    }
}
} // namespace
} // namespace brmtest
