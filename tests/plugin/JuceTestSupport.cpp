#include "JuceTestSupport.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <condition_variable>
#include <mutex>

namespace ovtest
{
namespace
{
class MessageThreadEnvironment : public ::testing::Environment
{
public:
    void start()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (started)
            return;
        started = true;
        thread = std::thread([this] {
            juce::ScopedJuceInitialiser_GUI juce;
            {
                std::lock_guard<std::mutex> l(mutex);
                ready = true;
            }
            changed.notify_all();
            juce::MessageManager::getInstance()->runDispatchLoop();
            // stopDispatchLoop() still writes to the message manager after posting the quit
            // message this loop has just handled: destroy it only once that call has returned.
            std::unique_lock<std::mutex> l(mutex);
            changed.wait(l, [this] { return stopped; });
        });
        changed.wait(lock, [this] { return ready; });
    }

    void TearDown() override
    {
        if (!started)
            return;
        juce::MessageManager::getInstance()->stopDispatchLoop();
        {
            std::lock_guard<std::mutex> l(mutex);
            stopped = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool ready = false;
    bool stopped = false;
    std::thread thread;
};

MessageThreadEnvironment* environment()
{
    static auto* env = static_cast<MessageThreadEnvironment*>(::testing::AddGlobalTestEnvironment(new MessageThreadEnvironment));
    return env;
}

// Registered before main runs, so the loop is torn down at the end of the run.
[[maybe_unused]] auto* registered = environment();
} // namespace

void ensureMessageThread() { environment()->start(); }

void runOnMessageThread(const std::function<void()>& fn)
{
    ensureMessageThread();
    juce::WaitableEvent done;
    juce::MessageManager::callAsync([&] {
        fn();
        done.signal();
    });
    done.wait();
}

std::vector<std::string> readLines(const juce::File& file)
{
    std::vector<std::string> lines;
    juce::StringArray text;
    text.addLines(file.loadFileAsString());
    for (const auto& line : text)
        if (line.isNotEmpty())
            lines.push_back(line.toStdString());
    return lines;
}
} // namespace ovtest
