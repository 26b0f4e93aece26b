#pragma once

// Hands what the audio thread announces to the message thread. The audio thread only raises a flag
// (no lock, no allocation, no message post); a message-thread timer polls it. The timer polls
// every kFastMs while announcements keep coming and every kSlowMs once none came for kQuietMs, so
// an idle plug-in wakes the message thread ten times a second instead of a hundred; the first
// announcement after a quiet time waits at most kSlowMs. Something that already runs often on
// the message thread (an open editor's display refresh) may drive the poll instead: its own timer
// then stays stopped until the driver lets go.

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace PRT
{
class EventPoll final : private juce::Timer
{
public:
    static constexpr int kFastMs = 10;
    static constexpr int kSlowMs = 100;
    static constexpr int kQuietMs = 1000;

    // `deliver` runs on the message thread after an announcement.
    explicit EventPoll(std::function<void()> deliver) : deliverEvents(std::move(deliver)) {}
    ~EventPoll() override { stop(); }

    // Message thread. Polling starts fast (unless driven).
    void start();
    void stop();

    // Message thread. While driven, the caller calls poll() regularly and the timer is stopped;
    // released, the timer runs again if the poll was started.
    void setDriven(bool isDriven);
    bool isDriven() const noexcept { return driven; }

    // Any thread, the audio thread included: wait-free.
    void announce() noexcept { pending.store(true, std::memory_order_release); }
    bool isPending() const noexcept { return pending.load(std::memory_order_relaxed); }

    // Message thread: delivers if something was announced, and adapts the interval. The timer
    // calls it; an offline host may call it between blocks. True when it delivered.
    bool poll();

    // The timer's interval in milliseconds; 0 when it is stopped.
    int getIntervalMs() const noexcept { return getTimerInterval(); }

private:
    void timerCallback() override { poll(); }
    void setInterval(int ms);

    std::function<void()> deliverEvents;
    std::atomic<bool> pending{false};
    int quietPolls = 0;
    bool started = false;
    bool driven = false;
};
} // namespace PRT
