#include "OV_Backend.h"

namespace OV
{
Backend::Services Backend::Services::forPlugin()
{
    Services s;
    s.host = HostInfo::current();
    s.platform = PlatformInfo::fromJuce();
    s.usageEndpoint = usageEndpointFromBuild();
    return s;
}

std::vector<std::string> Backend::headerRows(const Services& s, juce::Time now)
{
    return {now.toISO8601(true).toStdString(),
            s.product.name + " v" + s.product.version,
            s.host.description + " on " + s.platform.osName + " " + s.platform.osArch};
}

Backend::Backend(Frontend* f, Services s)
    : frontend(f), services(std::move(s)), log(services.log != nullptr ? *services.log : GetLog())
{
    if (!services.http)
        services.http = std::make_shared<JuceHttpClient>();
    if (!services.deviceId)
        services.deviceId = [] { return juce::SystemStats::getUniqueDeviceID().toStdString(); };

    if (log.isOn())
    {
        log.clear();
        for (const auto& row : headerRows(services, juce::Time(log.now())))
            log.write(row, Msg::header);
    }
}

Backend::~Backend()
{
    std::vector<Worker> remaining;
    {
        std::lock_guard<std::mutex> lock(workersMutex);
        remaining.swap(workers);
    }
    for (auto& worker : remaining)
        worker.cancellation->cancel();
    for (auto& worker : remaining)
        if (worker.thread.joinable())
            worker.thread.join();
}

void Backend::joinFinishedWorkers()
{
    std::lock_guard<std::mutex> lock(workersMutex);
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

void Backend::launch(std::function<void(HttpCancellation&)> task)
{
    joinFinishedWorkers();
    Worker worker;
    worker.cancellation = std::make_shared<HttpCancellation>();
    worker.finished = std::make_shared<std::atomic<bool>>(false);
    try
    {
        worker.thread = std::thread([task = std::move(task), cancellation = worker.cancellation, finished = worker.finished] {
            task(*cancellation);
            finished->store(true);
        });
    }
    catch (const std::system_error&)
    {
        return; // no thread: the request is dropped, like any other failed report
    }
    std::lock_guard<std::mutex> lock(workersMutex);
    workers.push_back(std::move(worker));
}

bool Backend::sendStat(const std::string& measurementId, const std::string& apiSecret, const nlohmann::ordered_json& params)
{
    auto address = makeUsageReportAddress(services.usageEndpoint, measurementId, apiSecret);
    if (!address)
        return false;

    // The device id is looked up on the worker: on Linux the framework asks child processes for
    // it, which must not delay the plug-in's construction.
    launch([http = services.http, deviceId = services.deviceId, address = std::move(*address),
            params](HttpCancellation& cancellation) {
        if (cancellation.isCancelled())
            return;
        auto request = makeUsageReportRequest(address, makeUsageReportBody(deviceId(), params));
        // The reply and the status are not used; an undelivered report is dropped.
        http->send(request, cancellation);
    });
    return true;
}
} // namespace OV
