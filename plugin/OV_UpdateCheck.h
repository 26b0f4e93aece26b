#pragma once

// The update check: asks the vendor's service whether a newer version exists. One request per
// call, on a worker thread of its own; a status-200 reply with a body is handed on as text. The
// service's address is a build setting; a build without one makes no request. The owner (the
// editor) cancels and joins the workers when it goes, so no request outlives it.

#include "OV_Http.h"
#include "OV_UsageReport.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace OV
{
// The service's API base address (scheme, host and any path), supplied at build time; empty in
// a build that checks for nothing.
std::string updateApiBaseFromBuild();

class UpdateCheck
{
public:
    struct Settings
    {
        std::string apiBase = updateApiBaseFromBuild();
        std::shared_ptr<HttpClient> http; // nullptr: JuceHttpClient
        std::string productCode = "BRM";
        std::string version = "1.0.2.15"; // version 1.0.2, build 15
        // The whole request, connecting included.
        int timeoutMs = 10000;
        // A version reply is a few hundred bytes; a longer one is not a reply of the service.
        std::size_t maxReplyBytes = 64 * 1024;
    };

    // `deliver` runs on the worker thread with the body of a status-200 reply that is not
    // empty and arrived whole.
    UpdateCheck(Settings settings, std::function<void(std::string reply)> deliver);
    // Cancels the requests in flight and waits for their threads.
    ~UpdateCheck();

    UpdateCheck(const UpdateCheck&) = delete;
    UpdateCheck& operator=(const UpdateCheck&) = delete;

    // Starts one request and returns at once; false when no request was made (no address).
    bool start();
    // Cancels and joins every request in flight.
    void cancel();
    // Requests still running.
    std::size_t running() { return workers.running(); }

    // base + "/v01/versioncheck.php?p=CODE&v=VERSION" with its two headers; nothing without a
    // base address.
    static std::optional<HttpRequest> makeRequest(const Settings& settings);

    // What the page may receive of a reply text: the parsed reply when it is the service's
    // shape ({"status": text, "data": {"version": text, "timestamp": number}}), else void
    // (text that is not JSON, or JSON of another shape); the page ignores a void value.
    static juce::var parseReply(const juce::String& text);

private:
    Settings settings;
    std::function<void(std::string)> deliver;
    // Last: destroyed first.
    RequestWorkers workers;
};
} // namespace OV
