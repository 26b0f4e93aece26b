#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace OV
{
struct HttpRequest
{
    std::string method = "GET";
    std::string url;     // the full address, query included, already encoded
    std::string headers; // extra header lines, "Name: value", separated by "\r\n"
    std::string body;    // sent as is when not empty
    int connectionTimeoutMs = 10000;
    bool readBody = false;
    // Limits of a read body (0: none). A longer body is cut off there; a request still running
    // after `totalTimeoutMs` (connection included) is aborted.
    std::size_t maxBodyBytes = 0;
    int totalTimeoutMs = 0;
};

struct HttpResponse
{
    bool connected = false; // a response arrived (any status)
    int status = 0;
    std::string body;       // only when the request asked for it
    std::string error;      // why no response arrived; never holds the address
    bool complete = false;  // the whole body was read (not cut off by a limit or an error)
};

// Aborts a request from another thread: the owner of the request cancels, the client that is
// performing it registers how to abort the call in progress.
class HttpCancellation
{
public:
    void cancel();
    bool isCancelled() const noexcept { return cancelled.load(); }

    // While it lives, cancel() runs `abort`; runs it at once when already cancelled.
    class Scope
    {
    public:
        Scope(HttpCancellation& owner, std::function<void()> abort);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HttpCancellation& owner;
    };

private:
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::function<void()> abortCall;
};

// Short-lived threads, each running one request with a cancellation of its own. Finished
// threads are joined at the next launch; cancelAll() (and the destructor) cancels the rest and
// waits for them, so no request outlives its owner.
class RequestWorkers
{
public:
    RequestWorkers() = default;
    ~RequestWorkers();
    RequestWorkers(const RequestWorkers&) = delete;
    RequestWorkers& operator=(const RequestWorkers&) = delete;

    // False when no thread could be started (the task is dropped).
    bool launch(std::function<void(HttpCancellation&)> task);
    void cancelAll();
    // Threads not yet joined (finished or not), and those still running their task.
    std::size_t count();
    std::size_t running();

private:
    struct Worker
    {
        std::thread thread;
        std::shared_ptr<HttpCancellation> cancellation;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void joinFinished();

    std::mutex mutex;
    std::vector<Worker> workers;
};

// The one way the plug-in talks HTTP. `send` blocks; callers run it on a worker thread.
class HttpClient
{
public:
    virtual ~HttpClient() = default;
    virtual HttpResponse send(const HttpRequest& request, HttpCancellation& cancellation) = 0;
};

// juce::URL / juce::WebInputStream (libcurl on Linux).
class JuceHttpClient final : public HttpClient
{
public:
    HttpResponse send(const HttpRequest& request, HttpCancellation& cancellation) override;
};
} // namespace OV
