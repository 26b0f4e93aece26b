/*
 * Switches the pacing of frames between display refreshes and its own timer. onRefresh takes over
 * on the first refresh, and onTimer takes the work back once refreshes have been silent for
 * kWatchMs. Each change of state goes through updateTimer, which picks the one interval that fits.
 */
#include "OV_FrameClock.h"

namespace OV
{
FrameClock::FrameClock(int ms, Callbacks c, std::function<double()> clock)
    : frameMs(ms), callbacks(std::move(c)), now(std::move(clock))
{
    if (!now)
        now = [] { return juce::Time::getMillisecondCounterHiRes(); };
}

FrameClock::~FrameClock()
{
    stop();
}

void FrameClock::startFrames()
{
    frames = true;
    updateTimer();
}

void FrameClock::stopFrames()
{
    frames = false;
    updateTimer();
}

void FrameClock::stop()
{
    frames = false;
    setDriven(false);
    stopTimer();
}

void FrameClock::onRefresh()
{
    const double time = now();
    lastRefresh = time;
    if (!driven)
        setDriven(true);
    if (callbacks.refresh)
        callbacks.refresh();
    // The first refresh at least frameMs after the last frame; no catching up after a pause.
    if (frames && time - lastFrame >= frameMs)
        frame(time);
}

void FrameClock::onTimer()
{
    const double time = now();
    if (driven) {
        // With the last refresh at 1000, a tick at 1400 returns and one at 1900 hands the frames
        // back to the timer.
        if (time - lastRefresh < kWatchMs)
            return;
        setDriven(false);
    }
    if (frames)
        frame(time);
}

void FrameClock::frame(double time)
{
    lastFrame = time;
    if (callbacks.frame)
        callbacks.frame();
}

void FrameClock::setDriven(bool isDriven)
{
    if (driven == isDriven)
        return;
    driven = isDriven;
    updateTimer();
    if (callbacks.drivenChanged)
        callbacks.drivenChanged(driven);
}

void FrameClock::updateTimer()
{
    // Driven: only the watchdog. Otherwise the frames' own pace, or nothing.
    const int wanted = driven ? kWatchMs : (frames ? frameMs : 0);
    // An unchanged interval is left running: startTimer would reset the countdown and push the
    // next tick back.
    if (wanted == 0)
        stopTimer();
    else if (getTimerInterval() != wanted)
        startTimer(wanted);
}
} // namespace OV
