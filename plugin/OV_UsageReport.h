#pragma once

#include "OV_HostKind.h"
#include "OV_Http.h"
#include "OV_Platform.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace OV
{
// The analytics settings of the usage report, supplied at build time.
struct GASettings
{
    std::string measurementId;
    std::string apiSecret;

    static GASettings fromBuild();
};

// Scheme and host of the analytics collection endpoint, supplied at build time.
std::string usageEndpointFromBuild();

struct ProductInfo
{
    std::string name = "Brellum ZODOROD";
    std::string version = "1.0.2.15"; // version 1.0.2, build 15
};

// The eight string parameters of the "ov_vst_event" an instance reports when it is created.
nlohmann::ordered_json makeUsageEventParams(const ProductInfo& product, const HostInfo& host, const PlatformInfo& platform);

// An object on one line in the framework's layout: {"key": value, "key": value}. Every key and
// value is JSON-escaped.
std::string writeOneLine(const nlohmann::ordered_json& object);

// The request body: {"client_id":...,"non_personalized_ads":"false","events":[{"name":"ov_vst_event","params": {...}}]}
std::string makeUsageReportBody(const std::string& deviceId, const nlohmann::ordered_json& params);

// endpoint + "/mp/collect?measurement_id=" + id + "&api_secret=" + secret; nothing when any of
// the three is empty (a build without analytics settings sends no report).
std::optional<std::string> makeUsageReportAddress(const std::string& endpoint, const std::string& measurementId,
                                                  const std::string& apiSecret);

HttpRequest makeUsageReportRequest(std::string address, std::string body);
} // namespace OV
