// The editor's frame clock: frames and event polls paced by the display's refresh while it comes,
// by timers of their own when it does not, and the processor's event delivery never left without
// a driver.

#include "editor_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Clock
{
    double now = 1000.0;
    int frames = 0;
    int refreshes = 0;
    std::vector<bool> drivenChanges;
    OV::FrameClock clock{47,
                         {[this] { ++frames; }, [this] { ++refreshes; },
                          [this](bool driven) { drivenChanges.push_back(driven); }},
                         [this] { return now; }};
};

TEST(FrameClock, RefreshPacesTheFramesAndItsSilenceHandsThemBackToTheTimer)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        double refreshMs; // the display's refresh period
        double frameMs;   // the period of the frames it paces
    } cases[] = {{10.0, 50.0}, {1000.0 / 60.0, 50.0}, {1000.0 / 144.0, 1000.0 * 7 / 144.0}, {1000.0 / 30.0, 200.0 / 3.0}};
    for (const auto& c : cases) {
        Clock t;
        t.clock.startFrames();
        EXPECT_EQ(t.clock.getIntervalMs(), 47) << "no refresh yet: its own timer";
        t.clock.onTimer();
        EXPECT_EQ(t.frames, 1);

        // One second of refreshes: a frame on the first refresh at least 47 ms after the last,
        // the polls on every refresh, only the watchdog left of the timer.
        const double start = t.now;
        int refreshes = 0;
        for (; t.now < start + 1000.0 - 1e-9; t.now += c.refreshMs, ++refreshes)
            t.clock.onRefresh();
        t.now -= c.refreshMs; // the last refresh
        EXPECT_EQ(t.refreshes, refreshes) << c.refreshMs;
        EXPECT_NEAR(t.frames - 1, 1000.0 / c.frameMs, 1.0) << c.refreshMs;
        EXPECT_TRUE(t.clock.isRefreshDriven());
        EXPECT_EQ(t.drivenChanges, std::vector<bool>{true});
        EXPECT_EQ(t.clock.getIntervalMs(), OV::FrameClock::kWatchMs);

        // The watchdog within its time changes nothing; after it the timer makes the frames.
        const int frames = t.frames;
        t.now += OV::FrameClock::kWatchMs - 1;
        t.clock.onTimer();
        EXPECT_EQ(t.frames, frames);
        EXPECT_TRUE(t.clock.isRefreshDriven());
        t.now += 2;
        t.clock.onTimer();
        EXPECT_EQ(t.frames, frames + 1);
        EXPECT_FALSE(t.clock.isRefreshDriven());
        EXPECT_EQ(t.drivenChanges, (std::vector<bool>{true, false}));
        EXPECT_EQ(t.clock.getIntervalMs(), 47);

        // Stopped: nothing runs and nothing stays driven.
        t.clock.onRefresh();
        t.clock.stop();
        EXPECT_EQ(t.drivenChanges, (std::vector<bool>{true, false, true, false}));
        EXPECT_EQ(t.clock.getIntervalMs(), 0);
    }
}

TEST(FrameClock, WithoutFramesTheRefreshStillDrivesThePolls)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Clock t;
    EXPECT_EQ(t.clock.getIntervalMs(), 0);
    t.clock.onRefresh();
    t.now += 100;
    t.clock.onRefresh();
    EXPECT_EQ(t.refreshes, 2);
    EXPECT_EQ(t.frames, 0);
    EXPECT_EQ(t.clock.getIntervalMs(), OV::FrameClock::kWatchMs) << "the watchdog runs while the polls are driven";
    t.now += OV::FrameClock::kWatchMs;
    t.clock.onTimer();
    EXPECT_FALSE(t.clock.isRefreshDriven());
    EXPECT_EQ(t.frames, 0);
    EXPECT_EQ(t.clock.getIntervalMs(), 0);
}

// The editor's refresh delivers both its own and the processor's events with their timers
// stopped; closing the editor gives the processor its own timer back.
TEST(FrameClock, TheEditorsRefreshDrivesBothEventPollsUntilTheEditorCloses)
{
    auto instance = edtest::make({});
    auto& processor = *instance->processor;
    const int fast = PRT::EventPoll::kFastMs;
    ASSERT_EQ(processor.getEventPoll().getIntervalMs(), fast);
    ASSERT_EQ(instance->editor->getEventPoll().getIntervalMs(), fast);

    instance->editor->getFrameClock().onRefresh();
    EXPECT_EQ(processor.getEventPoll().getIntervalMs(), 0);
    EXPECT_EQ(instance->editor->getEventPoll().getIntervalMs(), 0);
    processor.eventsAvailable();
    instance->editor->eventsAvailable();
    ASSERT_TRUE(processor.hasPendingEvents());
    ASSERT_TRUE(instance->editor->getEventPoll().isPending());
    instance->editor->getFrameClock().onRefresh();
    EXPECT_FALSE(processor.hasPendingEvents());
    EXPECT_FALSE(instance->editor->getEventPoll().isPending());

    for (const bool close : {false, true}) {
        if (close) {
            instance->editor->getFrameClock().onRefresh();
            instance->editor.reset();
        } else {
            edtest::reopen(*instance); // the old editor, driving the poll, closes
        }
        EXPECT_EQ(processor.getEventPoll().getIntervalMs(), fast) << close;
        processor.eventsAvailable();
        EXPECT_TRUE(edtest::pumpUntil([&] { return !processor.hasPendingEvents(); }, 2000))
            << "the processor's own timer delivers again " << close;
    }
}
} // namespace
