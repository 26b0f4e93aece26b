/*
 * Answers the page's requests for files with bytes and a MIME type. A requested path is cut to a
 * relative name; names ending in ".json" go to the JSON callback, the rest become an embedded
 * resource name that is fetched through the lookup callback. The bytes are copied into the result,
 * so it does not depend on the source buffers. A failed embedded lookup goes to the report
 * callback, an unanswered JSON name does not.
 */
#include "OV_PageResources.h"

#include <BinaryData.h>

#include <unordered_map>

namespace OV
{
PageResources::PageResources(JsonSource j, Report r, Lookup l)
    : json(std::move(j)), report(std::move(r)), lookup(std::move(l))
{
    // Filled in here so that provide can call lookup untested; json and report may stay empty and
    // are tested before use.
    if (!lookup)
        lookup = [](const char* name, int& size) { return BinaryData::getNamedResource(name, size); };
}

juce::String PageResources::getMimeForExtension(const juce::String& extension)
{
    // A function-local static: built once, on first use, by whichever thread gets there first.
    static const std::unordered_map<std::string, const char*> table = {
        {"htm", "text/html"},       {"html", "text/html"},
        {"txt", "text/plain"},      {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},     {"svg", "image/svg+xml"},
        {"ico", "image/vnd.microsoft.icon"},
        {"json", "application/json"},
        {"png", "image/png"},       {"css", "text/css"},
        {"map", "application/json"},
        {"js", "text/javascript"},  {"woff2", "font/woff2"},
    };
    const auto found = table.find(extension.toLowerCase().toStdString());
    return found != table.end() ? juce::String(found->second) : juce::String();
}

juce::String PageResources::resourceNameFor(const juce::String& relative)
{
    // Without a slash the index is -1, so the whole name is kept. Folders are dropped: "a/x.js"
    // and "b/x.js" select the same resource.
    const int slash = relative.lastIndexOfChar('/');
    return relative.substring(slash + 1).replaceCharacter('.', '_').removeCharacters("-");
}

std::optional<PageResource> PageResources::provide(const juce::String& path) const
{
    // "/lib/js/OV.js" becomes "lib/js/OV.js"; "/" and a path without a slash become empty and so
    // select the page shell.
    const int root = path.indexOf(rootPath);
    juce::String relative = root >= 0 ? path.substring(root + 1) : juce::String();
    if (relative.isEmpty())
        relative = pageShell;
    // Answered before the lookup, so a request for the icon is never reported as a failure.
    if (relative.endsWith("favicon.ico"))
        return std::nullopt;

    if (relative.endsWith(".json")) {
        std::optional<juce::var> value = json ? json(relative) : std::nullopt;
        if (!value)
            return std::nullopt;
        const juce::String text = juce::JSON::toString(*value, true);
        PageResource resource;
        // The pointer belongs to text, which must stay alive until the copy is made. The byte
        // count leaves out the terminating zero.
        const char* utf8 = text.toRawUTF8();
        resource.data.assign(utf8, utf8 + text.getNumBytesAsUTF8());
        resource.mimeType = "application/json";
        return resource;
    }

    int size = 0;
    const char* bytes = lookup(resourceNameFor(relative).toRawUTF8(), size);
    if (bytes != nullptr && size > 0) {
        const int dot = relative.lastIndexOfChar('.');
        PageResource resource;
        resource.data.assign(bytes, bytes + size);
        // A name without a dot gives index -1 and is looked up whole as an extension; an unknown
        // one leaves the type empty but the bytes are still served.
        resource.mimeType = getMimeForExtension(relative.substring(dot + 1));
        return resource;
    }
    if (report)
        report(relative);
    return std::nullopt;
}
} // namespace OV
