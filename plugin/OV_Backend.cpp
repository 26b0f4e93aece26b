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

bool Backend::sendStat(const std::string& measurementId, const std::string& apiSecret, const nlohmann::ordered_json& params)
{
    auto address = makeUsageReportAddress(services.usageEndpoint, measurementId, apiSecret);
    if (!address)
        return false;

    // The device id is looked up on the worker: on Linux the framework asks child processes for
    // it, which must not delay the plug-in's construction.
    workers.launch([http = services.http, deviceId = services.deviceId, address = std::move(*address),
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
