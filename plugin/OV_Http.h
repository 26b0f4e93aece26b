#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
};

struct HttpResponse
{
    bool connected = false; // a response arrived (any status)
    int status = 0;
    std::string body;       // only when the request asked for it
    std::string error;      // why no response arrived; never holds the address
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
