#include "PRT_EventPoll.h"

namespace PRT
{
void EventPoll::start()
{
    quietPolls = 0;
    startTimer(kFastMs);
}

void EventPoll::stop()
{
    stopTimer();
}

void EventPoll::setInterval(int ms)
{
    // Not restarted when stopped: a stopped poll stays stopped.
    if (isTimerRunning() && getTimerInterval() != ms)
        startTimer(ms);
}

bool EventPoll::poll()
{
    if (pending.exchange(false, std::memory_order_acquire)) {
        quietPolls = 0;
        setInterval(kFastMs);
        deliverEvents();
        return true;
    }
    if (quietPolls < kQuietMs / kFastMs && ++quietPolls == kQuietMs / kFastMs)
        setInterval(kSlowMs);
    return false;
}
} // namespace PRT
