#pragma once

#include <juce_events/juce_events.h>
#include "TestTempFolder.h"

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace ovtest
{
// A JUCE message loop on a thread of its own for the whole test run: messages posted to the
// message thread (OSC deliveries, async calls) are dispatched while a test waits.
void ensureMessageThread();

// Runs `fn` on that message thread and waits for it. Objects that receive JUCE messages must be
// destroyed there, never while the loop may be delivering to them.
void runOnMessageThread(const std::function<void()>& fn);

// Polls `condition` until it holds or `timeoutMs` has passed.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
        : folder(prt_test::makeUniqueTempFolder("ov_services_test"))
    {
    }
    ~TempFolder() { folder.deleteRecursively(); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

// The lines of a text file, without their "\r\n".
std::vector<std::string> readLines(const juce::File& file);
} // namespace ovtest
