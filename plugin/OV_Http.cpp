#include "OV_Http.h"

#include <juce_core/juce_core.h>

namespace OV
{
void HttpCancellation::cancel()
{
    std::lock_guard<std::mutex> lock(mutex);
    cancelled = true;
    if (abortCall)
        abortCall();
}

HttpCancellation::Scope::Scope(HttpCancellation& o, std::function<void()> abort) : owner(o)
{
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

    HttpCancellation::Scope scope(cancellation, [&stream] { stream.cancel(); });
    if (cancellation.isCancelled())
    {
        response.error = "cancelled";
        return response;
    }

    // A refused or timed-out connection can still "connect" with no status: only a status
    // means a server answered.
    const bool connected = stream.connect(nullptr) && stream.getStatusCode() > 0;
    response.status = stream.getStatusCode();
    if (!connected)
    {
        response.error = cancellation.isCancelled() ? "cancelled" : "no response from the server";
        return response;
    }

    response.connected = true;
    if (request.readBody)
        response.body = stream.readEntireStreamAsString().toStdString();
    return response;
}
} // namespace OV
