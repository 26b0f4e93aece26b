#pragma once

// The editor's regular work (meter frames, delivery of events) paced by the display's refresh.
// On Linux every window already has a refresh timer that wakes the message thread tens of times
// a second; timers of our own would each add wake-ups of JUCE's timer thread and the message
// thread. So while refresh callbacks come, the work runs inside them: a frame once at least
// frameMs have passed, `refresh` on every call. Where none come (no window, as in the headless
// page host; a window the system stopped refreshing), its own timer makes the frames and a
// watchdog notices the silence within kWatchMs.

#include <juce_events/juce_events.h>

#include <functional>

namespace OV
{
class FrameClock final : private juce::Timer
{
public:
    static constexpr int kWatchMs = 500;

    struct Callbacks
    {
        std::function<void()> frame;
        // Runs on every display refresh (the event polls).
        std::function<void()> refresh;
        // True when refresh callbacks start pacing the work, false when they stopped coming.
        std::function<void(bool)> drivenChanged;
    };

    // `now`: a monotonic clock in milliseconds (tests inject one).
    FrameClock(int frameMs, Callbacks callbacks, std::function<double()> now = {});
    ~FrameClock() override;

    // Frames on or off; the refresh keeps driving the polls either way.
    void startFrames();
    void stopFrames();
    bool framesRunning() const noexcept { return frames; }

    // One display refresh (the editor's refresh attachment calls it).
    void onRefresh();
    // One tick of the clock's own timer (tests call it directly).
    void onTimer();
    // Stops everything and releases what the refresh drove.
    void stop();

    bool isRefreshDriven() const noexcept { return driven; }
    // The own timer's interval in milliseconds, 0 when it is stopped.
    int getIntervalMs() const noexcept { return getTimerInterval(); }

private:
    void timerCallback() override { onTimer(); }
    void setDriven(bool isDriven);
    void updateTimer();
    void frame(double time);

    const int frameMs;
    Callbacks callbacks;
    std::function<double()> now;
    bool frames = false;
    bool driven = false;
    double lastRefresh = 0.0;
    double lastFrame = -1.0e300;
};
} // namespace OV
