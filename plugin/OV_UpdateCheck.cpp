/*
 * Asks for version information with a single GET request and passes the raw reply text on. start()
 * turns the settings into a request through makeRequest() and, if there is one, runs it on a
 * worker that calls `deliver`. The reply's shape is not checked on that path: parseReply() is a
 * separate static step that turns the text into a value or void.
 */
#include "OV_UpdateCheck.h"

#include "OV_JsonVar.h"

#include <nlohmann/json.hpp>

#ifndef OV_UPDATE_API_BASE
#define OV_UPDATE_API_BASE ""
#endif

namespace OV
{
std::string updateApiBaseFromBuild() { return OV_UPDATE_API_BASE; }

namespace
{
// Keeps letters, digits and "-_.~" and writes every other byte as % and two hex digits, so a space
// becomes %20. The loop variable is unsigned because a negative char would index outside `hex`.
std::string encodeQueryValue(const std::string& value)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char ch : value) {
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'
            || ch == '.' || ch == '~')
            out += static_cast<char>(ch);
        else {
            out += '%';
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}
} // namespace

UpdateCheck::UpdateCheck(Settings s, std::function<void(std::string)> d) : settings(std::move(s)), deliver(std::move(d))
{
    if (!settings.http)
        settings.http = std::make_shared<JuceHttpClient>();
}

UpdateCheck::~UpdateCheck() = default;

void UpdateCheck::cancel()
{
    workers.cancelAll();
}

std::optional<HttpRequest> UpdateCheck::makeRequest(const Settings& s)
{
    if (s.apiBase.empty())
        return std::nullopt;
    std::string base = s.apiBase;
    // A base ending in "api//" becomes "api", so the path appended below starts with exactly one
    // slash.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    HttpRequest request;
    request.method = "GET";
    request.url = base + "/v01/versioncheck.php?p=" + encodeQueryValue(s.productCode) + "&v="
                + encodeQueryValue(s.version);
    request.headers = "Content-Type: application/json\r\nX-From-Service: OV-" + s.productCode + "Version";
    request.connectionTimeoutMs = s.timeoutMs;
    request.totalTimeoutMs = s.timeoutMs;
    request.readBody = true;
    request.maxBodyBytes = s.maxReplyBytes;
    return request;
}

bool UpdateCheck::start()
{
    auto request = makeRequest(settings);
    if (!request)
        return false;
    // The worker gets its own copies of the client, request and callback and never touches this
    // object's members.
    return workers.launch([http = settings.http, request = std::move(*request), deliver = deliver](HttpCancellation& cancellation) {
        const auto response = http->send(request, cancellation);
        // Offline, refused, another status, cut off or empty: nothing reaches the page.
        if (cancellation.isCancelled() || !response.connected || response.status != 200 || !response.complete
            || response.body.empty())
            return;
        deliver(response.body);
    });
}

juce::var UpdateCheck::parseReply(const juce::String& text)
{
    // The reply is text from the network: parsed with the strict parser the page path uses
    // (JUCE's own overflows on long integers).
    // Members nested deeper than the reply's own shape are dropped while parsing.
    const auto document = nlohmann::ordered_json::parse(
        text.toStdString(), [](int depth, nlohmann::ordered_json::parse_event_t, nlohmann::ordered_json&) { return depth <= 8; },
        false);
    // With exceptions switched off in the parser, malformed text shows up here as a discarded
    // value.
    if (document.is_discarded())
        return {};
    const juce::var parsed = jsonToVar(document);
    // Looking up a member of a non-object var yields void, so these lookups may precede the
    // isObject() test.
    const auto& status = parsed["status"];
    const auto& data = parsed["data"];
    if (!parsed.isObject() || !status.isString() || !data.isObject() || !data["version"].isString()
        || !(data["timestamp"].isInt() || data["timestamp"].isInt64() || data["timestamp"].isDouble()))
        return {};
    return parsed;
}
} // namespace OV
