/*
 * Builds the parts of a usage report without sending anything. The event parameters go through
 * makeUsageReportBody() into the JSON text, the build settings go through makeUsageReportAddress()
 * into the URL, and makeUsageReportRequest() joins the two into a POST. The functions share no
 * state, and a missing setting shows up as an absent address, so the address has to be checked
 * before a request is made from it.
 */
#include "OV_UsageReport.h"

#ifndef OV_GA_ENDPOINT
#define OV_GA_ENDPOINT ""
#endif
#ifndef OV_GA_MEASUREMENT_ID
#define OV_GA_MEASUREMENT_ID ""
#endif
#ifndef OV_GA_API_SECRET
#define OV_GA_API_SECRET ""
#endif

namespace OV
{
// Filled by position: the order here must match the field order in GASettings, since both are
// strings and a swap would still compile.
GASettings GASettings::fromBuild() { return {OV_GA_MEASUREMENT_ID, OV_GA_API_SECRET}; }

std::string usageEndpointFromBuild() { return OV_GA_ENDPOINT; }

nlohmann::ordered_json makeUsageEventParams(const ProductInfo& product, const HostInfo& host, const PlatformInfo& platform)
{
    // An ordered object keeps insertion order, so the parameters appear in the report in the order
    // assigned here.
    nlohmann::ordered_json params = nlohmann::ordered_json::object();
    params["ov_type"] = "load";
    params["engagement_time_msec"] = "1";
    params["ov_product_name"] = product.name;
    params["ov_product_version"] = product.version;
    params["ov_host_name"] = host.description;
    params["ov_os_name"] = platform.osName;
    params["ov_os_arch"] = platform.osArch;
    params["ov_user_type"] = "user";
    return params;
}

namespace
{
// Invalid UTF-8 (a host description, say) becomes U+FFFD instead of throwing.
std::string dumpValue(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The query values are URL-safe by design; anything else is percent-encoded rather than
// breaking the address.
std::string encodeQueryValue(const std::string& value)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : value)
    {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_' || ch == '.' || ch == '~')
            out += (char) ch;
        else
        {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}
} // namespace

// Written by hand because a compact dump puts no space after commas and colons. Two members give
// {"a": "1", "b": "2"}, and an empty object gives {}. Only the top level gets this spacing; nested
// values are dumped compactly.
std::string writeOneLine(const nlohmann::ordered_json& object)
{
    std::string text = "{";
    bool first = true;
    for (const auto& [key, value] : object.items())
    {
        if (!first)
            text += ", ";
        first = false;
        text += dumpValue(nlohmann::ordered_json(key));
        text += ": ";
        text += dumpValue(value);
    }
    return text + "}";
}

std::string makeUsageReportBody(const std::string& deviceId, const nlohmann::ordered_json& params)
{
    // The device id goes through the JSON writer, which adds the surrounding quotes and escapes
    // any inside it.
    return "{\"client_id\":" + dumpValue(nlohmann::ordered_json(deviceId))
           + ",\"non_personalized_ads\":\"false\",\"events\":[{\"name\":\"ov_vst_event\",\"params\": "
           + writeOneLine(params) + "}]}";
}

std::optional<std::string> makeUsageReportAddress(const std::string& endpoint, const std::string& measurementId,
                                                  const std::string& apiSecret)
{
    if (endpoint.empty() || measurementId.empty() || apiSecret.empty())
        return std::nullopt;
    std::string base = endpoint;
    // Trailing slashes go first, so the joined path has a single slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base + "/mp/collect?measurement_id=" + encodeQueryValue(measurementId)
           + "&api_secret=" + encodeQueryValue(apiSecret);
}

HttpRequest makeUsageReportRequest(std::string address, std::string body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(address);
    request.headers = "Content-Type: application/json";
    request.body = std::move(body);
    request.connectionTimeoutMs = 10000;
    return request;
}
} // namespace OV
