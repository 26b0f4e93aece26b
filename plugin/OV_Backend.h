#pragma once

#include "OV_HostKind.h"
#include "OV_Http.h"
#include "OV_Log.h"
#include "OV_Platform.h"
#include "OV_UsageReport.h"

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace OV
{
// The processor as the services object sees it.
class Frontend
{
public:
    virtual ~Frontend() = default;
    // Message thread: the reply of an update check the page started.
    virtual void onUpdateCheck(const juce::String& reply) = 0;
};

// The plug-in framework's services object: starts the diagnostic log run and sends the usage
// report. One per processor.
class Backend
{
public:
    struct Services
    {
        DiagnosticLog* log = nullptr;         // nullptr: the process-wide log
        std::shared_ptr<HttpClient> http;     // nullptr: JuceHttpClient
        HostInfo host;
        PlatformInfo platform;
        ProductInfo product;
        std::string usageEndpoint;            // scheme and host of the analytics endpoint
        std::function<std::string()> deviceId; // empty: juce::SystemStats::getUniqueDeviceID

        // What the plug-in uses: the process-wide log, JUCE's HTTP, the detected host and
        // platform, the build's endpoint and the machine's device id.
        static Services forPlugin();
    };

    // When the log is on, empties it and writes the three header rows.
    Backend(Frontend* frontend, Services services);

    // Cancels requests still in flight and waits for their threads.
    ~Backend() = default;

    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    // Posts the usage event on a worker thread and returns at once. Returns whether a request
    // was started: not when the endpoint, the measurement id or the API secret is empty.
    bool sendStat(const std::string& measurementId, const std::string& apiSecret, const nlohmann::ordered_json& params);

    Frontend* getFrontend() const noexcept { return frontend; }
    const Services& getServices() const noexcept { return services; }

    // The three header rows (local time, product and version, host and platform).
    static std::vector<std::string> headerRows(const Services& services, juce::Time now);

private:
    Frontend* frontend;
    Services services;
    DiagnosticLog& log;
    // Last: destroyed first, cancelling and joining requests still in flight.
    RequestWorkers workers;
};
} // namespace OV
