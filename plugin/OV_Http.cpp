/*
 * Runs blocking HTTP requests on short-lived threads and lets other threads abort them.
 * RequestWorkers gives each task its own HttpCancellation; when the task passes it to send(), a
 * Scope ties it to the live stream, so cancel() reaches a call in progress. A reply counts as
 * connected once a status arrives, and as complete only after its whole body was read.
 */
#include "OV_Http.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>

namespace OV
{
void HttpCancellation::cancel()
{
    // The abort runs with the mutex held, so ~Scope waits for it and what it refers to stays
    // alive. It must not call cancel() itself: the mutex is not recursive.
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    if (abortCall)
        abortCall();
}

HttpCancellation::Scope::Scope(HttpCancellation& o, std::function<void()> abort) : owner(o)
{
    // Storing the abort and testing the flag under one lock leaves no gap: an earlier cancel()
    // shows in the flag, a later one finds the abort.
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.abortCall = std::move(abort);
    if (owner.cancelled)
        owner.abortCall();
}

HttpCancellation::Scope::~Scope()
{
    std::lock_guard<std::mutex> lock(owner.mutex);
    owner.abortCall = nullptr;
}

RequestWorkers::~RequestWorkers()
{
    cancelAll();
}

void RequestWorkers::cancelAll()
{
    std::vector<Worker> remaining;
    {
        std::lock_guard<std::mutex> lock(mutex);
        remaining.swap(workers);
    }
    // All are cancelled before the first join, so the waits overlap instead of adding up. The
    // mutex is free by then, which keeps count() and running() from blocking.
    for (auto& worker : remaining)
        worker.cancellation->cancel();
    for (auto& worker : remaining)
        if (worker.thread.joinable())
            worker.thread.join();
}

std::size_t RequestWorkers::count()
{
    std::lock_guard<std::mutex> lock(mutex);
    return workers.size();
}

std::size_t RequestWorkers::running()
{
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& worker : workers)
        n += worker.finished->load() ? 0 : 1;
    return n;
}

void RequestWorkers::joinFinished()
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = workers.begin(); it != workers.end();)
    {
        if (it->finished->load())
        {
            it->thread.join();
            it = workers.erase(it);
        }
        else
            ++it;
    }
}

bool RequestWorkers::launch(std::function<void(HttpCancellation&)> task)
{
    joinFinished();
    Worker worker;
    worker.cancellation = std::make_shared<HttpCancellation>();
    worker.finished = std::make_shared<std::atomic<bool>>(false);
    try
    {
        // The thread shares ownership of the cancellation and the flag, so they stay valid when
        // the Worker is moved. An exception leaving the task would end the process.
        worker.thread = std::thread([task = std::move(task), cancellation = worker.cancellation, finished = worker.finished] {
            task(*cancellation);
            finished->store(true);
        });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    workers.push_back(std::move(worker));
    return true;
}

HttpResponse JuceHttpClient::send(const HttpRequest& request, HttpCancellation& cancellation)
{
    HttpResponse response;
    // The address goes out exactly as composed; parsing it would re-encode the query.
    auto url = juce::URL::createWithoutParsing(juce::String::fromUTF8(request.url.c_str()));
    if (!request.body.empty())
        url = url.withPOSTData(juce::MemoryBlock(request.body.data(), request.body.size()));

    juce::WebInputStream stream(url, false);
    stream.withExtraHeaders(juce::String::fromUTF8(request.headers.c_str()))
        .withConnectionTimeout(request.connectionTimeoutMs)
        .withCustomRequestCommand(juce::String(request.method));

    // Declared after the stream, so it is destroyed first and no later cancel() can reach a dead
    // stream.
    HttpCancellation::Scope scope(cancellation, [&stream] { stream.cancel(); });
    if (cancellation.isCancelled())
    {
        response.error = "cancelled";
        return response;
    }

    // The stream's own timeout covers connecting and a stalled transfer, not a server that
    // keeps sending slowly: a watchdog aborts the whole request at its deadline.
    std::mutex watchMutex;
    std::condition_variable watchWake;
    bool finished = false;
    std::atomic<bool> timedOut{false};
    std::thread watchdog;
    if (request.totalTimeoutMs > 0)
    {
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(watchMutex);
            // False means the time ran out with finished still unset. The predicate also covers
            // spurious wake-ups and a request that finished before the wait began.
            if (!watchWake.wait_for(lock, std::chrono::milliseconds(request.totalTimeoutMs), [&] { return finished; }))
            {
                timedOut = true;
                stream.cancel();
            }
        });
    }
    const auto stopWatchdog = [&] {
        if (!watchdog.joinable())
            return;
        {
            std::lock_guard<std::mutex> lock(watchMutex);
            finished = true;
        }
        watchWake.notify_all();
        watchdog.join();
    };
    // Joins the watchdog on every return, before the locals it refers to go away; destroying a
    // thread that is still joinable would end the process.
    struct Joiner
    {
        const std::function<void()> stop;
        ~Joiner() { stop(); }
    } joiner{stopWatchdog};

    const auto failure = [&] {
        return timedOut ? "timed out" : cancellation.isCancelled() ? "cancelled" : "no response from the server";
    };

    // A refused or timed-out connection can still "connect" with no status: only a status
    // means a server answered.
    const bool connected = stream.connect(nullptr) && stream.getStatusCode() > 0 && !timedOut;
    response.status = stream.getStatusCode();
    if (!connected)
    {
        response.error = failure();
        return response;
    }

    response.connected = true;
    if (!request.readBody)
        return response;

    const std::size_t limit = request.maxBodyBytes > 0 ? request.maxBodyBytes : std::numeric_limits<std::size_t>::max();
    char buffer[4096];
    for (;;)
    {
        if (timedOut || cancellation.isCancelled())
        {
            response.error = failure();
            return response;
        }
        const int n = stream.read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        // With a limit of 10000 and 8192 bytes held, a 4096-byte chunk adds 1808 and stops. The
        // body never exceeds the limit, so the subtraction below cannot wrap.
        if (response.body.size() + static_cast<std::size_t>(n) > limit)
        {
            // Cut off: the rest is not read.
            response.body.append(buffer, limit - response.body.size());
            response.error = "reply too large";
            return response;
        }
        response.body.append(buffer, static_cast<std::size_t>(n));
    }
    // Reading also stops after an abort or an error, so leaving the loop does not prove that the
    // body is whole.
    if (timedOut || cancellation.isCancelled() || stream.isError())
    {
        response.error = timedOut || cancellation.isCancelled() ? failure() : "transfer failed";
        return response;
    }
    response.complete = true;
    return response;
}
} // namespace OV
