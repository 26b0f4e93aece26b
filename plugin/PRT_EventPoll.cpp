/*
 * Polls the announcement flag from a timer or an outside driver, slowing the timer when
 * announcements stop.
 */
#include "PRT_EventPoll.h"

namespace PRT
{
void EventPoll::start()
{
    started = true;
    quietPolls = 0;
    if (!driven)
        startTimer(kFastMs);
}

void EventPoll::stop()
{
    started = false;
    stopTimer();
}

void EventPoll::setDriven(bool isDriven)
{
    if (driven == isDriven)
        return;
    driven = isDriven;
    if (driven) {
        stopTimer();
    } else if (started) {
        quietPolls = 0;
        startTimer(kFastMs);
    }
}

void EventPoll::setInterval(int ms)
{
    // Not restarted when stopped: a stopped poll stays stopped.
    if (isTimerRunning() && getTimerInterval() != ms)
        startTimer(ms);
}

bool EventPoll::poll()
{
    // Cleared before delivery, so an announcement made during deliverEvents() is kept for the next
    // poll.
    if (pending.exchange(false, std::memory_order_acquire)) {
        quietPolls = 0;
        setInterval(kFastMs);
        deliverEvents();
        return true;
    }
    // The count stops at 1000 / 10 = 100, so the slow interval is set once.
    if (quietPolls < kQuietMs / kFastMs && ++quietPolls == kQuietMs / kFastMs)
        setInterval(kSlowMs);
    return false;
}
} // namespace PRT
